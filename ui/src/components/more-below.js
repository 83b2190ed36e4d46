// Marks a scrolling list with data-more-below while its last item is not wholly in view, so
// that its bottom edge fades only while more follows. Watching the last item sees every cause
// (scrolling, resizing, items growing or arriving) without measuring on each scroll.
export function markMoreBelow(list) {
  const watcher = new IntersectionObserver(
    (entries) => {
      const last = entries.at(-1);
      if (last.target === list.lastElementChild)
        list.toggleAttribute('data-more-below', last.intersectionRatio < 1);
    },
    { root: list, threshold: 1 },
  );
  const watchLast = () => {
    watcher.disconnect();
    if (list.lastElementChild) watcher.observe(list.lastElementChild);
    else list.removeAttribute('data-more-below');
  };
  new MutationObserver(watchLast).observe(list, { childList: true });
  watchLast();
}
