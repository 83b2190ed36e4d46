import { init as initMainWindow } from './main-window.js';
import { startPage } from './page.js';
import './style.css';

// Every module wires its part of the page first; start-up runs last.
initMainWindow();
startPage();
