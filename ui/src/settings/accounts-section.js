// The Accounts section: the list of accounts with the way to add one, and the page of one
// account with its name, title, colour, unified-inbox membership and signature. Addresses,
// titles and names are text in every part of it.
import { SettingsStore, accountColours } from '../base/settings-store.js';
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { commandButton, group, row, segmented, switchControl, textField } from './controls.js';
import {
  editedSignature,
  pickedSignature,
  refreshSignaturePreview,
  signatureEditor,
} from './signature-editor.js';
import '../styles/settings-accounts.css';

const ADDING_TEXT = 'Finish signing in in your browser…';

const colourClass = (color) => 'acct-' + (accountColours.includes(color) ? color : 'blue');
const colourName = (color) => color.charAt(0).toUpperCase() + color.slice(1);

// The first character of the title or address, in upper case (a whole character, not half of
// a surrogate pair).
const initialOf = (text) => ([...String(text ?? '')][0] ?? '').toUpperCase();

const ownSignature = (address) => SettingsStore.current.accounts?.[address]?.signature;

function accountRow(address) {
  const { title, color } = SettingsStore.accountPrefs(address);
  const button = element('button', 'account-item ' + colourClass(color));
  button.type = 'button';
  button.dataset.cmd = 'open-account';
  button.dataset.email = address;
  const texts = element('span', 'account-item-text');
  texts.append(
    element('strong', 'account-item-title', title || address),
    element('span', 'account-item-sub', title ? `${address} · Gmail` : 'Gmail'),
  );
  button.append(
    element('span', 'account-avatar', initialOf(title || address)),
    texts,
    iconElement('caret-right'),
  );
  return button;
}

function accountList(ctx) {
  const adding = commandButton('Add account', 'plus', 'add-account');
  return [
    group(null, ctx.accounts().map(accountRow)),
    group(null, [
      row(
        'Add a Google account',
        'Sign in with Google in your browser. Mail is stored on this computer.',
        adding,
      ),
    ]),
  ];
}

function swatches(current) {
  const box = element('div', 'account-swatches');
  box.setAttribute('role', 'radiogroup');
  for (const color of accountColours) {
    const swatch = element('input', 'account-swatch ' + colourClass(color));
    swatch.type = 'radio';
    swatch.name = 'account-colour';
    swatch.value = color;
    swatch.checked = color === current;
    swatch.setAttribute('aria-label', colourName(color));
    swatch.title = colourName(color);
    box.append(swatch);
  }
  return box;
}

// The Signature row's picker. The choice is not a settings key, so its buttons run this
// section's command instead of writing a path.
function signaturePicker(address) {
  const current = ownSignature(address)?.mode ?? 'default';
  const box = segmented('', [
    { value: 'default', label: 'Same as default' },
    { value: 'text', label: 'Plain text' },
    { value: 'html', label: 'HTML' },
  ]);
  for (const button of box.querySelectorAll('button')) {
    delete button.dataset.pick;
    button.dataset.cmd = 'account-signature';
    const on = button.dataset.value === current;
    button.classList.toggle('on', on);
    button.setAttribute('aria-checked', String(on));
  }
  return box;
}

function linkRow(title, icon, note, target) {
  const link = element('button', 'account-link');
  link.type = 'button';
  if (target) {
    link.dataset.cmd = 'goto';
    link.dataset.target = target;
  } else link.disabled = true;
  link.append(
    iconElement(icon),
    element('span', 'account-link-title', title),
    element('span', 'account-link-note', note),
  );
  if (target) link.append(iconElement('caret-right'));
  return link;
}

