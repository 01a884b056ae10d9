// The one formatting module and the views' own formatters built on it, as one
// plain script (global SarnavelFormat) for a bare page under several locales.
export * from '../../web/shell/format.ts';
export { formatMoney } from '../../web/vault/ssid-vault-client.ts';
export { money as islandMoney, signedMoney as islandSignedMoney } from '../../web/shell/island/format.ts';
export { formatCalendarMoney } from '../../web/community/calendar-store.ts';
export { formatCents, signedCents } from '../../web/community/affiliate-api.ts';
export { heroChange, homeMoney } from '../../web/trading/home-model.ts';
export { formatShortDateTime } from '../../web/trading/streaks.ts';
export { stakePlan } from '../../web/trading/treasury.ts';
export { dayLabel, messageTime } from '../../web/community/chat/chat-view.ts';
