// Turning mail's text forms into plain text without a live document ever parsing mail: the
// parsing happens in an inert document of DOMParser, which loads nothing and runs nothing.

const parser = () => new DOMParser();
const references = /&(?:#\d+|#x[0-9a-f]+|[a-z][a-z0-9]*);?/gi;
const decoded = new Map();

// Character references in a text (a snippet) become the characters; everything else stays as
// written, so a "<" in the text is not taken for markup.
export function decodeEntities(text) {
  return String(text ?? '').replace(references, (reference) => {
    let value = decoded.get(reference);
    if (value === undefined) {
      value = parser().parseFromString(reference, 'text/html').body.textContent;
      decoded.set(reference, value);
    }
    return value;
  });
}

// The readable text of an HTML body: no style sheet or script text, white space as it stands.
export function htmlText(html) {
  const doc = parser().parseFromString(String(html ?? ''), 'text/html');
  for (const element of doc.querySelectorAll('style, script, title, template')) element.remove();
  return doc.body?.textContent ?? '';
}
