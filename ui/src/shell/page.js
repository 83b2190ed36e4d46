// Page start-up (the settings, then the sign-in card or the main window), the reactions to the
// core's events, and flushing before quitting or restarting.
import { invoke, listen } from '../base/bridge.js';
import { Composer } from '../composer/composer.js';
import { MainWindow } from '../mail/main-window.js';
import { askDialog } from '../mail/first-use.js';
import { SettingsStore } from '../base/settings-store.js';
import { StoreNotice } from '../mail/store-notice.js';
import { Toast } from '../components/toast.js';

const SYNC_ERROR_QUIET_MS = 600_000;
const UPDATE_TOAST_MS = 600_000;

// Decides whether a sync error is shown: the same text stays quiet for ten minutes, and nothing
// pushes away a toast with an action (an undo offer); a text held back for that reason is not
// remembered, so it shows when it comes again.
export function syncErrorThrottle() {
  const lastShown = new Map();
  return {
    admit(text, now, toastBusy) {
      if (toastBusy) return false;
      const last = lastShown.get(text);
      if (last !== undefined && now - last < SYNC_ERROR_QUIET_MS) return false;
      lastShown.set(text, now);
      return true;
    },
  };
}

// Saves the settings and the open composition. It never rejects: quitting and restarting go
// ahead whatever happened to the saves, and each save reports its own failure.
export async function flush() {
  await SettingsStore.flush();
  try {
    await Composer.flush();
  } catch {
    // The composer tells the user itself.
  }
}

export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url });
}

function restart() {
  flush()
    .then(() => invoke('restart_app'))
    .catch((error) => Toast.show(String(error)));
}

function listenToCore() {
  const syncErrors = syncErrorThrottle();
  const reactions = {
    'mail-changed': () => MainWindow.reload(),
    syncing: (payload) => MainWindow.syncing(payload === true),
    'sync-error': (payload) => {
      const text = String(payload);
      if (syncErrors.admit(text, Date.now(), Toast.hasAction())) Toast.show('Sync failed: ' + text);
    },
    'scheduled-sent': () => Toast.show('Email sent'),
    'update-ready': (version) =>
      Toast.show(`Zarvo ${version} is ready`, {
        ms: UPDATE_TOAST_MS,
        action: { label: 'Restart', run: restart },
      }),
    'app-toast': (text) => Toast.show(text),
    'open-settings': () => MainWindow.openSettings(),
    'open-from-notification': (payload) => MainWindow.openFromNotification(payload),
    'store-updating': (payload) => StoreNotice.update(payload),
    'before-quit': () => flush().then(() => invoke('quit_now').catch(() => {})),
  };
  for (const [event, react] of Object.entries(reactions))
    listen(event, ({ payload }) => react(payload));
}

function showSignIn() {
  document.getElementById('app').hidden = true;
  document.getElementById('signin').hidden = false;
}

export async function signIn() {
  const button = document.getElementById('signin-btn');
  const line = document.getElementById('signin-error');
  button.disabled = true;
  line.textContent = 'Finish signing in in your browser…';
  try {
    await invoke('add_account');
    const { accounts } = await invoke('status');
    line.textContent = '';
    MainWindow.show(accounts);
  } catch (error) {
    line.textContent = String(error);
  } finally {
    button.disabled = false;
  }
}

export async function startPage() {
  listenToCore();
  SettingsStore.onSaveError((error) => Toast.show(`Couldn't save your settings: ${error}`));
  document.getElementById('signin-btn').addEventListener('click', signIn);

  // Both are asked for at once; the account list is used once the settings are in.
  const settings = SettingsStore.load();
  const status = invoke('status');
  await settings;
  const { accounts, broken, updating } = await status;
  StoreNotice.start(updating);
  if (accounts.length > 0) {
    MainWindow.show(accounts);
    Composer.restoreTaken().catch((error) => Toast.show(String(error)));
  } else showSignIn();
  if (broken.length > 0) {
    const { AskDialog } = await askDialog();
    AskDialog.confirm({
      title: "Some mail couldn't be opened",
      message: `The mail Zarvo stored for ${broken.join(', ')} is damaged, so that account was left out. Add it again in Settings → Accounts to download its mail afresh. Your Gmail isn't affected.`,
      confirm: 'OK',
    });
  }
}
