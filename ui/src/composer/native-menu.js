// Menus drawn by the desktop: the shell's menu commands build one and pop it up at the pointer,
// and answer the id of the item picked (null when none was). The system's Cut, Copy, Paste and
// Select All act in the shell itself. Where the shell has no menus (a browser driving the page
// in tests), the page's own menu stands in.
import { invoke } from '../base/bridge.js';
import { cssPoint } from '../components/appearance.js';
import { PopupMenu } from '../components/popup-menu.js';

const systemItems = {
  Cut: { label: 'Cut', run: () => document.execCommand('cut') },
  Copy: { label: 'Copy', run: () => document.execCommand('copy') },
  Paste: { label: 'Paste', run: () => document.execCommand('paste') },
  SelectAll: { label: 'Select All', run: () => document.execCommand('selectAll') },
};

const shellItem = (item) =>
  item === '-' ? { item: 'Separator' } : item.item ? { item: item.item } : { ...item };

// Without a native menu the accelerator shows as a key label.
const keyLabel = (accelerator) => accelerator?.replace('CmdOrCtrl', 'Ctrl');

function pageMenu(items, event) {
  return new Promise((resolve) => {
    const entries = items.map((item) => {
      if (item === '-') return '-';
      if (item.item) return { id: 'system:' + item.item, label: systemItems[item.item].label };
      return {
        id: item.id,
        label: item.text,
        key: keyLabel(item.accelerator),
        checked: item.checked,
        disabled: item.enabled === false,
      };
    });
    PopupMenu.open(null, entries, cssPoint(event), (id) => {
      if (id.startsWith('system:')) {
        systemItems[id.slice(7)].run();
        resolve(null);
      } else resolve(id);
    });
  });
}

let native = true;

// `items`: "-" for a separator, {item: "Cut" | "Copy" | "Paste" | "SelectAll"} for a system
// item, or {id, text, accelerator, checked, enabled}. `event` is the pointer event that asked.
export async function popupMenu(items, event) {
  if (native) {
    try {
      const rid = await invoke('plugin:menu|new', {
        kind: 'Menu',
        options: { items: items.map(shellItem) },
      });
      return await invoke('plugin:menu|popup', {
        rid,
        kind: 'Menu',
        at: { x: event.clientX, y: event.clientY },
      });
    } catch (error) {
      if (!/not (supported|found|allowed)/.test(String(error))) return null;
      native = false;
    }
  }
  return pageMenu(items, event);
}
