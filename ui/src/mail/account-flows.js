// Adding and signing out accounts from the main window: the settings window's account pages and
// the first-run steps run these same flows.
import { invoke } from '../base/bridge.js';
import { Toast } from '../components/toast.js';
import { askDialog, settingsWindow } from './first-use.js';
import { MailEvents } from './mail-state.js';

// Reloading shows the sign-in card once no account is left; tests replace it.
export const page = { reload: () => window.location.reload() };

export function signOutMessage(scheduled) {
  const removed =
    "Mail stored on this computer for this account will be removed. Your Gmail isn't affected.";
  if (scheduled === 0) return removed;
  if (scheduled === 1)
    return `${removed} 1 scheduled email won't be sent; it stays in Gmail's Drafts.`;
  return `${removed} ${scheduled} scheduled emails won't be sent; they stay in Gmail's Drafts.`;
}

// Signs in through the browser and shows the new account list; a failure ends as a toast, so
// callers only wait for it to finish.
export async function addAccount() {
  try {
    await invoke('add_account');
    const { accounts } = await invoke('status');
    MailEvents.emit('show-accounts', accounts);
  } catch (error) {
    Toast.show(String(error));
  }
}

// Asks first, naming the account's scheduled mail that won't go out. When counting or signing
// out fails, nothing changes.
export async function signOut(address) {
  let accounts;
  try {
    const scheduled = await invoke('scheduled', { accounts: [address] });
    const { AskDialog } = await askDialog();
    const confirmed = await AskDialog.confirm({
      title: `Sign out of ${address}?`,
      message: signOutMessage(scheduled.length),
      confirm: 'Sign out',
      danger: true,
    });
    if (!confirmed) return;
    await invoke('sign_out', { account: address });
    ({ accounts } = await invoke('status'));
  } catch {
    return;
  }
  if (accounts.length === 0) {
    page.reload();
    return;
  }
  // Showing the list also drops the address from the scope.
  settingsWindow.loaded()?.SettingsWindow.close();
  MailEvents.emit('show-accounts', accounts);
}
