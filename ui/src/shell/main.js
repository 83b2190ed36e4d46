// The page's entry: every module wires its part of the page first; start-up runs last.
import { init as initMainWindow } from '../mail/main-window.js';
import '../styles/style.css';
import '../styles/reader.css';
import '../styles/ai.css';
import { startPage } from './page.js';

initMainWindow();
startPage();
