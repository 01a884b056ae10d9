// Chat: the section, the dock's unread count and the text rules.
export { ChatSection, default } from './chat-section';
