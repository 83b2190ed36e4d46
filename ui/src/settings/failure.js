// A command of the settings window failed: the error in the ask dialog, confirmed with OK.
import { AskDialog } from '../components/ask-dialog.js';

export async function askFailure(title, error) {
  await AskDialog.ask({ title, message: String(error), confirm: 'OK' });
}
