import { invoke, listen } from './bridge.js';
import './style.css';

// Shows a command's answer, or its error, as plain text.
function show(id, answer) {
  const element = document.getElementById(id);
  answer.then(
    (value) => (element.textContent = JSON.stringify(value, null, 2)),
    (error) => (element.textContent = 'Error: ' + error),
  );
}

let changes = 0;
listen('mail-changed', () => {
  changes += 1;
  document.getElementById('events').textContent = 'mail-changed: ' + changes;
  show('threads', invoke('threads', { label: 'INBOX' }));
});

show('status', invoke('status'));
show('threads', invoke('threads', { label: 'INBOX' }));
