// The page's one tooltip: the `data-tip` of the element the pointer rests on, with its key in a
// key cap; and the aria-label every element with a tip and none of its own gets from the tip.
import { cssBox } from './appearance.js';

export const SHOW_DELAY_MS = 450;
export const AGAIN_WITHIN_MS = 300;
const GAP = 8;

const tooltip = () => document.getElementById('tooltip');
const menuOpen = () => {
  const menu = document.getElementById('menu');
  return Boolean(menu && !menu.hidden);
};

// "Archive (E)" gives the label "Archive" and the key "E".
export function splitTip(text) {
  const match = /^(.*) \(([^()]+)\)$/s.exec(text);
  return match ? { label: match[1], key: match[2] } : { label: text, key: null };
}

let target = null;
let timer = null;
let hiddenAt = -Infinity;

const isShown = () => tooltip()?.classList.contains('shown') === true;

function place(tip, element) {
  const box = cssBox(element);
  const width = tip.offsetWidth;
  const height = tip.offsetHeight;
  const centre = box.left + box.width / 2;
  const left = Math.max(GAP, Math.min(centre - width / 2, window.innerWidth - width - GAP));
  const below = box.bottom + GAP;
  const top = below + height <= window.innerHeight - GAP ? below : box.top - GAP - height;
  tip.style.left = left + 'px';
  tip.style.top = Math.max(GAP, top) + 'px';
}

function show(element) {
  timer = null;
  const tip = tooltip();
  const text = element.dataset.tip;
  if (!tip || !text || menuOpen() || !element.isConnected) return;
  const { label, key } = splitTip(text);
  const content = [document.createTextNode(label)];
  if (key) {
    const cap = document.createElement('kbd');
    cap.textContent = key.toUpperCase();
    content.push(cap);
  }
  tip.replaceChildren(...content);
  if (!tip.matches?.(':popover-open')) tip.showPopover?.();
  tip.classList.add('shown');
  place(tip, element);
}

function hide() {
  clearTimeout(timer);
  timer = null;
  target = null;
  const tip = tooltip();
  if (!tip) return;
  if (isShown()) hiddenAt = Date.now();
  tip.classList.remove('shown');
  if (tip.matches?.(':popover-open')) tip.hidePopover();
}

function onOver(event) {
  const element = event.target.closest?.('[data-tip]') ?? null;
  if (element === target) return;
  const wasShown = isShown();
  if (wasShown) hide();
  if (!element) return;
  target = element;
  const quick = wasShown || Date.now() - hiddenAt < AGAIN_WITHIN_MS;
  if (quick && !menuOpen()) show(element);
  else timer = setTimeout(() => show(element), SHOW_DELAY_MS);
}

function onOut(event) {
  if (!target) return;
  const into = event.relatedTarget;
  if (into && target.contains(into)) return;
  hide();
}

// Elements whose aria-label came from their tip, which follow it when it changes.
const labelled = new WeakSet();

// The tip's label, without its key, as the aria-label of elements that have none.
function labelTips(root) {
  const elements = root.matches?.('[data-tip]') ? [root] : [];
  elements.push(...(root.querySelectorAll?.('[data-tip]') ?? []));
  for (const element of elements) {
    if (element.hasAttribute('aria-label') && !labelled.has(element)) continue;
    labelled.add(element);
    element.setAttribute('aria-label', splitTip(element.dataset.tip).label);
  }
}

let started = false;

export const Tooltip = {
  hide,
  labelTips,

  init() {
    if (started) return;
    started = true;
    document.addEventListener('pointerover', onOver);
    document.addEventListener('pointerout', onOut);
    document.addEventListener('pointerdown', hide, true);
    // Hidden after the press, not during it: an engine that sees a popover leave the top layer
    // while a key is handled gives Escape to no dialog.
    document.addEventListener('keydown', () => setTimeout(hide), true);
    labelTips(document.body);
    // Rows and panes drawn later get their labels too.
    new MutationObserver((changes) => {
      for (const change of changes) {
        if (change.type === 'attributes') labelTips(change.target);
        else for (const node of change.addedNodes) if (node.nodeType === 1) labelTips(node);
      }
    }).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-tip'],
    });
  },
};
