import { init as initMainWindow } from '../mail/main-window.js';
import { startPage } from './page.js';
import { ThreadList } from '../mail/thread-list.js';
import '../styles/style.css';

// Every module wires its part of the page first; start-up runs last.
initMainWindow();
ThreadList.init();
startPage();
