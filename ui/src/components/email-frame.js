// Mail bodies in frames of their own. A body is cleaned, then shown in an iframe sandboxed
// without same-origin, under a policy inside the frame that admits exactly one script, the
// frame script. Frame and page talk only by messages; the page knows a frame by the window
// that sent a message, never by what the message says.
import DOMPurify from 'dompurify';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';

const LOADED_FADE_MS = 300;

const forbidden = [
  'form',
  'input',
  'button',
  'textarea',
  'select',
  'meta',
  'base',
  'link',
  'iframe',
  'frame',
  'object',
  'embed',
];

const fonts = '-apple-system, system-ui, sans-serif';

export const baseStyle =
  `body{margin:0;padding:16px;font:14px/1.5 ${fonts};color:#1d1d1f;overflow-wrap:anywhere}` +
  'img{max-width:100%;height:auto}' +
  'blockquote{margin-left:0;padding-left:12px;border-left:3px solid #ddd;color:#555}' +
  '.zarvo-folded{display:none!important}' +
  '.zarvo-fold{display:flex;align-items:center;justify-content:center;width:32px;height:16px;' +
  'margin:12px 0;padding:0 0 2px 1px;border:none;border-radius:8px;background:#e8e8ed;' +
  `color:#6e6e73;font:600 10px/1 ${fonts};letter-spacing:1px;cursor:pointer}` +
  '.zarvo-fold:hover{background:#dcdce1;color:#1d1d1f}';

const signatureStyle = `body{margin:0;padding:10px 12px;font:14px/1.5 ${fonts};color:#1d1d1f}`;

// The policy of the script-less preview frames: remote images only when mail may load them.
const previewPolicy = () =>
  "default-src 'none'; style-src 'unsafe-inline'; img-src " +
  (SettingsStore.get('appearance.loadRemoteImages') === true ? 'https: http: data:' : 'data:');

const uniformStyle =
  'body *:not(pre):not(code):not(kbd):not(samp):not(pre *):not(code *)' +
  `{font-family:${fonts}!important}`;

export const frameScriptUrl = () => new URL('/email-frame.js', location.href).href;

// CSS escapes ("\75 rl(", "\u"), comments and case would hide a fetch from a plain search.
function plainCss(text) {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/\\([0-9a-f]{1,6})\s?/gi, (_, hex) => {
      const code = parseInt(hex, 16);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '\ufffd';
    })
    .replace(/\\(.)/g, '$1')
    .toLowerCase();
}

