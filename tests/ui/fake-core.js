// A stand-in for the core behind the mocked bridge: answers by command name and records calls.
export function fakeCore(bridge, answers = {}) {
  const calls = [];
  const handlers = new Map();
  bridge.invoke.mockReset();
  bridge.listen.mockReset();
  bridge.invoke.mockImplementation((command, args) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (typeof answer === "function") return answer(args);
    return Promise.resolve(answer ?? null);
  });
  bridge.listen.mockImplementation((event, handler) => {
    handlers.set(event, handler);
    return Promise.resolve(() => {});
  });
  return {
    calls,
    names: () => calls.map(([command]) => command),
    emit: (event, payload) => handlers.get(event)({ event, payload }),
  };
}

// Lets every pending promise chain run to its end.
export async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}
