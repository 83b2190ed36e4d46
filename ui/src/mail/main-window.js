// The main window: composes the sidebar, the account switcher, the list resizer, the thread list
// and the reader over the shared page state, and answers the panes' requests.
import { applyAppearance } from '../components/appearance.js';
import { listenToFrames } from '../components/email-frame.js';
import { watchSiteIcons } from '../components/people.js';
import { Tooltip } from '../components/tooltip.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore, autoColours } from '../base/settings-store.js';
import { Composer } from '../composer/composer.js';
import { KeyMap } from '../components/keymap.js';
import { Toast } from '../components/toast.js';
import { addAccount, signOut } from './account-flows.js';
import { AccountSwitcher, scopePhrase } from './account-switcher.js';
import { Actions } from './actions.js';
import { updateBadge } from './badge.js';
import { commandPalette, onboarding, settingsWindow } from './first-use.js';
import { initKeys, refreshKeyHints } from './keys.js';
import { initListResizer } from './list-resizer.js';
import { MailEvents, MailState, sameThread, systemMailboxes } from './mail-state.js';
import { MessageView } from './message-view.js';
import { Search } from './search.js';
import { Sidebar } from './sidebar.js';
import { ThreadList } from './thread-list.js';

const RELOAD_DELAY_MS = 60;

const $ = (id) => document.getElementById(id);

const isSystemMailbox = (id) => id === null || systemMailboxes.some((mailbox) => mailbox.id === id);

// The colour each uncoloured account gets: the first automatic colour no listed account uses yet.
export function newAccountColours(accounts, colourOf) {
  const used = new Set(accounts.map(colourOf).filter(Boolean));
  const given = [];
  for (const address of accounts) {
    if (colourOf(address)) continue;
    const colour = autoColours.find((candidate) => !used.has(candidate)) ?? 'blue';
    used.add(colour);
    given.push([address, colour]);
  }
  return given;
}

// The clean-up dialog's module, loaded on its first use.
let cleanup = null;

let reloadPending = null;
let syncingCount = 0;

async function runReload() {
  reloadPending = null;
  MessageView.clearCache();
  // The list is asked for beside the sidebar and drawn once the sidebar's labels are in.
  const sidebar = MainWindow.renderSidebar();
  const list = MailState.search === null ? ThreadList.load(sidebar) : null;
  try {
    await sidebar;
  } catch {
    // The sidebar and the list keep what they showed.
    return;
  }
  await list;
  if (MailState.thread) MessageView.prefetchNeighbours(MailState.thread);
}

function refreshViewButton() {
  const smart = SettingsStore.get('inbox.view') === 'smart';
  const button = $('view-btn');
  const tip = smart ? 'Switch to plain list' : 'Switch to Smart Inbox';
  button.dataset.tip = tip;
  button.setAttribute('aria-label', tip);
  button.querySelector('i').className = smart ? 'ti ti-stack-2' : 'ti ti-list';
}

function onSettingsChange(path) {
  applyAppearance();
  if (MailState.accounts.length > 0) AccountSwitcher.refresh();
  refreshKeyHints();
  refreshViewButton();
  if ($('app').hidden) return;
  if (path === '*' || path.startsWith('inbox.') || path === 'accounts') MainWindow.reload();
  else if (path.startsWith('sidebar.')) MainWindow.renderSidebar().catch(() => {});
  // The rows' buttons show the new keys.
  else if (path.startsWith('shortcuts')) ThreadList.render();
}

let settingsReady = null;

// What opens over the window closes the palette first, as Escape would, so that it does not
// stay on top of what was opened.
const closePalette = () => commandPalette.loaded()?.CommandPalette.close();

// The palette's commands that no pane's request reaches.
const paletteHost = {
  openCleanup: () => MainWindow.openCleanup(),
  submitSearch: (query) => MainWindow.submitSearch(query),
  addAccount: () => addAccount(),
  openSettings: (section) => MainWindow.openSettings(section),
};

function openPalette() {
  return commandPalette().then(
    ({ CommandPalette }) => {
      CommandPalette.init(paletteHost);
      CommandPalette.open();
    },
    (error) => Toast.show(String(error)),
  );
}

