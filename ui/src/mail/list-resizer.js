// The resizer between the thread list and the reader; the width lasts across starts.
import { cssBox, cssPoint, cssScale } from '../components/appearance.js';

const LIST_WIDTH = { min: 280, max: 720, initial: 360 };

const $ = (id) => document.getElementById(id);

export function clampListWidth(width) {
  return Math.round(Math.min(LIST_WIDTH.max, Math.max(LIST_WIDTH.min, width)));
}

// A stored width that reads as a non-zero number, clamped; null keeps the default width.
export function storedListWidth(text) {
  const width = Number(text);
  return Number.isFinite(width) && width !== 0 ? clampListWidth(width) : null;
}

function setListWidth(width) {
  const clamped = clampListWidth(width);
  $('app').style.setProperty('--list-width', clamped + 'px');
  $('resizer').setAttribute('aria-valuenow', String(clamped));
  try {
    localStorage.setItem('listWidth', String(clamped));
  } catch {
    // Without storage the width lasts until the page goes.
  }
}

export function applyStoredListWidth() {
  let stored = null;
  try {
    stored = localStorage.getItem('listWidth');
  } catch {
    // Unreadable storage leaves the default width.
  }
  const width = storedListWidth(stored);
  if (width !== null) setListWidth(width);
}

export function initListResizer() {
  const resizer = $('resizer');
  const pane = () => resizer.closest('.list-pane');
  // The zoom's scale while a drag runs, measured once at its start; null when none runs.
  let scale = null;
  const stop = () => {
    scale = null;
    resizer.classList.remove('dragging');
    document.body.classList.remove('resizing');
  };
  resizer.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    resizer.setPointerCapture?.(event.pointerId);
    scale = cssScale();
    resizer.classList.add('dragging');
    document.body.classList.add('resizing');
  });
  resizer.addEventListener('pointermove', (event) => {
    if (scale) setListWidth(cssPoint(event, scale).x - cssBox(pane(), scale).left);
  });
  resizer.addEventListener('pointerup', stop);
  resizer.addEventListener('pointercancel', stop);
  resizer.addEventListener('dblclick', () => setListWidth(LIST_WIDTH.initial));
  resizer.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    event.stopPropagation();
    const step = (event.shiftKey ? 40 : 10) * (event.key === 'ArrowLeft' ? -1 : 1);
    setListWidth(cssBox(pane()).width + step);
  });
  applyStoredListWidth();
}
