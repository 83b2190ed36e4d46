// The look of an attachment, shared by the reader's and the composer's strips: its icon by type
// and its size as text.
import { element } from './dom.js';
import { iconElement } from './icons.js';

const extensionOf = (name) => {
  const dot = String(name ?? '').lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

// First match wins.
const iconRules = [
  ['file-pdf', (m, e) => m === 'application/pdf' || e === 'pdf'],
  ['file-image', (m) => m.startsWith('image/')],
  ['file-audio', (m) => m.startsWith('audio/')],
  ['file-video', (m) => m.startsWith('video/')],
  [
    'file-zip',
    (m, e) => /zip|compressed|x-tar|gzip/.test(m) || ['zip', 'gz', 'tgz', 'rar', '7z'].includes(e),
  ],
  [
    'file-doc',
    (m, e) => ['doc', 'docx', 'pages', 'rtf'].includes(e) || m.includes('wordprocessing'),
  ],
  ['file-xls', (m, e) => ['xls', 'xlsx', 'numbers'].includes(e) || m.includes('spreadsheet')],
  ['file-ppt', (m, e) => ['ppt', 'pptx', 'key'].includes(e) || m.includes('presentation')],
  ['file-csv', (m, e) => e === 'csv' || m === 'text/csv'],
  ['file-text', (m) => m.startsWith('text/')],
];

export function attachmentIcon(mime, name) {
  const m = String(mime ?? '').toLowerCase();
  const e = extensionOf(name);
  return iconRules.find(([, test]) => test(m, e))?.[0] ?? 'file';
}

export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export const attachmentName = (file) => file.filename || 'attachment';

// The chip's open part (a button in the reader, a span in the composer) with icon, name and size.
export function attachmentChip(file, opener) {
  const chip = document.createElement('span');
  chip.className = 'attachment';
  const open = document.createElement(opener);
  open.className = 'attachment-open';
  if (opener === 'button') open.type = 'button';
  open.title = attachmentName(file);
  const name = element('span', 'attachment-name', attachmentName(file));
  const size = element('span', 'attachment-size', sizeText(file.size));
  open.append(iconElement(attachmentIcon(file.mime, file.filename)), name, size);
  chip.append(open);
  return chip;
}
