// The modules the first view does not need, each loaded once when first asked for. Every part of
// the page asks through these, so that each can tell whether a module is in (and so showing).
import { onFirstUse } from '../base/on-first-use.js';

export const askDialog = onFirstUse(() => import('../components/ask-dialog.js'));
export const settingsWindow = onFirstUse(() => import('../settings/settings-window.js'));
export const onboarding = onFirstUse(() => import('../settings/onboarding.js'));
export const commandPalette = onFirstUse(() => import('./command-palette.js'));
