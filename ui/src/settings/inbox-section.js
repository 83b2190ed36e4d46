import { group, row, segmented, switchControl } from './controls.js';

export default {
  render: () => [
    group('Layout', [
      row(
        'Inbox view',
        'Smart Inbox groups mail into sections; plain list is newest first.',
        segmented('inbox.view', [
          { value: 'smart', label: 'Smart Inbox', icon: 'stack' },
          { value: 'list', label: 'Plain list', icon: 'list' },
        ]),
      ),
    ]),
    group('Smart Inbox', [
      row('Pinned at the top', null, switchControl('inbox.pinnedOnTop')),
      row(
        'Split unread into People and Notifications',
        "Notifications are Gmail's Promotions, Updates, Social and Forums.",
        switchControl('inbox.splitUnread'),
      ),
    ]),
    group('Sidebar', [
      row(
        'Show unread count',
        "In the sidebar and on Zarvo's launcher icon.",
        switchControl('inbox.unreadBadge'),
      ),
    ]),
  ],
};
