// The launcher's unread badge.
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';

export const badgeArgs = (count) => (count > 0 ? { value: count } : {});

// The badge counts the whole unified view, whatever the scope.
export async function updateBadge() {
  let count = 0;
  if (SettingsStore.get('inbox.unreadBadge')) {
    try {
      const rows = await invoke('labels', { accounts: null });
      count = rows.find((row) => row.id === 'INBOX')?.unread ?? 0;
    } catch {
      return;
    }
  }
  await invoke('plugin:window|set_badge_count', badgeArgs(count)).catch(() => {});
}
