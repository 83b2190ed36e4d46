// Icons are Tabler web-font glyphs; the page also names some by older names, mapped here.
const aliases = {
  'app-store-logo': 'apps',
  'arrow-bend-double-up-left': 'arrow-back-up-double',
  'arrow-bend-up-left': 'arrow-back-up',
  'arrow-bend-up-right': 'arrow-forward-up',
  'arrow-counter-clockwise': 'restore',
  'arrows-clockwise': 'refresh',
  'calendar-blank': 'calendar',
  'caret-down': 'chevron-down',
  'caret-left': 'chevron-left',
  'caret-right': 'chevron-right',
  'caret-up': 'chevron-up',
  'caret-up-down': 'selector',
  'check-square': 'square-check',
  desktop: 'device-desktop',
  'envelope-simple': 'mail',
  'envelope-simple-open': 'mail-opened',
  'eye-slash': 'eye-off',
  'file-audio': 'file-music',
  'file-csv': 'file-type-csv',
  'file-doc': 'file-type-doc',
  'file-image': 'photo',
  'file-pdf': 'file-type-pdf',
  'file-ppt': 'file-type-ppt',
  'file-video': 'movie',
  'file-xls': 'file-type-xls',
  'gear-six': 'settings',
  'hand-swipe-left': 'hand-finger-left',
  'hourglass-medium': 'hourglass',
  'image-broken': 'photo-off',
  'list-bullets': 'list',
  'magnifying-glass': 'search',
  'magnifying-glass-minus': 'zoom-out',
  'magnifying-glass-plus': 'zoom-in',
  'paper-plane-right': 'send',
  'paper-plane-tilt': 'send',
  'pencil-simple': 'pencil',
  'pencil-simple-line': 'pencil',
  'push-pin': 'pinned',
  quotes: 'quote',
  'sidebar-simple': 'layout-sidebar',
  'sign-out': 'logout',
  sparkle: 'sparkles',
  stack: 'stack-2',
  'text-aa': 'typography',
  'text-b': 'bold',
  'text-italic': 'italic',
  'text-underline': 'underline',
  tray: 'inbox',
  'tray-arrow-down': 'mail',
  'warning-octagon': 'alert-octagon',
  'x-circle': 'circle-x',
};

export function iconClass(name) {
  return 'ti ti-' + (Object.hasOwn(aliases, name) ? aliases[name] : name);
}

// The icon as an element, so callers never build markup; an unknown name gives an empty glyph.
export function iconElement(name) {
  const element = document.createElement('i');
  element.className = iconClass(name);
  element.setAttribute('aria-hidden', 'true');
  return element;
}
