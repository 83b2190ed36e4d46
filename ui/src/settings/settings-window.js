// The settings window; for now only its shown state.
const element = () => document.getElementById('settings');

export const SettingsWindow = {
  open() {
    element().hidden = false;
  },
  close() {
    element().hidden = true;
  },
  isOpen() {
    return !element().hidden;
  },
};
