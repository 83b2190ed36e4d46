// The settings window; of its sections only the keyboard shortcuts are built. The section loads
// the first time the window opens.
const element = () => document.getElementById('settings');

let section = null;
const shortcuts = () => import('./shortcuts.js').then((module) => module.ShortcutsSection);

export const SettingsWindow = {
  async open() {
    const shown = element();
    if (!shown.hidden) return;
    shown.hidden = false;
    section = await shortcuts();
    if (!shown.hidden) section.show(shown.querySelector('.settings-window'));
  },
  close() {
    section?.stop();
    element().hidden = true;
  },
  isOpen() {
    return !element().hidden;
  },
};
