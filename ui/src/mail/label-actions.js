// Labels on the page: a thread's Labels menu (toggling its labels, making a new one), the New
// label dialog of the sidebar over every account of the scope, and renaming, recolouring and
// deleting a label from the sidebar.
import { AskDialog } from '../components/ask-dialog.js';
import { labelPalette } from '../components/labels.js';
import { PopupMenu } from '../components/popup-menu.js';
import { Toast } from '../components/toast.js';
import { invoke } from '../base/bridge.js';
import { accountTitle, isUnified, scopePhrase } from './account-switcher.js';
import { MailEvents, MailState } from './mail-state.js';

const NEW_LABEL = 'new-label';
const labelOption = (id) => 'label:' + id;

const carries = (row, id) =>
  String(row.labels ?? '')
    .split(' ')
    .includes(id);

function labelItems(row) {
  const own = MailState.accountLabels.get(row.account) ?? [];
  const items = own.map((label) => ({
    id: labelOption(label.id),
    label: label.name,
    // A label without a colour shows an outlined dot.
    dot: label.color || 'none',
    checked: carries(row, label.id),
  }));
  if (items.length > 0) items.push('-');
  items.push({ id: NEW_LABEL, label: 'New label…', icon: 'plus' });
  return items;
}

async function addNewLabel(row) {
  const name = await AskDialog.prompt({
    title: 'New label',
    message: 'Created in Gmail and added to this email.',
    confirm: 'Create',
    value: '',
  });
  if (name === null) return;
  let id;
  try {
    id = await invoke('create_label', { account: row.account, name });
  } catch (error) {
    Toast.show(String(error));
    return;
  }
  await MailEvents.emit('modify-thread', { row, add: [id], remove: [] });
}

// Toggling a label redraws the menu in place, so it stays open with the new ticks.
function openLabelMenu(row, point) {
  const pick = (choice) => {
    if (choice === NEW_LABEL) {
      addNewLabel(row);
      return false;
    }
    const id = choice.slice(labelOption('').length);
    const on = carries(row, id);
    MailEvents.emit('modify-thread', { row, add: on ? [] : [id], remove: on ? [id] : [] });
    PopupMenu.open('Labels', labelItems(row), PopupMenu.lastPoint, pick);
    return true;
  };
  PopupMenu.open('Labels', labelItems(row), point, pick);
}

// The accounts a sidebar label is made in, and how the dialog names them.
function newLabelAccounts() {
  const accounts = MailState.scope ?? MailState.accounts.filter(isUnified);
  let where = `all ${accounts.length} accounts`;
  if (accounts.length === 1) where = accountTitle(accounts[0]);
  else if (accounts.length === 2) where = 'both accounts';
  return { accounts, where };
}

async function newLabel() {
  const { accounts, where } = newLabelAccounts();
  const answer = await AskDialog.promptColour({
    title: 'New label',
    message: MailState.accounts.length > 1 ? `Created in Gmail for ${where}.` : 'Created in Gmail.',
    confirm: 'Create',
    value: '',
    colors: labelPalette.map((colour) => ({
      name: colour.name,
      attributes: { class: 'label-dot', 'data-color': colour.background.slice(1) },
    })),
  });
  if (answer === null) return;
  const colour = labelPalette.find((one) => one.name === answer.color) ?? labelPalette[0];
  const outcomes = await Promise.allSettled(
    accounts.map(async (account) => {
      await invoke('create_label', { account, name: answer.text });
      await invoke('set_label_color', {
        label: 'name:' + answer.text,
        background: colour.background,
        text: colour.text,
        accounts: [account],
      });
    }),
  );
  const failures = outcomes
    .map((outcome, i) =>
      outcome.status === 'rejected' ? `${accountTitle(accounts[i])}: ${outcome.reason}` : null,
    )
    .filter(Boolean);
  if (failures.length > 0) Toast.show(`Couldn't create the label in ${failures.join('; ')}`);
  await MailEvents.emit('render-sidebar');
}

// Rename, colour and delete from the sidebar's menu; `run` is the mailbox-command step.
async function sidebarAction(action, label, point, run) {
  const accounts = MailState.scope;
  if (action === 'color') {
    const items = labelPalette.map((colour) => ({
      id: colour.name,
      label: colour.name,
      dot: colour.background,
    }));
    PopupMenu.open(label.name, items, point, (name) => {
      const colour = labelPalette.find((one) => one.name === name);
      run('set_label_color', {
        label: label.id,
        background: colour.background,
        text: colour.text,
        accounts,
      });
    });
    return;
  }
  if (action === 'rename') {
    const name = await AskDialog.prompt({
      title: 'Rename label',
      message: 'The label is renamed in Gmail too.',
      confirm: 'Rename',
      value: label.name,
    });
    if (name === null || name === label.name) return;
    // A merged view names the label by its name, so the list follows the new one.
    const follows = label.id === MailState.mailbox && label.id.startsWith('name:');
    await run(
      'rename_label',
      { label: label.id, name, accounts },
      follows ? 'name:' + name : undefined,
    );
    return;
  }
  if (action === 'delete') {
    const ok = await AskDialog.confirm({
      title: `Delete “${label.name}”?`,
      message: `The label is removed in Gmail${scopePhrase()}. Its emails keep their other labels and stay in All Mail.`,
      confirm: 'Delete',
      danger: true,
    });
    if (!ok) return;
    const viewed = label.id === MailState.mailbox;
    await run('delete_label', { label: label.id, accounts }, viewed ? 'INBOX' : undefined);
  }
}

export const LabelActions = { openLabelMenu, newLabel, sidebarAction };