const fetchesInCss = (text) => /url\s*\(|image-set\s*\(|@import/.test(plainCss(text));

// HTML's blanks and the control characters a URL parser strips before reading the scheme.
function trimUrl(value) {
  let i = 0;
  while (i < value.length && value.charCodeAt(i) <= 0x20) i += 1;
  return value.slice(i);
}
const networkUrl = (value) => /^(https?:|\/\/|\\\\)/i.test(trimUrl(value).replace(/[\t\n\r]/g, ''));

const HTML = 'http://www.w3.org/1999/xhtml';
const SVG = 'http://www.w3.org/2000/svg';
const XLINK = 'http://www.w3.org/1999/xlink';

// A presentation attribute (fill, stroke, filter, mask, marker-end, ...) that references
// anything but a part of this document or an inline part fetches it.
function referencesElsewhere(value) {
  for (const [, target] of plainCss(value).matchAll(/url\s*\(\s*['"]?\s*([^'")]*)/g))
    if (!target.startsWith('#') && !target.startsWith('cid:')) return true;
  return false;
}

function loadsRemote(element) {
  for (const name of ['srcset', 'poster', 'background'])
    if (element.hasAttribute(name)) return true;
  const src = element.getAttribute('src');
  if (src !== null && networkUrl(src)) return true;
  const style = element.getAttribute('style');
  if (style !== null && fetchesInCss(style)) return true;
  for (const { name, value } of element.attributes)
    if (name !== 'style' && referencesElsewhere(value)) return true;
  if (element.namespaceURI === SVG && element.localName !== 'a') {
    const href = element.getAttribute('href') ?? element.getAttributeNS(XLINK, 'href');
    if (href !== null && !trimUrl(href).startsWith('#')) return true;
  }
  if (element.localName === 'style' && fetchesInCss(element.textContent)) return true;
  return false;
}

// Engines follow href on more than a and area (MathML, for one), and such a link would bypass
// the frame script. SVG keeps its href: its a is a link, the rest are references, counted as
// remote content.
const isLink = (element) =>
  element.namespaceURI === SVG ||
  (element.namespaceURI === HTML && ['a', 'area'].includes(element.localName));

function dropLink(element) {
  element.removeAttribute('href');
  element.removeAttributeNS(XLINK, 'href');
}

export const EmailFrame = {
  sanitize(html) {
    const clean = DOMPurify.sanitize(String(html ?? ''), {
      WHOLE_DOCUMENT: true,
      ADD_TAGS: ['style'],
      FORBID_TAGS: forbidden,
    });
    const doc = new DOMParser().parseFromString(clean, 'text/html');
    for (const element of doc.querySelectorAll('*')) if (!isLink(element)) dropLink(element);
    const remote = [...doc.querySelectorAll('*')].some(loadsRemote);
    return { html: doc.documentElement.outerHTML, remote };
  },

  // The markup of a body cleaned as above: the cleaned document's style sheets, then its body.
  clean(html) {
    const doc = new DOMParser().parseFromString(EmailFrame.sanitize(html).html, 'text/html');
    const styles = [...doc.head.querySelectorAll('style')].map((style) => style.outerHTML);
    return styles.join('') + doc.body.innerHTML;
  },

  // Answers true when the body has remote content that stays blocked.
  load(frame, html, allowRemote = SettingsStore.get('appearance.loadRemoteImages') === true) {
    const { html: clean, remote } = EmailFrame.sanitize(html);
    const even = SettingsStore.get('appearance.uniformEmailFont') === true;
    const script = frameScriptUrl();
    const policy =
      `default-src 'none'; script-src ${script}; style-src 'unsafe-inline'; form-action 'none'; ` +
      (allowRemote
        ? 'img-src data: blob: https: http:; media-src https: http:; font-src data: https: http:'
        : 'img-src data: blob:; font-src data:');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.classList.add('loading');
    frame.addEventListener(
      'load',
      () => setTimeout(() => frame.classList.remove('loading'), LOADED_FADE_MS),
      { once: true },
    );
    frame.srcdoc =
      `<meta http-equiv="Content-Security-Policy" content="${attr(policy)}">` +
      `<script defer src="${attr(script)}"${even ? ' data-even="1"' : ''}></script>` +
      `<style>${baseStyle}</style>` +
      clean +
      (even ? `<style>${uniformStyle}</style>` : '');
    return remote && !allowRemote;
  },

  hookInlineImages(frame, message, account) {
    const references = new Set();
    for (const [, raw] of String(message.html ?? '').matchAll(/cid:([^"'\s)>]+)/gi)) {
      references.add(percentDecoded(raw).toLowerCase());
    }
    const inline = (message.attachments ?? []).filter(
      (file) => file.content_id && references.has(file.content_id.toLowerCase()),
    );
    if (inline.length === 0) return;
    frame.addEventListener(
      'load',
      () => {
        for (const file of inline) {
          invoke('attachment_data', { account, message: message.id, idx: file.idx })
            .then((data) =>
              frame.contentWindow?.postMessage(
                { type: 'cid', cid: file.content_id, src: `data:${file.mime};base64,${data}` },
                '*',
              ),
            )
            .catch(() => {});
        }
      },
      { once: true },
    );
  },

  // Once a frame the page may read (nothing runs in it) has loaded, it takes its document's
  // height, or `fallback` when that can't be read.
  fitOnLoad(frame, fallback) {
    frame.addEventListener(
      'load',
      () => {
        let height = fallback;
        try {
          height = frame.contentDocument.documentElement.scrollHeight || height;
        } catch {
          // The default height stands.
        }
        frame.style.height = height + 'px';
      },
      { once: true },
    );
  },

  // An HTML signature, cleaned as mail is: in the settings window's preview and the composer.
  // Nothing runs in it, so the page may measure it.
  loadSignature(frame, html) {
    const clean = EmailFrame.clean(html);
    frame.setAttribute('sandbox', 'allow-same-origin');
    EmailFrame.fitOnLoad(frame, 60);
    frame.srcdoc =
      `<meta http-equiv="Content-Security-Policy" content="${attr(previewPolicy())}">` +
      `<style>${signatureStyle}</style>` +
      (clean.trim() ? clean : '<p style="color:#999;margin:0">Nothing yet</p>');
  },

  // A quoted message in the composer: nothing runs in it, so the page may measure it.
  loadQuote(frame, html) {
    frame.setAttribute('sandbox', 'allow-same-origin');
    EmailFrame.fitOnLoad(frame, 80);
    frame.srcdoc =
      `<meta http-equiv="Content-Security-Policy" content="${attr(previewPolicy())}">` +
      `<style>${baseStyle}</style>` +
      EmailFrame.sanitize(html).html;
  },
};

function attr(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
}

export function percentDecoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const linkStatus = () => document.getElementById('link-status');

export function hideLinkStatus() {
  linkStatus().hidden = true;
  linkStatus().textContent = '';
}

const webUrl = (url) => /^(https?|mailto):/i.test(url);

// The frames that may speak to the page: the reader's message frames.
const frameOf = (source) =>
  [...document.querySelectorAll('#reader .message iframe')].find(
    (frame) => frame.contentWindow === source,
  );

function onMessage(event) {
  const data = event.data;
  if (!data || typeof data !== 'object' || data.zarvo !== true) return;
  const frame = frameOf(event.source);
  if (!frame) return;
  // Links and keys act only for the frame the user is in: a message script in another frame,
  // or one running while the user is elsewhere, can't open links or press keys.
  const focused = document.activeElement === frame;
  switch (data.type) {
    case 'height':
      if (typeof data.height === 'number' && Number.isFinite(data.height) && data.height > 0) {
        frame.style.height = Math.ceil(data.height) + 'px';
        frame.classList.remove('loading');
      }
      break;
    case 'hover':
      if (typeof data.url !== 'string') break;
      linkStatus().textContent = data.url.replace(/^mailto:/i, '');
      linkStatus().hidden = data.url === '';
      break;
    case 'link':
      if (focused && typeof data.url === 'string' && webUrl(data.url))
        invoke('plugin:opener|open_url', { url: data.url }).catch(() => {});
      break;
    case 'key':
      if (!focused || typeof data.key !== 'string') break;
      document.body.dispatchEvent(
        new KeyboardEvent('keydown', {
          key: data.key,
          code: typeof data.code === 'string' ? data.code : '',
          metaKey: data.metaKey === true,
          ctrlKey: data.ctrlKey === true,
          altKey: data.altKey === true,
          shiftKey: data.shiftKey === true,
          bubbles: true,
          cancelable: true,
        }),
      );
      break;
  }
}

// Answers the function that stops listening.
export function listenToFrames() {
  window.addEventListener('message', onMessage);
  return () => window.removeEventListener('message', onMessage);
}
