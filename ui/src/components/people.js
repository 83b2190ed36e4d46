// Senders as the list and the reader show them: display names, addresses, initials, the avatar's
// colour and its site icon. Site-icon outcomes are kept across starts, so each domain is asked
// for at most once until it succeeds, and a failure is never asked again.

// Consumer mail services: their senders are people, not brands, so they get no site icon.
export const personalMailDomains = [
  'gmail.com',
  'googlemail.com',
  'outlook.com',
  'hotmail.com',
  'live.com',
  'msn.com',
  'yahoo.com',
  'ymail.com',
  'icloud.com',
  'me.com',
  'mac.com',
  'aol.com',
  'proton.me',
  'protonmail.com',
  'gmx.com',
];

// The build's ZARVO_SITE_ICON_URL; a page built without it (the module tests) uses the default.
export const siteIconService =
  import.meta.env?.VITE_SITE_ICON_URL || 'https://www.google.com/s2/favicons';

const STORAGE_KEY = 'avatar-logos';
const SAVE_DELAY_MS = 1000;
const MIN_ICON_PX = 32;

const bracketed = /^(.*)<([^<>]*)>\s*$/s;

export function displayName(sender) {
  const text = String(sender ?? '');
  const match = bracketed.exec(text);
  if (!match) return text.trim();
  const name = match[1]
    .trim()
    .replace(/^"+|"+$/g, '')
    .trim();
  return name || match[2].trim();
}

export function senderAddress(sender) {
  const text = String(sender ?? '');
  const match = bracketed.exec(text);
  return (match ? match[2] : text).trim().toLowerCase();
}

export function initialsOf(sender) {
  const pieces = displayName(sender)
    .split(/[\s.@_-]+/)
    .filter((piece) => /[A-Za-z0-9]/.test(piece));
  if (pieces.length === 0) return '?';
  return pieces
    .slice(0, 2)
    .map((piece) => piece[0].toUpperCase())
    .join('');
}

// charCodeAt gives UTF-16 units, so a character outside the basic plane counts by its first.
export function colourClass(address) {
  let h = 0;
  for (const char of address) h = (Math.imul(h, 31) + char.charCodeAt(0)) >>> 0;
  return 'c' + (h % 8);
}

const secondLevels = new Set(['com', 'co', 'org', 'net', 'gov', 'edu', 'ac']);

export function registrableDomain(domain) {
  const labels = domain.split('.');
  if (labels.length <= 2) return domain;
  const last = labels[labels.length - 1];
  const before = labels[labels.length - 2];
  const take = /^[a-z]{2}$/i.test(last) && secondLevels.has(before.toLowerCase()) ? 3 : 2;
  return labels.slice(-take).join('.');
}

// The site icon's address; the domain comes from mail, so it is one encoded query value.
export function siteIconUrl(domain) {
  return `${siteIconService}?domain=${encodeURIComponent(domain)}&sz=64`;
}

function readOutcomes() {
  try {
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '{}');
    return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  } catch {
    return {};
  }
}

let outcomes = null;
let saveTimer = null;
const known = () => (outcomes ??= readOutcomes());

function record(domain, loaded) {
  if (known()[domain] === loaded) return;
  known()[domain] = loaded;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(known()));
    } catch {
      // A full or refused storage only costs a later retry of the icon.
    }
  }, SAVE_DELAY_MS);
}

// The icon domain of a sender, or null when it gets none.
export function iconDomain(sender) {
  const address = senderAddress(sender);
  const at = address.lastIndexOf('@');
  const domain = at < 0 ? '' : address.slice(at + 1);
  if (!domain || personalMailDomains.includes(domain)) return null;
  return registrableDomain(domain);
}

const avatarsShown = () => document.documentElement.dataset.avatars !== 'false';

export function avatarOf(sender) {
  const avatar = document.createElement('span');
  avatar.className = 'avatar ' + colourClass(senderAddress(sender));
  const initials = document.createElement('span');
  initials.className = 'initials';
  initials.textContent = initialsOf(sender);
  avatar.append(initials);
  const domain = iconDomain(sender);
  // With avatars off nothing is asked of the icon service.
  if (!domain || !avatarsShown()) return avatar;
  const outcome = known()[domain];
  if (outcome === false) return avatar;
  const image = document.createElement('img');
  image.className = 'site-icon';
  image.alt = '';
  image.dataset.domain = domain;
  image.referrerPolicy = 'no-referrer';
  if (outcome === true) avatar.classList.add('logo');
  else image.classList.add('pending');
  image.src = siteIconUrl(domain);
  avatar.append(image);
  return avatar;
}

function settled(event) {
  const image = event.target;
  if (!(image instanceof HTMLImageElement) || !image.classList.contains('site-icon')) return;
  const domain = image.dataset.domain;
  if (event.type === 'load' && image.naturalWidth >= MIN_ICON_PX) {
    record(domain, true);
    image.classList.remove('pending');
    image.parentElement?.classList.add('logo');
  } else {
    record(domain, false);
    image.remove();
  }
}

// One pair of listeners for every site icon of the document (load and error don't bubble).
export function watchSiteIcons() {
  document.addEventListener('load', settled, true);
  document.addEventListener('error', settled, true);
}

// For tests: forget what was read from storage.
export function resetSiteIcons() {
  outcomes = null;
  clearTimeout(saveTimer);
}
