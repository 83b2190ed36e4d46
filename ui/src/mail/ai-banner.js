// The reader's line under the subject naming the labels AI assistance put on the open thread,
// with an Undo that takes exactly those off again.
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { Toast } from '../components/toast.js';
import { invoke } from '../base/bridge.js';
import { MailState } from './mail-state.js';

// Asks for the thread's AI labels and shows the banner, unless `still()` says the reader has
// moved on to another thread meanwhile. A failed question counts as no labels.
export async function showAiBanner(thread, still) {
  let ids = [];
  try {
    ids = await invoke('ai_labels', { account: thread.account, id: thread.id });
  } catch {
    // No banner.
  }
  if (!Array.isArray(ids) || ids.length === 0 || !still()) return;
  const heading = document.querySelector('#reader .reader-subject');
  if (!heading) return;
  const labels = MailState.accountLabels.get(thread.account) ?? [];
  const names = ids.map((id) => labels.find((label) => label.id === id)?.name ?? id);
  const banner = element('div', 'ai-labelled');
  const undo = element('button', 'ai-labelled-undo', 'Undo');
  undo.type = 'button';
  undo.addEventListener('click', async () => {
    undo.disabled = true;
    try {
      await invoke('ai_undo_labels', { account: thread.account, id: thread.id });
    } catch (error) {
      // The button stays off until the thread is drawn again.
      Toast.show(String(error));
      return;
    }
    banner.remove();
    Toast.show('AI labels removed');
  });
  banner.append(
    iconElement('message-ai'),
    element('span', 'ai-labelled-text', 'Labelled by AI: ' + names.join(', ')),
    undo,
  );
  heading.after(banner);
}
