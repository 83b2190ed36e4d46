// The one script a message frame runs: it evens out text sizes, folds quoted history, and
// tells the page the frame's height, the link clicked or hovered and the keys pressed. It
// knows its page only as its parent window; the page answers with inline images.
(() => {
  'use strict';
  const parentWindow = window.parent;
  const post = (message) => parentWindow.postMessage({ zarvo: true, ...message }, '*');
  const own = document.currentScript;

  function evenTextSizes() {
    const elements = [...document.body.querySelectorAll('*')];
    // Every size is measured before the first change, so em and % are judged as the sender set them.
    const sizes = elements.map((element) => parseFloat(getComputedStyle(element).fontSize));
    elements.forEach((element, i) => {
      if (sizes[i] >= 12 && sizes[i] <= 17)
        element.style.setProperty('font-size', '14px', 'important');
    });
  }

  const quoteMarkers =
    '.gmail_quote, blockquote[type=cite], .moz-cite-prefix, .yahoo_quoted, #divRplyFwdMsg, #appendonsend';

  function hasContentBefore(block) {
    const range = document.createRange();
    range.setStart(document.body, 0);
    range.setEndBefore(block);
    const before = range.cloneContents();
    return before.textContent.trim() !== '' || before.querySelector('img') !== null;
  }

  function foldQuotes() {
    const marker = document.querySelector(quoteMarkers);
    if (!marker) return;
    let block = marker;
    while (block.parentElement !== document.body && !block.previousElementSibling)
      block = block.parentElement;
    if (!document.body.contains(block) || block === document.body) return;
    // A forward, or a message that is all quote, stays in view.
    if (!hasContentBefore(block)) return;
    const folded = [];
    for (let e = block; e; e = e.nextElementSibling) folded.push(e);
    for (let a = block.parentElement; a && a !== document.body; a = a.parentElement)
      for (let e = a.nextElementSibling; e; e = e.nextElementSibling) folded.push(e);
    for (const e of folded) e.classList.add('zarvo-folded');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'zarvo-fold';
    button.title = 'Show quoted text';
    button.setAttribute('aria-expanded', 'false');
    button.textContent = '•••';
    button.addEventListener('click', () => {
      const open = button.getAttribute('aria-expanded') !== 'true';
      button.setAttribute('aria-expanded', String(open));
      button.title = open ? 'Hide quoted text' : 'Show quoted text';
      for (const e of folded) e.classList.toggle('zarvo-folded', !open);
    });
    block.before(button);
  }

  try {
    if (own?.hasAttribute('data-even')) evenTextSizes();
    foldQuotes();
  } catch {
    // The message shows as it now stands; reporting starts regardless.
  }

  let lastHeight = 0;
  function reportHeight() {
    const height = Math.ceil(
      Math.max(document.documentElement.getBoundingClientRect().height, document.body.scrollHeight),
    );
    if (height !== 0 && height !== lastHeight) {
      lastHeight = height;
      post({ type: 'height', height });
    }
  }
  reportHeight();
  let queued = false;
  new ResizeObserver(() => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      reportHeight();
    });
  }).observe(document.body);

  const webUrl = (url) => /^(https?|mailto):/i.test(url);
  function resolved(link) {
    const href =
      link.getAttribute('href') ?? link.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
    if (href === null) return '';
    try {
      // Against about:blank a relative link resolves to nothing.
      const url = new URL(href, 'about:blank').href;
      return webUrl(url) ? url : '';
    } catch {
      return '';
    }
  }

  // Nothing navigates or opens a window from here, whatever the button: a click or a middle
  // click on a web link goes to the page, which opens it outside.
  function follow(event) {
    const link = event.target instanceof Element ? event.target.closest('a, area') : null;
    if (!link) return;
    event.preventDefault();
    if (event.type === 'auxclick' && event.button !== 1) return;
    const url = resolved(link);
    if (url) post({ type: 'link', url });
  }
  document.addEventListener('click', follow, true);
  document.addEventListener('auxclick', follow, true);

  let hovered = null;
  document.addEventListener('pointerover', (event) => {
    const link =
      event.target instanceof Element ? event.target.closest('a[href], area[href]') : null;
    if (link === hovered) return;
    hovered = link;
    post({ type: 'hover', url: link ? resolved(link) : '' });
  });
  document.documentElement.addEventListener('pointerleave', () => {
    hovered = null;
    post({ type: 'hover', url: '' });
  });

  document.addEventListener('keydown', (event) => {
    const { key, code, metaKey, ctrlKey, altKey, shiftKey } = event;
    post({ type: 'key', key, code, metaKey, ctrlKey, altKey, shiftKey });
  });

  // No Reload or Open Link; Copy and Look Up still work on a selection.
  document.addEventListener('contextmenu', (event) => {
    if (String(getSelection()).length === 0) event.preventDefault();
  });

  window.addEventListener('message', (event) => {
    if (event.source !== parentWindow) return;
    const data = event.data;
    if (
      !data ||
      data.type !== 'cid' ||
      typeof data.cid !== 'string' ||
      typeof data.src !== 'string'
    )
      return;
    for (const image of document.querySelectorAll('img')) {
      const src = image.getAttribute('src') ?? '';
      if (!/^cid:/i.test(src)) continue;
      let id = src.slice(4);
      try {
        id = decodeURIComponent(id);
      } catch {
        // compared as written
      }
      if (id.toLowerCase() === data.cid.toLowerCase()) image.src = data.src;
    }
  });
})();
