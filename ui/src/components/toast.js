import { iconElement } from './icons.js';

// The one toast at the bottom of the window; a new one replaces the current one.
let current = null;

function show(text, { action, ms = action ? 8000 : 4000, icon } = {}) {
  current?.close();

  const element = document.createElement('div');
  element.className = 'toast';
  element.setAttribute('role', 'status');
  element.setAttribute('popover', 'manual');
  if (icon) {
    const glyph = iconElement(icon);
    glyph.classList.add('toast-icon');
    element.append(glyph);
  }
  const message = document.createElement('span');
  message.className = 'toast-text';
  message.textContent = text;
  element.append(message);

  let timer = null;
  const handle = {
    open: true,
    hasAction: Boolean(action),
    setMessage(text) {
      message.textContent = text;
    },
    close() {
      clearTimeout(timer);
      element.remove();
      handle.open = false;
      if (current === handle) current = null;
    },
  };

  if (action) {
    const button = document.createElement('button');
    button.className = 'toast-action';
    button.textContent = action.label;
    button.addEventListener('click', () => {
      handle.close();
      action.run();
    });
    element.append(button);
  }
  const dismiss = document.createElement('button');
  dismiss.className = 'toast-close';
  dismiss.setAttribute('aria-label', 'Dismiss');
  dismiss.append(iconElement('x'));
  dismiss.addEventListener('click', () => handle.close());
  element.append(dismiss);

  // Hovering holds the toast; leaving gives it its full time again.
  const arm = () => {
    clearTimeout(timer);
    timer = setTimeout(() => handle.close(), ms);
  };
  element.addEventListener('pointerenter', () => clearTimeout(timer));
  element.addEventListener('pointerleave', arm);

  document.body.append(element);
  element.showPopover();
  arm();
  current = handle;
  return handle;
}

export const Toast = {
  show,
  hasAction() {
    return current?.hasAction ?? false;
  },
};
