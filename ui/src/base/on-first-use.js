// A module the first view does not need, loaded when it is first asked for: the start-up bundle
// leaves it out and the engine fetches it then, once.
export function onFirstUse(load) {
  let loading = null;
  let module = null;
  const get = () =>
    (loading ??= load().then((loaded) => {
      module = loaded;
      return loaded;
    }));
  // The module when it has been loaded, else null: nothing of it can be showing before that.
  get.loaded = () => module;
  return get;
}
