// The Composer section: the default signature with its editor, how replies open, the sending
// account of new mail and the undo delay.
import { SettingsStore } from '../base/settings-store.js';
import { KeyMap } from '../components/keymap.js';
import { dropdown, group, row, segmented, switchControl } from './controls.js';
import { refreshSignaturePreview, signatureEditor } from './signature-editor.js';

// The choices of "Send new emails from", or null when there is no choice to make.
export function sendFromPairs(
  accounts,
  prefsOf = (address) => SettingsStore.accountPrefs(address),
) {
  if (accounts.length < 2) return null;
  return [
    ['', 'First account'],
    ...accounts.map((address) => {
      const { title } = prefsOf(address);
      return [address, title ? `${title} (${address})` : address];
    }),
  ];
}

// What the reply keys do, named by the keys this system has for them.
export function defaultReplyNote(keys = KeyMap) {
  const reply = keys.shown('reply').map((combo) => keys.labelOf(combo));
  const other = keys.firstLabel('replyAll');
  const what = reply.length
    ? `What ${reply.join(' and ')} ${reply.length > 1 ? 'do' : 'does'}.`
    : '';
  return [what, other ? `The other is always ${other}.` : ''].filter(Boolean).join(' ');
}

const panel = () => document.getElementById('settings-panel');

export default {
  render(ctx) {
    const from = sendFromPairs(ctx.accounts());
    return [
      group('Signature', [
        row(
          'Format',
          'Added to new emails, replies and forwards.',
          segmented('composer.signatureMode', [
            { value: 'text', label: 'Plain text' },
            { value: 'html', label: 'HTML' },
          ]),
        ),
        signatureEditor(SettingsStore.signatureFor(null)),
      ]),
      group('Replying', [
        row(
          'Write replies',
          'Replies and forwards open under the email, or in a window like a new email.',
          segmented('composer.replyIn', [
            { value: 'inline', label: 'In the email' },
            { value: 'window', label: 'In a window' },
          ]),
        ),
        row(
          'Default reply',
          defaultReplyNote(),
          segmented('composer.defaultReply', [
            { value: 'reply', label: 'Reply' },
            { value: 'all', label: 'Reply all' },
          ]),
        ),
        row('Quote the original message', null, switchControl('composer.quoteOriginal')),
      ]),
      group('Sending', [
        ...(from
          ? [
              row(
                'Send new emails from',
                'When viewing all accounts. Replies are sent from the account the email came to.',
                dropdown('composer.defaultFrom', from),
              ),
            ]
          : []),
        row(
          'Undo send',
          'Wait before sending so you can take it back.',
          segmented('composer.undoSendSeconds', [
            { value: 0, label: 'Off' },
            { value: 5, label: '5s' },
            { value: 10, label: '10s' },
            { value: 20, label: '20s' },
          ]),
        ),
      ]),
    ];
  },

  afterWrite(path, value) {
    if (path === 'composer.signatureHtml') refreshSignaturePreview(panel(), value);
  },
};
