// The page's two bridge primitives. In the window the shell provides them as window.__zarvo; a
// page served by the test harness over HTTP uses the harness's /ipc and /events instead.
const native = window.__zarvo;

function httpInvoke(command, args) {
  return fetch('/ipc/' + encodeURIComponent(command), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args ?? {}),
  }).then(async (response) => {
    const text = await response.text();
    if (!response.ok) throw text;
    return JSON.parse(text);
  });
}

let events;
function httpListen(event, handler) {
  events ??= new EventSource('/events');
  const listener = (e) => handler({ event, payload: JSON.parse(e.data) });
  events.addEventListener(event, listener);
  return Promise.resolve(() => events.removeEventListener(event, listener));
}

export const invoke = native ? native.invoke : httpInvoke;
export const listen = native ? native.listen : httpListen;
