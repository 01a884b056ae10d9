// The maker's social accounts (settings, not code).
export const SOCIAL_LINKS = {
  instagram: 'https://www.instagram.com/sarnavel/',
  telegram: 'https://t.me/sarnavel',
} as const;
