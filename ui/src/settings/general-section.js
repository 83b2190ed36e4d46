import { invoke } from '../base/bridge.js';
import { dropdown, group, row, switchControl } from './controls.js';

const syncChoices = [
  [15, 'Every 15 seconds'],
  [30, 'Every 30 seconds'],
  [60, 'Every minute'],
  [300, 'Every 5 minutes'],
  [900, 'Every 15 minutes'],
];

export default {
  render: () => [
    group('Startup', [
      row(
        'Open Zarvo at login',
        'Starts hidden in the launcher, so new mail notifications arrive without opening a window.',
        switchControl(null, { id: 'open-at-login' }),
      ),
    ]),
    group('Sync', [
      row(
        'Check for new mail',
        'Opened mail always loads from this computer instantly.',
        dropdown('general.syncSeconds', syncChoices),
      ),
    ]),
    group('Reading', [
      row('Mark as read when opened', null, switchControl('general.markReadOnOpen')),
      row('Ask before deleting', null, switchControl('general.confirmDelete')),
    ]),
  ],
  // The switch shows what the desktop's autostart entry says; off when that can't be read.
  async load(panel) {
    const box = panel.querySelector('#open-at-login');
    let enabled = false;
    try {
      enabled = (await invoke('open_at_login')) === true;
    } catch {
      enabled = false;
    }
    if (box) box.checked = enabled;
  },
};
