// The key map's own section, drawn by its module into a box of the panel.
import { element } from '../components/dom.js';
import { ShortcutsSection } from './shortcuts.js';

export default {
  render() {
    const box = element('div', 'shortcuts');
    ShortcutsSection.show(box);
    return [box];
  },
};
