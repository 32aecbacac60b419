// The caller's screen: an 80x25 terminal on the door's WebSocket. The door's bytes go to the
// terminal as they come; the terminal's keys go to the door as a terminal sends them (Enter as
// CR). Nothing here reads or changes what the door sends.
'use strict';

(async function () {
  const screen = document.getElementById('screen');
  const status = document.getElementById('status');

  // The PC's sixteen colours, in the order ANSI numbers them.
  const theme = {
    foreground: '#aaaaaa', background: '#000000', cursor: '#aaaaaa', cursorAccent: '#000000',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };

  // The terminal measures its font when it opens: the page's own font first.
  try {
    await document.fonts.load('18px "DejaVu Sans Mono"');
  } catch (e) {
    // The fallback monospace font still works.
  }

  const term = new Terminal({
    cols: 80,
    rows: 25,
    scrollback: 500,
    fontFamily: '"DejaVu Sans Mono", monospace',
    fontSize: 18,
    fontWeight: 'normal',
    fontWeightBold: 'normal', // the PC shows bold as the bright colour, not a heavier glyph
    drawBoldTextInBrightColors: true,
    cursorBlink: true,
    theme,
  });
  term.open(screen);
  term.focus();

  const url = new URL('.', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  url.hash = '';
  url.search = '';
  const socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';

  socket.onopen = () => {
    status.textContent = 'Connected';
  };
  socket.onmessage = (event) => {
    term.write(typeof event.data === 'string' ? event.data : new Uint8Array(event.data));
  };
  socket.onclose = () => {
    term.options.cursorBlink = false;
    status.textContent = 'Disconnected';
    const again = document.createElement('a');
    again.href = location.pathname;
    again.textContent = 'Play again';
    const line = document.createElement('p');
    line.id = 'again';
    line.append(again);
    status.after(line);
  };

  // Keys as UTF-8; a long paste goes in pieces the door's link takes whole.
  const encoder = new TextEncoder();
  term.onData((data) => {
    if (socket.readyState !== WebSocket.OPEN) return;
    const bytes = encoder.encode(data);
    for (let at = 0; at < bytes.length; at += 1024) socket.send(bytes.subarray(at, at + 1024));
  });

  // What the screen shows row by row (and, with `all`, what scrolled off above it too), the
  // socket's state and the terminal: for the page's own tests and benchmarks.
  window.tinselqz = {
    text: (all = false) => {
      const rows = [];
      const buffer = term.buffer.active;
      const first = all ? 0 : buffer.baseY;
      for (let y = first; y < buffer.baseY + term.rows; ++y) {
        const line = buffer.getLine(y);
        rows.push(line ? line.translateToString(true) : '');
      }
      return rows;
    },
    open: () => socket.readyState === WebSocket.OPEN,
    terminal: term,
  };
})();
