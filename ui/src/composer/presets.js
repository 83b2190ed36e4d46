// The preset send times of the send-later menu, from the scheduling settings: later today,
// tomorrow morning, the coming weekend day and the coming day of next week, in local time.
import { SettingsStore } from '../base/settings-store.js';

const HOUR_MS = 3_600_000;
const weekdays = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
const fallback = {
  laterTodayHours: 3,
  morning: '09:00',
  weekendDay: 'saturday',
  nextWeekDay: 'monday',
};

function morningOf(text) {
  const match = /^(\d{1,2}):(\d{2})$/.exec(String(text ?? ''));
  const hours = match ? Number(match[1]) : 24;
  const minutes = match ? Number(match[2]) : 60;
  return hours < 24 && minutes < 60 ? [hours, minutes] : [9, 0];
}

const weekdayOf = (name, otherwise) => {
  const day = weekdays.indexOf(String(name ?? '').toLowerCase());
  return day < 0 ? weekdays.indexOf(otherwise) : day;
};

// The preset send times from now, each {id, label, at}; a preset at the same time as an earlier
// one is left out.
export function sendLaterPresets(now = new Date(), scheduling = SettingsStore.get('scheduling')) {
  const settings = { ...fallback, ...(scheduling ?? {}) };
  const hours = Number(settings.laterTodayHours);
  const later = Number.isFinite(hours) ? hours : fallback.laterTodayHours;
  const [h, m] = morningOf(settings.morning);
  const dayAhead = (days) => {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, h, m, 0, 0);
    return day.getTime();
  };
  const nextOn = (weekday) => dayAhead(((weekday - now.getDay() + 6) % 7) + 1);
  const all = [
    { id: 'later', label: 'Later today', at: now.getTime() + later * HOUR_MS },
    { id: 'tomorrow', label: 'Tomorrow morning', at: dayAhead(1) },
    {
      id: 'weekend',
      label: 'This weekend',
      at: nextOn(weekdayOf(settings.weekendDay, fallback.weekendDay)),
    },
    {
      id: 'nextWeek',
      label: 'Next week',
      at: nextOn(weekdayOf(settings.nextWeekDay, fallback.nextWeekDay)),
    },
  ];
  return all.filter((preset, i) => all.findIndex((other) => other.at === preset.at) === i);
}
