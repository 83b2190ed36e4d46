import { element } from '../components/dom.js';
import { dropdown, group, row, segmented, textField } from './controls.js';

const hours = [1, 2, 3, 4].map((n) => [n, n === 1 ? 'In 1 hour' : `In ${n} hours`]);

export default {
  render: () => [
    group('Send later', [
      row('Later today', null, dropdown('scheduling.laterTodayHours', hours)),
      row(
        'Mornings start at',
        'Used for Tomorrow, This weekend and Next week.',
        textField('scheduling.morning', { type: 'time' }),
      ),
      row(
        'This weekend',
        null,
        segmented('scheduling.weekendDay', [
          { value: 'saturday', label: 'Saturday' },
          { value: 'sunday', label: 'Sunday' },
        ]),
      ),
      row(
        'Next week',
        null,
        segmented('scheduling.nextWeekDay', [
          { value: 'monday', label: 'Monday' },
          { value: 'sunday', label: 'Sunday' },
        ]),
      ),
    ]),
    element(
      'p',
      'settings-hint',
      "Scheduled emails wait in Gmail Drafts and are sent by Zarvo, so it needs to be open at the send time. If it isn't, they go out the next time it opens.",
    ),
  ],
};
