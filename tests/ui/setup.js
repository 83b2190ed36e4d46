// jsdom lacks modal dialogs and popovers; these stand-ins keep the state the modules read.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

HTMLDialogElement.prototype.showModal = function () {
  this.setAttribute('open', '');
};
HTMLDialogElement.prototype.close = function () {
  if (!this.open) return;
  this.removeAttribute('open');
  this.dispatchEvent(new Event('close'));
};
HTMLElement.prototype.showPopover = function () {
  this.dataset.popoverOpen = '';
};
HTMLElement.prototype.hidePopover = function () {
  delete this.dataset.popoverOpen;
};

// The page's own skeleton, so the tests see the elements the modules rely on.
const page = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../ui/index.html'), 'utf8');
document.body.innerHTML = new DOMParser().parseFromString(page, 'text/html').body.innerHTML;
