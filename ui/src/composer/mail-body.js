// The two bodies of a mail from the editor's document: plain text with "> " quoting and a "-- "
// signature line, and HTML in which the quoted message travels unchanged. HTML is only ever
// parsed in inert documents here, never in the page.
import { EmailFrame } from '../components/email-frame.js';

const parse = (html) => new DOMParser().parseFromString(String(html ?? ''), 'text/html');

// Link addresses the editor keeps: the web, mail and the telephone, as the opener allows them.
export const allowedLink = (href) => /^(https?|mailto|tel):/i.test(String(href ?? '').trim());

// HTML that comes from outside the editor (a paste, a quote, a signature), cleaned by the frame's
// sanitiser.
export const cleanHtml = EmailFrame.clean;

const BLOCK_BREAKS = 'p, div, li, tr, h1, h2, h3, h4, h5, h6, blockquote, pre, table';

export function textOfHtml(element) {
  const copy = element.cloneNode(true);
  const doc = copy.ownerDocument;
  for (const br of copy.querySelectorAll('br')) br.replaceWith(doc.createTextNode('\n'));
  for (const cell of copy.querySelectorAll('td, th')) cell.append(doc.createTextNode(' '));
  for (const block of copy.querySelectorAll(BLOCK_BREAKS)) block.append(doc.createTextNode('\n'));
  return copy.textContent
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

// The text of an HTML fragment (a signature, a quoted message).
export const textOfHtmlText = (html) => textOfHtml(parse(html).body);

const escapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) => escapes[c]);

export const paragraphsOf = (text) =>
  String(text ?? '')
    .split('\n')
    .map((line) => `<p>${escapeHtml(line)}</p>`)
    .join('');

const isQuoteBlock = (node) => node?.type.name === 'blockquote' || node?.type.name === 'quote';
const endsWithWrote = (node) => /wrote:\s*$/.test(node?.textContent ?? '');

// Whether the user has written anything above the signature and the quote.
export function hasMessage(doc) {
  const blocks = [];
  doc.forEach((node) => blocks.push(node));
  for (let i = 0; i < blocks.length; i += 1) {
    const node = blocks[i];
    const name = node.type.name;
    if (name === 'signature' || isQuoteBlock(node)) return false;
    if (node.textContent === '-- ') return false;
    if (endsWithWrote(node) && isQuoteBlock(blocks[i + 1])) return false;
    if (node.textContent.trim() !== '' || name !== 'paragraph') return true;
  }
  return false;
}

// The attribution line and the quote it introduces, the last such pair of the document: their
// top-level positions, or null.
export function attributionPair(doc) {
  let pair = null;
  let previous = null;
  doc.forEach((node, offset) => {
    if (previous && isQuoteBlock(node) && endsWithWrote(previous.node))
      pair = { attribution: previous.offset, quote: offset };
    previous = { node, offset };
  });
  return pair;
}

// A block's inline content as text: a hard break is a line feed, and a linked run whose address
// differs from its text is followed by the address in angle brackets.
function inlineText(block) {
  let out = '';
  let run = null;
  const endRun = () => {
    if (run && run.href !== run.text && run.href !== 'mailto:' + run.text) out += ` <${run.href}>`;
    run = null;
  };
  block.forEach((child) => {
    if (child.type.name === 'hardBreak') {
      endRun();
      out += '\n';
      return;
    }
    if (!child.isText) return;
    const href = child.marks.find((mark) => mark.type.name === 'link')?.attrs.href ?? null;
    if (run && run.href !== href) endRun();
    if (href !== null) {
      run ??= { href, text: '' };
      run.text += child.text;
    }
    out += child.text;
  });
  endRun();
  return out;
}

const quoted = (lines) => lines.map((line) => (line === '' ? '>' : '> ' + line));

function linesOf(node, signatureText) {
  const children = () => {
    const lines = [];
    node.forEach((child) => lines.push(...linesOf(child, signatureText)));
    return lines;
  };
  switch (node.type.name) {
    case 'paragraph':
      return inlineText(node).split('\n');
    case 'blockquote':
      return quoted(children());
    case 'bulletList':
    case 'orderedList': {
      const lines = [];
      let n = node.type.name === 'orderedList' ? (node.attrs.start ?? 1) : 0;
      node.forEach((item) => {
        const marker = node.type.name === 'orderedList' ? `${n}. ` : '- ';
        n += 1;
        const itemLines = linesOf(item, signatureText);
        const pad = ' '.repeat(marker.length);
        itemLines.forEach((line, i) => lines.push((i === 0 ? marker : pad) + line));
        if (itemLines.length === 0) lines.push(marker);
      });
      return lines;
    }
    case 'signature':
      return ['-- ', ...String(signatureText ?? '').split('\n')];
    case 'quote':
      return quoted(
        String(node.attrs.text ?? '')
          .trimEnd()
          .split('\n'),
      );
    case 'horizontalRule':
      return ['---'];
    default:
      return node.isTextblock ? inlineText(node).split('\n') : children();
  }
}

export const toPlainText = (doc, signatureText) => linesOf(doc, signatureText).join('\n').trimEnd();

const QUOTE_STYLE = 'margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex';

// The HTML body from the editor's own HTML. The quoted messages are set aside first and put back
// last as they were cleaned, so nothing done to the user's paragraphs touches them.
export function toMailHtml(html, signatureHtml) {
  const doc = parse(html);
  const quotes = [];
  for (const element of doc.body.querySelectorAll('div[data-quote]')) {
    quotes.push(cleanHtml(element.getAttribute('data-quote')));
    element.replaceWith(doc.createComment(`zarvo-quote-${quotes.length - 1}`));
  }
  for (const p of doc.body.querySelectorAll('p')) {
    if (p.childNodes.length === 0) p.append(doc.createElement('br'));
    p.setAttribute('style', 'margin:0');
  }
  for (const quote of doc.body.querySelectorAll('blockquote'))
    quote.setAttribute('style', QUOTE_STYLE);
  for (const element of doc.body.querySelectorAll('div[data-signature]')) {
    const signature = doc.createElement('div');
    signature.className = 'signature';
    signature.append(...parse(cleanHtml(signatureHtml)).body.childNodes);
    element.replaceWith(signature);
  }
  return doc.body.innerHTML.replace(
    /<!--zarvo-quote-(\d+)-->/g,
    (_, i) => `<blockquote class="gmail_quote" style="${QUOTE_STYLE}">${quotes[i]}</blockquote>`,
  );
}
