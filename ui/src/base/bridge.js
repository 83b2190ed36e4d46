// The page's two bridge primitives, which the window's shell provides as window.__zarvo before
// any module runs (the test harness serves a stand-in of its own).
export const { invoke, listen } = window.__zarvo;
