// A send time as the scheduling texts write it: short weekday, day, short month, hour and
// two-digit minutes, in the page's locale.
const format = new Intl.DateTimeFormat(undefined, {
  weekday: 'short',
  day: 'numeric',
  month: 'short',
  hour: 'numeric',
  minute: '2-digit',
});

export const formatSendTime = (ms) => format.format(new Date(ms));