export const MainWindow = {
  show(accounts) {
    MailState.accounts = [...accounts];
    const colourOf = (address) => SettingsStore.current.accounts?.[address]?.color;
    for (const [address, colour] of newAccountColours(accounts, colourOf)) {
      SettingsStore.setAccountPref(address, 'color', colour);
    }
    const kept = MailState.scope?.filter((address) => accounts.includes(address)) ?? [];
    MailState.scope = kept.length > 0 ? kept : null;
    AccountSwitcher.refresh();
    $('signin').hidden = true;
    $('app').hidden = false;
    MessageView.clear();
    // The first lists are loaded now; only later changes wait for the burst to end.
    clearTimeout(reloadPending);
    runReload();
    if (SettingsStore.get('onboarding.done') !== true && !onboarding.loaded()?.Onboarding.isOpen())
      onboarding().then(({ Onboarding }) =>
        Onboarding.start({
          accounts: () => MailState.accounts,
          addAccount,
          keyLabel: KeyMap.firstLabel,
        }),
      );
  },

  openMailbox(id) {
    MailState.mailbox = id;
    ThreadList.clearSeen();
    MailState.search = null;
    Search.clear();
    MessageView.clear();
    $('app').dataset.view = 'list';
    MainWindow.reload();
  },

  setScope(list) {
    const { accounts } = MailState;
    const members = (list ?? []).filter((address) => accounts.includes(address));
    const chosen = accounts.filter((address) => members.includes(address));
    MailState.scope = chosen.length > 0 && chosen.length < accounts.length ? chosen : null;
    AccountSwitcher.refresh();
    if (!isSystemMailbox(MailState.mailbox)) MailState.mailbox = 'INBOX';
    MainWindow.openMailbox(MailState.mailbox);
  },

  // One reload per burst of changes; a change during a running reload schedules the next one.
  reload() {
    if (reloadPending) return;
    reloadPending = setTimeout(runReload, RELOAD_DELAY_MS);
  },

  submitSearch: (query) => Search.submit(query),

  renderSidebar: () => Sidebar.render(),

  updateBadge,

  scopePhrase,

  // Overlapping passes send several trues before their falses.
  syncing(active) {
    syncingCount = active ? syncingCount + 1 : Math.max(0, syncingCount - 1);
    $('sync-btn').classList.toggle('spinning', syncingCount > 0);
  },

  runAction: Actions.runAction,
  runSelectionAction: Actions.runSelectionAction,
  modifyThread: Actions.modifyThread,
  recordChange: Actions.recordChange,
  applyChanges: Actions.applyChanges,
  undo: Actions.undo,
  openLabelMenu: Actions.openLabelMenu,
  newLabel: Actions.newLabel,

  openCleanup() {
    cleanup ??= import('./cleanup-dialog.js').then(({ CleanupDialog }) => {
      CleanupDialog.init({ scope: () => MailState.scope, toast: Toast });
      return CleanupDialog;
    });
    return cleanup.then(
      (dialog) => dialog.open(),
      (error) => {
        cleanup = null;
        Toast.show(String(error));
      },
    );
  },

  // The settings window at a section (else the last one shown), given the account list and the
  // account flows the first time it opens.
  openSettings(section) {
    closePalette();
    settingsReady ??= settingsWindow().then(({ SettingsWindow }) => {
      SettingsWindow.setup({
        accounts: () => MailState.accounts,
        onAddAccount: () => MailEvents.emit('add-account'),
        onSignOut: (address) => MailEvents.emit('sign-out', address),
      });
      return SettingsWindow;
    });
    return settingsReady.then(
      (settings) => settings.open(section),
      (error) => {
        settingsReady = null;
        Toast.show(String(error));
      },
    );
  },

  async openFromNotification(payload) {
    const { account, thread } = payload ?? {};
    closePalette();
    settingsWindow.loaded()?.SettingsWindow.close();
    if (account && MailState.scope && !MailState.scope.includes(account)) MainWindow.setScope(null);
    if (MailState.mailbox !== 'INBOX' || MailState.search !== null) MainWindow.openMailbox('INBOX');
    await ThreadList.load();
    // The mail the notification tells of may reload the list meanwhile, and that load's rows
    // are the ones to look in.
    await ThreadList.settled();
    const wanted = { account, id: thread };
    if (MailState.rows.some((row) => sameThread(row, wanted))) MessageView.openThread(wanted);
  },
};

export function init() {
  SettingsStore.onChange(onSettingsChange);
  MailEvents.on('show-accounts', MainWindow.show);
  MailEvents.on('add-account', addAccount);
  MailEvents.on('sign-out', signOut);
  MailEvents.on('open-mailbox', MainWindow.openMailbox);
  MailEvents.on('open-settings', MainWindow.openSettings);
  MailEvents.on('set-scope', MainWindow.setScope);
  MailEvents.on('open-thread', MessageView.openThread);
  MailEvents.on('clear-reader', MessageView.clear);
  MailEvents.on('show-picked', MessageView.showPicked);
  MailEvents.on('render-list', ThreadList.render);
  MailEvents.on('clear-selection', ThreadList.clearSelection);
  MailEvents.on('reload', MainWindow.reload);
  MailEvents.on('remove-row', ThreadList.removeRow);
  MailEvents.on('undo', Actions.undo);
  MailEvents.on('select-all', ThreadList.selectAll);
  MailEvents.on('render-sidebar', () => MainWindow.renderSidebar().catch(() => {}));
  Actions.init();
  MailEvents.on('load-list', ThreadList.load);
  MailEvents.on('outdate-list', ThreadList.advanceSequence);
  MailEvents.on('mark-sidebar', Sidebar.markCurrent);
  MailEvents.on('focus-search', Search.focus);
  MailEvents.on('reply', ({ kind, index }) =>
    Composer.reply(kind, MessageView.messages[index]).catch((error) => Toast.show(String(error))),
  );
  MailEvents.on('open-draft', ({ account, id }) =>
    Composer.openDraft(id, account).catch(() => false),
  );
  MessageView.init();
  listenToFrames();
  watchSiteIcons();
  Sidebar.init();
  AccountSwitcher.init();
  ThreadList.init();
  Search.init();
  $('compose-btn').addEventListener('click', () =>
    Composer.newEmail().catch((error) => Toast.show(String(error))),
  );
  $('sync-btn').addEventListener('click', () => invoke('sync_now').catch(() => {}));
  $('settings-btn').addEventListener('click', () => MainWindow.openSettings());
  MailEvents.on('open-palette', openPalette);
  $('palette-hint').addEventListener('click', openPalette);
  $('cleanup-btn').addEventListener('click', () => MainWindow.openCleanup());
  $('view-btn').addEventListener('click', () =>
    SettingsStore.set('inbox.view', SettingsStore.get('inbox.view') === 'smart' ? 'list' : 'smart'),
  );
  for (const back of document.querySelectorAll('#app [data-back]')) {
    back.addEventListener('click', () => ($('app').dataset.view = back.dataset.back));
  }
  initListResizer();
  initKeys();
  Tooltip.init();
}
