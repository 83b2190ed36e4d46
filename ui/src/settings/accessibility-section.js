import { zoomSteps } from '../components/appearance.js';
import { dropdown, group, row, switchControl } from './controls.js';

export default {
  render: () => [
    group('Zoom', [
      row(
        'Zoom',
        'Also Ctrl++ Ctrl+− and Ctrl+0.',
        dropdown(
          'accessibility.zoom',
          zoomSteps.map((step) => [step, `${step}%`]),
        ),
      ),
    ]),
    group('Motion', [
      row(
        'Reduce motion',
        'Turns off animations and transitions.',
        switchControl('accessibility.reduceMotion'),
      ),
    ]),
  ],
};
