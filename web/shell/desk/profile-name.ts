/** The name the desk shows: the profile's user name, else the e-mail before the at sign, else "Trader". */
export function displayName(username: string | null | undefined, email: string | null | undefined): string {
  const name = username?.trim();
  if (name) return name;
  const local = email?.split('@')[0]?.trim();
  return local || 'Trader';
}

export function initialOf(name: string): string {
  return (Array.from(name.trim())[0] ?? 'T').toUpperCase();
}
