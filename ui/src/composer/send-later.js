// Sending later: the preset times, the send-later menu and picker of the composer, scheduling
// the open mail, and the scheduled mailbox's actions (edit, send now, cancel). Loads with the
// composer.
import AirDatepicker from 'air-datepicker';
import englishLocale from 'air-datepicker/locale/en';
import 'air-datepicker/air-datepicker.css';
import { invoke } from '../base/bridge.js';
import { formatSendTime } from '../components/send-time.js';
import { Toast } from '../components/toast.js';
import { MailEvents, MailState } from '../mail/mail-state.js';
import { compose, recipientProblem } from './compose.js';
import { popupMenu } from './native-menu.js';
import { sendLaterPresets } from './presets.js';
import { forgetTaken, rememberTaken, takenRecord } from './taken.js';

const SCHEDULED_TOAST_MS = 6000;
// The locale file is a CommonJS module; bundlers hand it over wrapped or not.
const english = englishLocale.default ?? englishLocale;

const $ = (id) => document.getElementById(id);
const panel = () => $('later-panel');

async function schedule(time) {
  const c = compose.current;
  if (!c || compose.sending.has(c)) return;
  const problem = recipientProblem(compose.recipients());
  if (problem) {
    compose.setError(problem);
    return;
  }
  const at = time instanceof Date ? time.getTime() : Number(time);
  if (!(at > Date.now())) {
    compose.setError('Pick a time in the future');
    return;
  }
  compose.sending.add(c);
  const draft = compose.draft();
  const fields = compose.fields();
  await compose.save(c, draft);
  let id;
  try {
    id = await invoke('schedule_send', {
      account: c.account,
      draft,
      draftId: c.draftId,
      sendAt: at,
      ui: compose.ui(c, fields),
    });
  } catch (error) {
    compose.sending.delete(c);
    if (compose.current === c) compose.setError(String(error));
    return;
  }
  forgetTaken(c);
  compose.finish(c);
  closePicker();
  Toast.show(`Scheduled for ${formatSendTime(at)}`, {
    ms: SCHEDULED_TOAST_MS,
    action: {
      label: 'Undo',
      run: async () => {
        try {
          await invoke('reschedule', { account: c.account, id, sendAt: null });
        } catch (error) {
          Toast.show(String(error));
          return;
        }
        await compose.open(fields, { ...compose.options(c), touched: true, resumeAt: null });
      },
    },
  });
}

// The picker: the picked day from the calendar and the time field.
let calendar = null;
let pickedDay = new Date();

function sendTime() {
  const [hours, minutes] = $('later-time').value.split(':').map(Number);
  if (!Number.isFinite(hours)) return null;
  const day = pickedDay;
  return new Date(
    day.getFullYear(),
    day.getMonth(),
    day.getDate(),
    hours,
    minutes || 0,
    0,
    0,
  ).getTime();
}

function updateSummary() {
  const box = panel();
  const at = sendTime();
  const future = at !== null && at > Date.now();
  let text = 'Pick a time';
  if (at !== null) text = future ? `Sends ${formatSendTime(at)}` : 'That time has passed';
  box.querySelector('.later-summary').textContent = text;
  box.querySelector('.later-go').disabled = !future;
  const value = $('later-time').value;
  for (const chip of box.querySelectorAll('.later-chip'))
    chip.classList.toggle('on', chip.dataset.time === value);
}

const two = (n) => String(n).padStart(2, '0');

function openPicker(at) {
  const t = new Date(at);
  pickedDay = t;
  calendar ??= new AirDatepicker(panel().querySelector('.later-cal'), {
    inline: true,
    locale: english,
    firstDay: 1,
    toggleSelected: false,
    onSelect: ({ date }) => {
      if (!(date instanceof Date)) return;
      pickedDay = date;
      updateSummary();
    },
  });
  calendar.update({ minDate: new Date() });
  calendar.selectDate(t, { silent: true });
  calendar.setViewDate(t);
  $('later-time').value = `${two(t.getHours())}:${two(t.getMinutes())}`;
  panel().hidden = false;
  updateSummary();
  $('later-time').focus();
}

function closePicker() {
  panel().hidden = true;
}

