// The one modal question of the page: confirmations, three-way questions, text and colour prompts.
import { cssBox, cssPoint } from './appearance.js';

const parts = () => {
  const dialog = document.getElementById('ask');
  return {
    dialog,
    title: dialog.querySelector('#ask-title'),
    message: dialog.querySelector('p'),
    input: dialog.querySelector('input'),
    swatches: dialog.querySelector('.ask-swatches'),
    alt: dialog.querySelector('[data-alt]'),
    cancel: dialog.querySelector('[data-cancel]'),
    ok: dialog.querySelector('[data-ok]'),
  };
};

function ask(options, afterOpen) {
  const { dialog, title, message, alt, cancel, ok } = parts();
  title.textContent = options.title ?? '';
  message.textContent = options.message ?? '';
  ok.textContent = options.confirm ?? 'OK';
  cancel.textContent = options.cancel ?? 'Cancel';
  alt.querySelector('span').textContent = options.alt ?? '';
  alt.hidden = !options.alt;
  ok.classList.toggle('danger', Boolean(options.danger));

  return new Promise((resolve) => {
    const controller = new AbortController();
    const on = (target, type, handler) =>
      target.addEventListener(type, handler, { signal: controller.signal });
    const answer = (value) => {
      controller.abort();
      dialog.close();
      resolve(value);
    };
    on(ok, 'click', () => answer('ok'));
    on(cancel, 'click', () => answer(null));
    on(alt, 'click', () => answer('alt'));
    // The backdrop's clicks land on the dialog element, outside its box; its own padding is not
    // the backdrop.
    on(dialog, 'click', (event) => {
      const box = cssBox(dialog);
      const { x, y } = cssPoint(event);
      const outside = x < box.left || x > box.right || y < box.top || y > box.bottom;
      if (event.target === dialog && outside) answer(null);
    });
    const escape = () => answer(options.escapeIsAlt ? 'alt' : null);
    on(dialog, 'cancel', (event) => {
      event.preventDefault();
      escape();
    });
    // The engine may close the dialog without a cancelable event (Escape pressed twice).
    on(dialog, 'close', escape);
    dialog.showModal();
    ok.focus();
    afterOpen?.();
  });
}

async function prompt(options) {
  const { input, ok } = parts();
  input.value = options.value ?? '';
  input.hidden = false;
  const pressOk = (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      ok.click();
    }
  };
  input.addEventListener('keydown', pressOk);
  try {
    const answer = await ask(options, () => {
      input.focus();
      input.select();
    });
    const text = input.value.trim();
    return answer === 'ok' && text ? text : null;
  } finally {
    input.removeEventListener('keydown', pressOk);
    input.hidden = true;
  }
}

async function promptColour(options) {
  const { swatches } = parts();
  const colors = options.colors ?? [];
  let chosen = colors[0]?.name;
  const buttons = colors.map(({ name, attributes = {} }, index) => {
    const swatch = document.createElement('button');
    swatch.type = 'button';
    for (const [key, value] of Object.entries(attributes)) swatch.setAttribute(key, value);
    swatch.setAttribute('role', 'radio');
    swatch.setAttribute('aria-label', name);
    swatch.dataset.name = name;
    swatch.setAttribute('aria-checked', String(index === 0));
    swatch.addEventListener('click', () => {
      chosen = name;
      for (const other of buttons) other.setAttribute('aria-checked', String(other === swatch));
    });
    return swatch;
  });
  swatches.replaceChildren(...buttons);
  swatches.hidden = false;
  try {
    const text = await prompt(options);
    return text === null ? null : { text, color: chosen };
  } finally {
    swatches.hidden = true;
    swatches.replaceChildren();
  }
}

export const AskDialog = {
  ask: (options) => ask(options),
  async confirm(options) {
    return (await ask(options)) === 'ok';
  },
  prompt,
  promptColour,
  isOpen() {
    return document.getElementById('ask')?.open ?? false;
  },
};
