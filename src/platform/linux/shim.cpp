/*
 * Builds the script that joins the page to the shell, by filling five placeholders in a JavaScript
 * template. In the page, __zarvo.invoke sends a command as JSON text with the token to one message
 * handler, parses the answer and rejects with a plain string when sending fails. Events come back
 * through __zarvo_event, which calls a copy of the listener list, so that a handler may
 * unsubscribe while it runs, and logs one that throws without stopping the rest. A second message
 * handler gets the page's readiness, theme and background, sent only when that text differs from
 * the last one.
 */
#include "platform/linux/shim.h"

namespace platform {

namespace {

// TOKEN, SOFTWARE, HANDLER, SHELL and DRAG are replaced; the token is hex, the others are our own
// constants. Everything the shim calls later is taken now, before any script of the page runs,
// so that no script can see the token by replacing JSON.stringify or postMessage. The texts that
// carry the token are put together here, never from an object JSON.stringify would walk: it
// calls a toJSON the object inherits, which a script may have put on Object.prototype.
constexpr std::string_view kShim = R"js((() => {
  'use strict';
  const token = 'TOKEN';
  const handler = window.webkit.messageHandlers.HANDLER;
  const shell = window.webkit.messageHandlers.SHELL;
  const post = handler.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const withToken = (rest) => '{"token":"' + token + '",' + rest + '}';
  const listeners = new Map();
  let nextId = 1;

  function listen(event, fn) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, fn);
    return id;
  }
  function unlisten(event, id) {
    listeners.get(event)?.delete(id);
  }

  async function invoke(command, args) {
    // The event commands are served here: events arrive through __zarvo_event.
    if (command === 'plugin:event|listen') return listen(args.event, args.handler);
    if (command === 'plugin:event|unlisten') return unlisten(args.event, args.eventId), null;
    let answer;
    try {
      const text = withToken('"command":' + stringify(command) + ',"args":' + stringify(args ?? {}));
      answer = await apply(post, handler, [text]);
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    return parse(answer);
  }

  function deliver(event, payload) {
    if (event === 'window-controls' && (payload?.side === 'left' || payload?.side === 'right')) {
      controls[payload.side] = payload;
      placeControls();
    }
    for (const fn of [...(listeners.get(event)?.values() ?? [])]) {
      try {
        fn({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__zarvo', fixed(Object.freeze({
    invoke,
    listen(event, fn) {
      const id = listen(event, fn);
      return Promise.resolve(() => unlisten(event, id));
    },
  })));
  Object.defineProperty(window, '__zarvo_event', fixed(deliver));

  const root = document.documentElement;
  if (SOFTWARE) root.setAttribute('data-paint', 'software');

  // The room the window controls take at each top corner, in the page's pixels under its zoom,
  // for the layouts to keep free.
  const controls = { left: { width: 0, height: 0 }, right: { width: 0, height: 0 } };
  function placeControls() {
    const zoom = Number(getComputedStyle(root).zoom) || 1;
    const { left, right } = controls;
    for (const [name, value] of [
      ['--window-controls-left', left.width / zoom + 'px'],
      ['--window-controls-right', right.width / zoom + 'px'],
      ['--window-controls-height', Math.max(left.height, right.height) / zoom + 'px'],
    ]) {
      if (root.style.getPropertyValue(name) !== value) root.style.setProperty(name, value);
    }
  }

  // What the shell follows: the theme (the root's data-theme), the colour behind the page, and
  // whether the first view is up (the sign-in card, or the main window with its first rows or
  // the notice that a store is being rebuilt, whose rows come later).
  let ready = false;
  let appShownAt = 0;
  let told = '';
  function isShown(id) {
    const e = document.getElementById(id);
    return e !== null && !e.hidden;
  }
  function tell() {
    if (!ready) {
      if (isShown('app') && !appShownAt) {
        appShownAt = performance.now();
        setTimeout(tell, 300);
      }
      ready =
        isShown('signin') ||
        (appShownAt > 0 &&
          (document.querySelector('#threads > *') !== null ||
            isShown('store-notice') ||
            performance.now() - appShownAt >= 300));
    }
    const theme = root.getAttribute('data-theme') ?? '';
    const background = document.body ? getComputedStyle(document.body).backgroundColor : '';
    if (ready) starting.disconnect();
    const text = withToken(
      '"ready":' + ready + ',"theme":' + stringify(theme) + ',"background":' + stringify(background),
    );
    if (text === told) return;
    told = text;
    apply(post, shell, [text]);
  }
  // Until the first view is up, every change may be it; after that only the root's attributes
  // (theme, zoom) matter.
  const starting = new MutationObserver(tell);
  starting.observe(root, { attributes: true, attributeFilter: ['hidden'], childList: true, subtree: true });
  new MutationObserver(() => {
    placeControls();
    tell();
  }).observe(root, { attributes: true, attributeFilter: ['data-theme', 'style'] });
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', tell);

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('DRAG')) return;
    e.preventDefault();
    const command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command).catch(() => {});
  });
})();
)js";

// Swaps the first match of `what` for `with`, in place. One call per placeholder is enough because
// the template holds each of them once. The search is case-sensitive, so TOKEN passes over the
// script's own `token` and `withToken`.
void replace(std::string& text, std::string_view what, std::string_view with) {
  size_t at = text.find(what);
  // If the placeholder is missing, `at` is npos and this throws std::out_of_range, so a name
  // changed only in the template stops the script from being built.
  text.replace(at, what.size(), with);
}

}  // namespace

// The script needs the document element to exist when it runs. Readiness only goes from false to
// true: if the app view is first seen at 1000 ms with no rows and no notice, a timer asks for
// another check, and one at 1300 ms or later counts it as ready. Control sizes are divided by the
// zoom, so a width of 90 at zoom 1.5 gives 60px. Those properties are written only when they
// differ, because each write changes the root's style, which the observer answers by placing the
// controls again.
std::string shim_script(std::string_view token, bool software_paint) {
  std::string s(kShim);
  // Each call searches from the start, through values already filled in, so no value may contain
  // the name of a placeholder filled later. A hex token can't. It also goes unescaped into a
  // quoted string and into JSON, so it must hold no quote or backslash.
  replace(s, "TOKEN", token);
  // Stands bare in an `if`, so the words become JavaScript booleans.
  replace(s, "SOFTWARE", software_paint ? "true" : "false");
  // This name and the next follow a dot in the script, so both must be valid JavaScript property
  // names.
  replace(s, "HANDLER", kBridgeHandler);
  replace(s, "SHELL", kShellHandler);
  // Looked for on the pressed element itself, not its parents, so a press on a child without the
  // attribute doesn't drag the window. The second press of a double click, with detail 2, toggles
  // maximizing instead.
  replace(s, "DRAG", kDragRegionAttribute);
  return s;
}

}  // namespace platform