function accountPage(address) {
  const prefs = SettingsStore.accountPrefs(address);
  const back = element('button', 'account-back');
  back.type = 'button';
  back.dataset.cmd = 'close-account';
  back.append(iconElement('arrow-left'), element('span', '', 'All accounts'));

  const field = (key, placeholder) => {
    const input = textField(null, { placeholder });
    input.dataset.accountKey = key;
    input.value = String(prefs[key] ?? '');
    return input;
  };
  const unified = switchControl(null);
  unified.dataset.accountKey = 'unified';
  unified.checked = prefs.unified !== false;

  const own = ownSignature(address);
  const signatureRows = [
    row('Signature', 'Added to emails sent from this account.', signaturePicker(address)),
  ];
  if (own) signatureRows.push(signatureEditor(own, address));

  const signOut = commandButton('Sign out', 'logout', 'signout');
  signOut.className = 'quiet-danger account-signout';

  return [
    back,
    element('h2', 'account-heading', address),
    group(null, [
      row("Sender's name", 'Your name shown to recipients.', field('name', 'Your name')),
      row('Account title', 'Only you see it, in the sidebar.', field('title', 'e.g. Work')),
      row('Colour', 'Marks this account in the sidebar.', swatches(prefs.color)),
      row('Show in unified inbox', 'Include this account in “All accounts”.', unified),
    ]),
    group('Signature', signatureRows),
    group('More', [
      linkRow('Default signature', 'signature', 'in Composer', 'composer'),
      linkRow('Notifications', 'bell', 'in Notifications', 'notifications'),
      linkRow('Aliases', 'at', 'Coming soon'),
      linkRow('Folders', 'folder', 'Coming soon'),
      linkRow('App icon badge', 'app-store-logo', 'Coming soon'),
    ]),
    signOut,
  ];
}

// A redraw replaces the panel; the control the user is on keeps the focus, so the arrow keys
// go on moving through the swatches.
function redrawFocusing(ctx, selector) {
  ctx.redraw();
  document.getElementById('settings-panel')?.querySelector(selector)?.focus();
}

const openAddress = (ctx) => {
  const address = ctx.openAccount;
  return address && ctx.accounts().includes(address) ? address : null;
};

export default {
  render(ctx) {
    const address = openAddress(ctx);
    return address ? accountPage(address) : accountList(ctx);
  },

  change(target, ctx) {
    const address = openAddress(ctx);
    if (!address) return false;
    const member = target.dataset.accountSig;
    if (member) {
      SettingsStore.setAccountPref(
        address,
        'signature',
        editedSignature(address, member, target.value),
      );
      if (member === 'html')
        refreshSignaturePreview(target.closest('#settings-panel'), target.value);
      return true;
    }
    const key = target.dataset.accountKey;
    if (key) {
      SettingsStore.setAccountPref(
        address,
        key,
        target.type === 'checkbox' ? target.checked : target.value,
      );
      return true;
    }
    if (target.name === 'account-colour') {
      SettingsStore.setAccountPref(address, 'color', target.value);
      redrawFocusing(ctx, 'input[name="account-colour"]:checked');
      return true;
    }
    return false;
  },

  commands: {
    'open-account'(button, ctx) {
      ctx.setOpenAccount(button.dataset.email);
      ctx.redraw();
    },
    'close-account'(_, ctx) {
      ctx.setOpenAccount(null);
      ctx.redraw();
    },
    'account-signature'(button, ctx) {
      const address = openAddress(ctx);
      if (!address) return;
      const signature = pickedSignature(
        button.dataset.value,
        ownSignature(address),
        SettingsStore.signatureFor(null),
      );
      SettingsStore.setAccountPref(address, 'signature', signature);
      redrawFocusing(ctx, '[data-cmd="account-signature"].on');
    },
    async 'add-account'(button, ctx) {
      const label = button.querySelector('span');
      const before = label.textContent;
      label.textContent = ADDING_TEXT;
      button.disabled = true;
      try {
        await ctx.onAddAccount();
      } finally {
        label.textContent = before;
        button.disabled = false;
        ctx.redraw();
      }
    },
    signout(_, ctx) {
      const address = openAddress(ctx);
      if (address) return ctx.onSignOut(address);
    },
  },
};
