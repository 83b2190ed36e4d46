// The settings window's sections in the order of its navigation column. A small table of its
// own, so the command palette can list "Settings: …" entries without loading the window.
export const settingsSections = [
  { id: 'general', title: 'General', icon: 'gear-six' },
  { id: 'appearance', title: 'Appearance', icon: 'palette' },
  { id: 'accounts', title: 'Accounts', icon: 'user-circle' },
  { id: 'ai', title: 'AI', icon: 'message-ai' },
  { id: 'notifications', title: 'Notifications', icon: 'bell' },
  { id: 'scheduling', title: 'Scheduling', icon: 'calendar-blank' },
  { id: 'inbox', title: 'Inbox', icon: 'tray' },
  { id: 'composer', title: 'Composer', icon: 'pencil-simple-line' },
  { id: 'accessibility', title: 'Accessibility', icon: 'text-aa' },
  { id: 'swipes', title: 'Swipes', icon: 'hand-swipe-left' },
  { id: 'shortcuts', title: 'Keyboard shortcuts', icon: 'keyboard' },
];
