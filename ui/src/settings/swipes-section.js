import { element } from '../components/dom.js';
import { dropdown, group, row } from './controls.js';

const swipeChoices = [
  ['none', 'Nothing'],
  ['archive', 'Archive'],
  ['trash', 'Delete'],
  ['unread', 'Mark read / unread'],
  ['star', 'Pin / unpin'],
  ['spam', 'Spam'],
];

export default {
  render: () => [
    group('Two-finger swipe on the message list', [
      row('Swipe left', null, dropdown('swipes.left', swipeChoices)),
      row('Swipe right', null, dropdown('swipes.right', swipeChoices)),
    ]),
    element(
      'p',
      'settings-hint',
      'Swipe a row sideways on the trackpad, or drag it on a touch screen.',
    ),
  ],
};
