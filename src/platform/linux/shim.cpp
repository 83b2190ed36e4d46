#include "platform/linux/shim.h"

namespace platform {

namespace {

// TOKEN, HANDLER and DRAG are replaced; the token is hex, the others are our own constants.
constexpr std::string_view kShim = R"js((() => {
  'use strict';
  const token = 'TOKEN';
  const handler = window.webkit.messageHandlers.HANDLER;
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
      answer = await handler.postMessage(JSON.stringify({ token, command, args: args ?? {} }));
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    return JSON.parse(answer);
  }

  function deliver(event, payload) {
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

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('DRAG')) return;
    e.preventDefault();
    const command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command).catch(() => {});
  });
})();
)js";

void replace(std::string& text, std::string_view what, std::string_view with) {
  size_t at = text.find(what);
  text.replace(at, what.size(), with);
}

}  // namespace

std::string shim_script(std::string_view token) {
  std::string s(kShim);
  replace(s, "TOKEN", token);
  replace(s, "HANDLER", kBridgeHandler);
  replace(s, "DRAG", kDragRegionAttribute);
  return s;
}

}  // namespace platform
