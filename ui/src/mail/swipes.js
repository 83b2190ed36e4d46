// Swiping a row sideways runs the action the settings give that direction: a touchpad's
// horizontal scroll (wheel events) or a touch drag.
import { SettingsStore } from '../base/settings-store.js';

export const ARM_PX = 90;
export const MAX_PX = 160;
export const TOUCH_START_PX = 10;
export const WHEEL_END_MS = 140;
export const QUIET_MS = 400;
export const swipeActions = ['none', 'archive', 'trash', 'unread', 'star', 'spam'];

const clamp = (dx) => Math.max(-MAX_PX, Math.min(MAX_PX, dx));

// The action of a swipe at offset dx (negative: to the left).
export function swipeAction(dx) {
  if (dx === 0) return 'none';
  const value = SettingsStore.get(dx < 0 ? 'swipes.left' : 'swipes.right');
  return swipeActions.includes(value) ? value : 'none';
}

export const isArmed = (dx) => swipeAction(dx) !== 'none' && Math.abs(dx) > ARM_PX;

// A wheel event belongs to a swipe when it moves more sideways than up or down, unless it
// continues a vertical scroll that drifted sideways.
export const wheelSwipes = (deltaX, deltaY, sinceVerticalMs) =>
  Math.abs(deltaX) > Math.abs(deltaY) && !(sinceVerticalMs < WHEEL_END_MS);

// A touch becomes a swipe once it has moved more than 10 px sideways, and more sideways than
// up or down; one that first moved 10 px up or down is a scroll for good.
export function touchDecision(moveX, moveY) {
  if (Math.abs(moveX) > TOUCH_START_PX && Math.abs(moveX) > Math.abs(moveY)) return 'swipe';
  if (Math.abs(moveY) > TOUCH_START_PX) return 'scroll';
  return 'undecided';
}

function show(entry, dx) {
  entry.style.transform = dx ? `translateX(${dx}px)` : '';
  entry.dataset.swipe = swipeAction(dx);
  entry.classList.toggle('swipe-armed', isArmed(dx));
}

function clear(entry) {
  entry.style.transform = '';
  delete entry.dataset.swipe;
  entry.classList.remove('swipe-armed');
}

const rowOf = (target) => target.closest?.('.thread-row[data-id]') ?? null;
const onButton = (target) => Boolean(target.closest?.('[data-row-action]'));

// `run(action, entry)` runs an armed swipe's action on the row element it was made on.
export function initSwipes(list, run) {
  const finish = (entry, dx) => {
    clear(entry);
    if (isArmed(dx)) run(swipeAction(dx), entry);
  };

  // Touchpad.
  let wheel = null; // { entry, dx, timer }
  let quietUntil = 0;
  let lastVertical = -Infinity;
  list.addEventListener(
    'wheel',
    (event) => {
      const now = Date.now();
      const sideways = Math.abs(event.deltaX) > Math.abs(event.deltaY);
      if (!sideways) {
        lastVertical = now;
        return;
      }
      const entry = rowOf(event.target);
      if (!entry) return;
      event.preventDefault();
      if (now < quietUntil) return;
      if (
        !wheel &&
        (onButton(event.target) || !wheelSwipes(event.deltaX, event.deltaY, now - lastVertical))
      )
        return;
      if (wheel && wheel.entry !== entry) {
        clearTimeout(wheel.timer);
        clear(wheel.entry);
        wheel = null;
      }
      wheel ??= { entry, dx: 0, timer: 0 };
      wheel.dx = clamp(wheel.dx - event.deltaX);
      show(entry, wheel.dx);
      clearTimeout(wheel.timer);
      wheel.timer = setTimeout(() => {
        const { entry: done, dx } = wheel;
        wheel = null;
        quietUntil = Date.now() + QUIET_MS;
        finish(done, dx);
      }, WHEEL_END_MS);
    },
    { passive: false },
  );

  // Touch.
  let touch = null; // { entry, id, x, y, state, dx }
  let swallowClick = false;
  list.addEventListener('pointerdown', (event) => {
    swallowClick = false;
    if (event.pointerType !== 'touch' || touch) return;
    const entry = rowOf(event.target);
    if (!entry || onButton(event.target)) return;
    touch = { entry, id: event.pointerId, x: event.clientX, y: event.clientY, state: 'undecided' };
  });
  list.addEventListener('pointermove', (event) => {
    if (!touch || event.pointerId !== touch.id || touch.state === 'scroll') return;
    const moveX = event.clientX - touch.x;
    if (touch.state === 'undecided') {
      touch.state = touchDecision(moveX, event.clientY - touch.y);
      if (touch.state !== 'swipe') return;
      touch.entry.setPointerCapture?.(event.pointerId);
    }
    touch.dx = clamp(moveX);
    show(touch.entry, touch.dx);
  });
  const end = (event) => {
    if (!touch || event.pointerId !== touch.id) return;
    const { entry, state, dx } = touch;
    touch = null;
    if (state !== 'swipe') return;
    swallowClick = true;
    finish(entry, dx);
  };
  list.addEventListener('pointerup', end);
  list.addEventListener('pointercancel', end);
  // The click that ends a touch swipe does not open the row.
  list.addEventListener(
    'click',
    (event) => {
      if (!swallowClick) return;
      swallowClick = false;
      event.stopPropagation();
      event.preventDefault();
    },
    true,
  );
}
