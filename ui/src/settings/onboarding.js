// The first-run steps; their section stays hidden until they are built.
export const Onboarding = {
  start() {},
  isOpen() {
    return !document.getElementById('onboarding').hidden;
  },
};
