// How the feed words times and groups messages.
import { clockText, dateText, type DateParts } from '../../shell/format';
import type { ChatMessage, ChatPerson, ChatRoom, HubUser } from './chat-sync';

export const GROUP_MS = 2_700_000;

const startOfDay = (ms: number) => {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};
const sameDay = (a: number, b: number) => startOfDay(a) === startOfDay(b);
const yesterdayOf = (now: number) => {
  const d = new Date(startOfDay(now));
  d.setDate(d.getDate() - 1);
  return d.getTime();
};

/** A message follows the previous one: same author, under 45 min later, the same local day. */
export function follows(prev: ChatMessage | null, m: ChatMessage): boolean {
  if (!prev) return false;
  const same = prev.uid ? prev.uid === m.uid : prev.name === m.name;
  const a = prev.createdAt ?? 0;
  const b = m.createdAt ?? 0;
  return same && b - a < GROUP_MS && b >= a && sameDay(a, b);
}

export function dayLabel(at: number, now: number): string {
  if (sameDay(at, now)) return 'Today';
  if (startOfDay(at) === yesterdayOf(now)) return 'Yesterday';
  const d = new Date(at);
  const parts: DateParts = { weekday: 'short', month: 'short', day: 'numeric' };
  if (d.getFullYear() !== new Date(now).getFullYear()) parts.year = 'numeric';
  return dateText(at, parts);
}

export function messageTime(at: number, now: number): string {
  const d = new Date(at);
  const time = clockText(at);
  if (sameDay(at, now)) return time;
  if (startOfDay(at) === yesterdayOf(now)) return `Yesterday ${time}`;
  const parts: DateParts = { month: 'short', day: 'numeric' };
  if (d.getFullYear() !== new Date(now).getFullYear()) parts.year = 'numeric';
  return `${dateText(at, parts)} ${time}`;
}

export function newMessagesText(n: number): string {
  if (n > 99) return '99+ new messages';
  return `${n} new ${n === 1 ? 'message' : 'messages'}`;
}

/**
 * Who may delete a message for everyone: its author, a host of the room (the
 * room's creator is one, as in the members list) or the Sarnavel owner.
 */
export function canDeleteMessage(
  message: ChatMessage,
  you: HubUser | null,
  room: ChatRoom | undefined,
  people: readonly ChatPerson[],
): boolean {
  if (!you?.uid) return false;
  if (message.uid === you.uid || you.owner) return true;
  return room?.createdBy === you.uid || people.some((p) => p.uid === you.uid && p.isHost);
}
