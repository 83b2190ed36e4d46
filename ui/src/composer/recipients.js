// An address field of the composer: committed addresses as removable chips before a text input,
// with suggestions from the user's correspondents while typing.
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';

const LOOKUP_DELAY_MS = 80;
const BLUR_COMMIT_MS = 150;

// "Name <address>", "\"Name\" <address>" or a bare address.
export function parseRecipient(text) {
  const match = /^\s*(?:"([^"]*)"|([^"<]*?))\s*<([^<>]*)>\s*$/.exec(String(text ?? ''));
  if (!match) return { name: '', address: String(text ?? '').trim() };
  return { name: (match[1] ?? match[2] ?? '').trim(), address: match[3].trim() };
}

// Splits at commas, semicolons and line breaks outside quotes and angle brackets.
export function splitRecipients(text) {
  const pieces = [];
  let current = '';
  let quoted = false;
  let angle = false;
  for (const c of String(text ?? '')) {
    if (c === '"' && !angle) quoted = !quoted;
    else if (c === '<' && !quoted) angle = true;
    else if (c === '>' && !quoted) angle = false;
    if (!quoted && !angle && (c === ',' || c === ';' || c === '\n' || c === '\r')) {
      pieces.push(current);
      current = '';
    } else current += c;
  }
  pieces.push(current);
  return pieces.map((piece) => piece.trim()).filter(Boolean);
}

export const isValidRecipient = (text) =>
  /^[^\s@<>,;]+@[^\s@<>,;]+\.[^\s@<>,;]+$/.test(parseRecipient(text).address);

const addressOf = (text) => parseRecipient(text).address.toLowerCase();

export class RecipientInput {
  constructor(el, suggest, onChange) {
    this.el = el;
    this.input = el.querySelector('input');
    this.suggest = suggest;
    this.onChange = onChange;
    this.chips = [];
    this.list = null;
    this.suggestions = [];
    this.index = -1;
    this.timer = null;
    this.seq = 0;

    const input = this.input;
    input.addEventListener('input', () => {
      clearTimeout(this.timer);
      if (/[,;]/.test(input.value)) this.commit();
      else this.timer = setTimeout(() => this.lookup(), LOOKUP_DELAY_MS);
    });
    input.addEventListener('paste', (event) => {
      const text = event.clipboardData?.getData('text') ?? '';
      if (!/[,;\n\r]/.test(text)) return;
      event.preventDefault();
      this.add(splitRecipients(text));
    });
    input.addEventListener('blur', () =>
      setTimeout(() => {
        this.closeList();
        this.commit();
      }, BLUR_COMMIT_MS),
    );
    input.addEventListener('keydown', (event) => this.onKey(event));
    el.addEventListener('click', (event) => {
      const remove = event.target.closest('[data-remove]');
      if (remove) {
        this.chips.splice(Number(remove.dataset.remove), 1);
        this.render();
        this.onChange?.();
      }
      input.focus();
    });
  }

  get value() {
    const typed = this.input.value.trim();
    return [...this.chips, ...(typed ? [typed] : [])].join(', ');
  }

  get count() {
    return this.chips.length + (this.input.value.trim() ? 1 : 0);
  }

  set(text) {
    this.chips = splitRecipients(text);
    this.input.value = '';
    this.closeList();
    this.render();
  }

  focus() {
    this.input.focus();
  }

  add(texts) {
    for (const text of texts) {
      const address = addressOf(text);
      if (text && !this.chips.some((chip) => addressOf(chip) === address)) this.chips.push(text);
    }
    this.input.value = '';
    this.closeList();
    this.render();
    this.onChange?.();
  }

  commit() {
    const typed = this.input.value.replace(/[,;]+\s*$/, '').trim();
    if (typed) this.add(splitRecipients(typed));
  }

  async lookup() {
    const query = this.input.value.trim();
    const seq = ++this.seq;
    if (!query) {
      this.closeList();
      return;
    }
    let answer;
    try {
      answer = await this.suggest(query);
    } catch {
      answer = [];
    }
    if (seq !== this.seq) return;
    const taken = new Set(this.chips.map(addressOf));
    this.suggestions = (answer ?? []).filter((text) => !taken.has(addressOf(text)));
    this.index = this.suggestions.length > 0 ? 0 : -1;
    this.renderList();
  }

  onKey(event) {
    const shown = this.suggestions.length > 0;
    const typed = this.input.value;
    if (shown && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      this.index = Math.max(0, Math.min(this.suggestions.length - 1, this.index + step));
      this.renderList();
    } else if ((event.key === 'Enter' || event.key === 'Tab') && shown && this.index >= 0) {
      event.preventDefault();
      this.add([this.suggestions[this.index]]);
    } else if ((event.key === 'Enter' || event.key === 'Tab') && typed.trim()) {
      event.preventDefault();
      this.commit();
    } else if (event.key === 'Backspace' && typed === '' && this.chips.length > 0) {
      this.chips.pop();
      this.render();
      this.onChange?.();
    } else if (event.key === 'Escape' && shown) {
      event.preventDefault();
      event.stopPropagation();
      this.closeList();
    }
  }

  closeList() {
    this.suggestions = [];
    this.index = -1;
    this.list?.remove();
    this.list = null;
  }

  render() {
    for (const chip of this.el.querySelectorAll('.rchip')) chip.remove();
    this.chips.forEach((text, i) => {
      const { name, address } = parseRecipient(text);
      const shown = name || address;
      const valid = isValidRecipient(text);
      const chip = element('span', valid ? 'rchip' : 'rchip invalid');
      chip.title = valid ? address : `Not a valid address: ${address}`;
      chip.append(element('span', 'rchip-text', shown));
      const remove = element('button', 'rchip-remove');
      remove.type = 'button';
      remove.dataset.remove = String(i);
      remove.setAttribute('aria-label', `Remove ${shown}`);
      remove.append(iconElement('x'));
      chip.append(remove);
      this.input.before(chip);
    });
    this.input.placeholder = this.chips.length === 0 ? (this.input.dataset.placeholder ?? '') : '';
  }

  renderList() {
    if (this.suggestions.length === 0) {
      this.closeList();
      return;
    }
    if (!this.list) {
      this.list = element('div', 'suggest rcpt-suggest');
      this.list.setAttribute('role', 'listbox');
      this.list.addEventListener('mousedown', (event) => {
        const item = event.target.closest('[data-i]');
        event.preventDefault();
        if (item) this.add([this.suggestions[Number(item.dataset.i)]]);
      });
      this.el.append(this.list);
    }
    this.list.replaceChildren(
      ...this.suggestions.map((text, i) => {
        const { name, address } = parseRecipient(text);
        const item = element('button', i === this.index ? 'on' : '');
        item.type = 'button';
        item.tabIndex = -1;
        item.setAttribute('role', 'option');
        item.dataset.i = String(i);
        item.setAttribute('aria-selected', String(i === this.index));
        item.append(element('span', 'rcpt-name', name || address));
        if (name) item.append(element('small', '', address));
        return item;
      }),
    );
  }
}
