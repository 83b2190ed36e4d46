import { group, row, segmented, switchControl } from './controls.js';

export default {
  render: () => [
    group('Theme', [
      row(
        'Appearance',
        null,
        segmented('appearance.theme', [
          { value: 'system', label: 'System', icon: 'desktop' },
          { value: 'light', label: 'Light', icon: 'sun' },
          { value: 'dark', label: 'Dark', icon: 'moon' },
        ]),
      ),
    ]),
    group('Message list', [
      row(
        'Layout',
        'Wide list shows one email per line and opens emails full width.',
        segmented('appearance.layout', [
          { value: 'split', label: 'Split' },
          { value: 'wide', label: 'Wide list' },
        ]),
      ),
      row(
        'Density',
        null,
        segmented('appearance.density', [
          { value: 'comfortable', label: 'Comfortable' },
          { value: 'compact', label: 'Compact' },
        ]),
      ),
      row('Show avatars', null, switchControl('appearance.showAvatars')),
      row(
        'Preview lines',
        null,
        segmented('appearance.snippetLines', [
          { value: 0, label: 'None' },
          { value: 1, label: '1' },
          { value: 2, label: '2' },
        ]),
      ),
    ]),
    group('Emails', [
      row(
        'Use the same font and text size for all emails',
        "Replaces the sender's fonts and body text size. Headings, layout, colours and images stay as sent.",
        switchControl('appearance.uniformEmailFont'),
      ),
      row(
        'Load remote images',
        "Off: images from the web stay hidden until you load them, so senders can't see when you open an email.",
        switchControl('appearance.loadRemoteImages'),
      ),
    ]),
  ],
};
