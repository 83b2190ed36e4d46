import { resetDocument } from "./page-document.js";

// jsdom lacks modal dialogs and popovers; these stand-ins keep the state the modules read.
HTMLDialogElement.prototype.showModal = function () {
  this.setAttribute("open", "");
};
HTMLDialogElement.prototype.close = function () {
  if (!this.open) return;
  this.removeAttribute("open");
  this.dispatchEvent(new Event("close"));
};
HTMLElement.prototype.showPopover = function () {
  this.dataset.popoverOpen = "";
};
HTMLElement.prototype.hidePopover = function () {
  delete this.dataset.popoverOpen;
};

// jsdom lays nothing out, so nothing ever comes into view; tests that need an observer that
// reports give their own.
window.IntersectionObserver ??= class {
  observe() {}
  disconnect() {}
};

// The page's own skeleton, so the tests see the elements the modules rely on.
resetDocument();

// The shell's bridge, for modules loaded without a core; tests that talk to one mock the bridge
// module itself.
window.__zarvo = {
  invoke: (command) => Promise.reject(`no core for ${command} in this test`),
  listen: () => Promise.resolve(() => {}),
};
