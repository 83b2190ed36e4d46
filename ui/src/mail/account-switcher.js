// The account button under the sidebar and its switcher menu, which set the account scope.
import { cssBox } from '../components/appearance.js';
import { PopupMenu } from '../components/popup-menu.js';
import { SettingsStore } from '../base/settings-store.js';
import { MailEvents, MailState } from './mail-state.js';

const MENU_GAP_PX = 6;
const MENU_MARGIN_PX = 8;

const $ = (id) => document.getElementById(id);

export const isUnified = (address) => SettingsStore.accountPrefs(address).unified !== false;

export function accountTitle(address) {
  return SettingsStore.accountPrefs(address).title || address;
}

// " in both accounts" or " in all {n} accounts" when the scope spans several, else nothing.
export function scopePhrase() {
  const n = MailState.scope ? MailState.scope.length : MailState.accounts.filter(isUnified).length;
  if (n < 2) return '';
  return n === 2 ? ' in both accounts' : ` in all ${n} accounts`;
}

// What the account button shows for the signed-in accounts and the scope.
export function accountButton(accounts, scope, title) {
  const single = scope?.length === 1 ? scope[0] : accounts.length === 1 ? accounts[0] : null;
  let text;
  if (single) text = title(single);
  else if (scope) text = `${scope.length} accounts`;
  else text = `All accounts (${accounts.length})`;
  return { single, text, disabled: accounts.length < 2 };
}

// The switcher's outcome: the list or null to pass to setScope, or undefined for no change.
export function switcherScope(choice, accounts, scope, unified) {
  if (choice === null) return null;
  if (scope === null || accounts.length === 2) return [choice];
  const effective = scope ?? accounts.filter(unified);
  const next = effective.includes(choice)
    ? effective.filter((address) => address !== choice)
    : accounts.filter((address) => address === choice || effective.includes(address));
  return next.length === 0 ? undefined : next;
}

function switcherItems() {
  const { accounts, scope } = MailState;
  const effective = scope ?? accounts.filter(isUnified);
  return [
    { id: 'all', label: 'All accounts', icon: 'users', checked: scope === null },
    '-',
    ...accounts.map((address) => ({
      id: address,
      label: accountTitle(address),
      acct: SettingsStore.accountPrefs(address).color,
      checked: effective.includes(address),
    })),
  ];
}

// The switcher sits above the button: its bottom 6 px over the button's top, never above 8 px.
function placeSwitcher(button) {
  const menu = $('menu');
  const box = cssBox(button);
  menu.style.left = Math.max(MENU_MARGIN_PX, box.left) + 'px';
  menu.style.top = Math.max(MENU_MARGIN_PX, box.top - MENU_GAP_PX - menu.offsetHeight) + 'px';
}

function openSwitcher() {
  const button = $('account-btn');
  const box = cssBox(button);
  const onPick = (id) => {
    const next = switcherScope(
      id === 'all' ? null : id,
      MailState.accounts,
      MailState.scope,
      isUnified,
    );
    if (next !== undefined) MailEvents.emit('set-scope', next);
    PopupMenu.open(null, switcherItems(), PopupMenu.lastPoint, onPick);
    PopupMenu.anchor = button;
    placeSwitcher(button);
    return true;
  };
  PopupMenu.open(null, switcherItems(), { x: box.left, y: box.top }, onPick);
  PopupMenu.anchor = button;
  placeSwitcher(button);
}

export const AccountSwitcher = {
  refresh() {
    const { single, text, disabled } = accountButton(
      MailState.accounts,
      MailState.scope,
      accountTitle,
    );
    const dot = $('account-dot');
    dot.hidden = !single;
    if (single) dot.className = 'account-dot acct-' + SettingsStore.accountPrefs(single).color;
    $('account-all').hidden = Boolean(single);
    $('account-name').textContent = text;
    const button = $('account-btn');
    button.disabled = disabled;
    button.querySelector('.account-caret').hidden = disabled;
  },

  init() {
    $('account-btn').addEventListener('click', openSwitcher);
  },
};
