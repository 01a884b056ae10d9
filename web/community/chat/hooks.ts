// What the desk's dock uses of chat, without loading the section itself.
export {
  useChatUnreadPoller,
  useChatUnreadCount,
  useRoomsWithNews,
  markRoomSeen,
  noteRoomActivity,
  type ChatUnreadPolling,
} from './unread-poller';
