// The settings window's signature editor: a text area for the plain-text or the HTML signature,
// and under an HTML one a preview cleaned and shown as mail is, in a frame where nothing runs.
// The default signature's fields write their settings keys; an account's write its own signature.
import { SettingsStore } from '../base/settings-store.js';
import { element } from '../components/dom.js';
import { EmailFrame } from '../components/email-frame.js';
import { textArea } from './controls.js';
import '../styles/settings-accounts.css';

const HTML_PLACEHOLDER = '<p><strong>Your Name</strong><br>Company · +61 …</p>';
const TEXT_PLACEHOLDER = 'Your name, role, phone…';

// The signature an account has after a pick in its Signature row: none of its own for "default";
// else its own, or a copy of the default when it had none, with the picked mode.
export function pickedSignature(choice, own, fallback) {
  if (choice === 'default') return undefined;
  const { text, html } = own ?? fallback;
  return { mode: choice, text: String(text ?? ''), html: String(html ?? '') };
}

// The account's signature after one of its fields changed: its current one (its own, or the
// default it showed) with that member replaced.
export function editedSignature(address, member, value) {
  return { ...SettingsStore.signatureFor(address), [member]: value };
}

// `account` is the address whose own signature is edited, or null for the default signature.
export function signatureEditor(signature, account = null) {
  const html = signature.mode === 'html';
  const path = html ? 'composer.signatureHtml' : 'composer.signature';
  const field = textArea(account === null ? path : null, {
    rows: html ? 7 : 4,
    placeholder: html ? HTML_PLACEHOLDER : TEXT_PLACEHOLDER,
    ...(html ? { spellcheck: false, mono: true } : {}),
  });
  field.setAttribute('aria-label', html ? 'HTML signature' : 'Signature');
  if (account !== null) field.dataset.accountSig = html ? 'html' : 'text';
  field.value = String((html ? signature.html : signature.text) ?? '');
  const box = element('div', 'signature-editor');
  box.append(field);
  if (html) {
    const frame = element('iframe', 'signature-preview');
    frame.title = 'Signature preview';
    box.append(element('div', 'signature-caption', 'Preview'), frame);
    EmailFrame.loadSignature(frame, field.value);
  }
  return box;
}

// Shows the HTML in the panel's preview, when one is shown.
export function refreshSignaturePreview(panel, html) {
  const frame = panel?.querySelector('iframe.signature-preview');
  if (frame) EmailFrame.loadSignature(frame, html);
}