async function laterMenu(event) {
  const presets = sendLaterPresets();
  const picked = await popupMenu(
    [
      ...presets.map((preset) => ({
        id: preset.id,
        text: `${preset.label}  ·  ${formatSendTime(preset.at)}`,
      })),
      '-',
      { id: 'pick', text: 'Pick Date & Time…' },
      '-',
      { id: 'note', text: 'Sent from this computer while Zarvo is running', enabled: false },
    ],
    event,
  );
  if (picked === 'pick') {
    const tomorrow = presets.find((preset) => preset.id === 'tomorrow');
    openPicker(tomorrow.at);
    return;
  }
  const preset = presets.find((one) => one.id === picked);
  if (preset) await schedule(preset.at);
}

function wire() {
  const box = panel();
  const field = $('later-time');
  field.addEventListener('input', updateSummary);
  field.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.metaKey || event.ctrlKey) return;
    event.preventDefault();
    event.stopPropagation();
    const at = sendTime();
    if (at !== null && at > Date.now()) schedule(at);
  });
  box.addEventListener('click', (event) => {
    const chip = event.target.closest('.later-chip');
    if (chip) {
      field.value = chip.dataset.time;
      updateSummary();
    } else if (event.target.closest('.later-go')) {
      const at = sendTime();
      if (at !== null) schedule(at);
    }
  });
  // Escape closes only the picker; the composer stays open.
  box.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    closePicker();
  });
  $('composer').addEventListener('close', closePicker);
  document.addEventListener(
    'pointerdown',
    (event) => {
      if (box.hidden || box.contains(event.target)) return;
      if (event.target.closest?.('#send-later')) return;
      closePicker();
    },
    true,
  );
}

wire();

const itemOf = (rowId) => MailState.scheduled.get(rowId) ?? null;

// Takes a scheduled mail off its schedule and opens it in the composer; closing puts it back.
async function editScheduled(rowId) {
  const item = itemOf(rowId);
  if (!item) return;
  let attachments;
  try {
    attachments = await invoke('take_scheduled', { account: item.account, id: item.id });
  } catch (error) {
    MailEvents.emit('reload');
    Toast.show(String(error));
    return;
  }
  const ui = item.ui && typeof item.ui === 'object' ? item.ui : {};
  const opts = ui.opts && typeof ui.opts === 'object' ? ui.opts : {};
  const draft = item.draft && typeof item.draft === 'object' ? item.draft : {};
  rememberTaken({
    account: item.account,
    draftId: item.draft_id,
    sendAt: item.send_at,
    draft: { ...draft, attachments: attachments ?? [] },
    ui,
  });
  MailEvents.emit('reload');
  await compose.open(ui.fields ?? {}, {
    title: opts.title,
    context: opts.context,
    account: item.account,
    draftId: item.draft_id,
    attachments: attachments ?? [],
    touched: true,
    inline: false,
    resumeAt: item.send_at,
  });
  Toast.show('Paused while you edit. Closing keeps it scheduled.');
}

async function scheduledAction(action, rowId) {
  if (action === 'edit') return editScheduled(rowId);
  const item = itemOf(rowId);
  if (!item) return;
  const sendAt = { sendNow: Date.now(), cancel: null, trash: null }[action];
  if (sendAt === undefined) return;
  try {
    await invoke('reschedule', { account: item.account, id: item.id, sendAt });
  } catch (error) {
    Toast.show(String(error));
    return;
  }
  if (sendAt === null) Toast.show('Send cancelled. The email is in Drafts.');
}

// At start: a scheduled mail that was being edited when the page last went away goes back on
// its schedule, or, when its time has passed, stays in Drafts.
async function restoreTaken() {
  const record = takenRecord();
  if (!record) return;
  forgetTaken();
  try {
    const items = await invoke('scheduled', { accounts: [record.account] });
    if (items.some((item) => item.draft_id === record.draftId)) return;
  } catch {
    // Scheduling below answers for itself.
  }
  if (record.sendAt <= Date.now()) {
    Toast.show("Its send time passed while you edited, so it's in Drafts");
    return;
  }
  if (record.attachmentsLeft) {
    Toast.show(
      "Couldn't schedule it again, so it's in Drafts: its attachments were too large to keep",
    );
    return;
  }
  try {
    await invoke('schedule_send', {
      account: record.account,
      draft: record.draft,
      draftId: record.draftId,
      sendAt: record.sendAt,
      ui: record.ui,
    });
    Toast.show(`Still scheduled for ${formatSendTime(record.sendAt)}`);
  } catch (error) {
    Toast.show(`Couldn't schedule it again, so it's in Drafts: ${error}`);
  }
}

export const sendLater = {
  schedule,
  menu: laterMenu,
  editScheduled,
  scheduledAction,
  restoreTaken,
};
