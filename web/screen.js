// The terminal fitted to the space the page gives it, whatever the screen:
// whole rows and columns, as many columns as fit up to 80, in the type size
// the style sheet sets for the screen's width. It is fitted again whenever
// that space changes: the window resized, the device turned, the on-screen
// keyboard shown or hidden.

import { FitAddon } from './vendor/addon-fit.js';

const MOST_COLUMNS = 80;

export function terminalFontSize(element) {
  return parseFloat(getComputedStyle(element).getPropertyValue('--terminal-font-size'));
}

// What can be seen of the page: the window, less an on-screen keyboard where
// the browser shrinks only the visual viewport for it. A page zoomed in by
// the player is left as it is laid out.
function followVisibleHeight() {
  const viewport = window.visualViewport;
  const seen = viewport && Math.abs(viewport.scale - 1) < 0.01 ? viewport.height : window.innerHeight;
  document.documentElement.style.setProperty('--visible-height', `${seen}px`);
}

export function fitToScreen(terminal, element) {
  const fitAddon = new FitAddon();
  terminal.loadAddon(fitAddon);

  function fit() {
    const fontSize = terminalFontSize(element);
    if (fontSize > 0 && fontSize !== terminal.options.fontSize) terminal.options.fontSize = fontSize;
    const proposed = fitAddon.proposeDimensions();
    if (!proposed) return;
    const columns = Math.min(proposed.cols, MOST_COLUMNS);
    if (columns !== terminal.cols || proposed.rows !== terminal.rows) terminal.resize(columns, proposed.rows);
    // The row being written or typed stays in sight.
    terminal.scrollToBottom();
  }

  followVisibleHeight();
  window.visualViewport?.addEventListener('resize', followVisibleHeight);
  window.addEventListener('resize', followVisibleHeight);
  // The element's size follows the page's layout, so this sees every change.
  new ResizeObserver(fit).observe(element);
  fit();
}
