import { invoke } from '../base/bridge.js';
import { commandButton, group, row, switchControl } from './controls.js';
import { askFailure } from './failure.js';

export default {
  render: () => [
    group(null, [
      row(
        'New mail notifications',
        'For Inbox mail that arrives while Zarvo is open.',
        switchControl('notifications.enabled'),
      ),
      row('Play a sound', null, switchControl('notifications.sound')),
      row(
        'Only from people',
        "Skip newsletters and automated mail (Gmail's Promotions, Social, Updates and Forums).",
        switchControl('notifications.onlyPeople'),
      ),
    ]),
    group(null, [
      row(
        'Try it',
        "Uses your sound setting. If nothing shows, allow Zarvo in your desktop's notification settings.",
        commandButton('Send a test notification', 'bell', 'test-notification'),
      ),
    ]),
  ],
  commands: {
    async 'test-notification'() {
      try {
        await invoke('test_notification');
      } catch (error) {
        await askFailure("Couldn't show a notification", error);
      }
    },
  },
};
