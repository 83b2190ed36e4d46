// The harness's stand-in for the window's bridge: window.__zarvo over the harness's /ipc and
// /events. The harness adds it to the page it serves, before the page's own modules.
(() => {
  let events;
  window.__zarvo = {
    invoke(command, args) {
      return fetch("/ipc/" + encodeURIComponent(command), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args ?? {}),
      }).then(async (response) => {
        const text = await response.text();
        if (!response.ok) throw text;
        return JSON.parse(text);
      });
    },
    listen(event, handler) {
      events ??= new EventSource("/events");
      const listener = (e) => handler({ event, payload: JSON.parse(e.data) });
      events.addEventListener(event, listener);
      return Promise.resolve(() => events.removeEventListener(event, listener));
    },
  };
})();
