// Replays bytes into a headless terminal and prints its screen. Standard input is a
// series of segments, each "COLS ROWS LENGTH\n" and then LENGTH bytes: the terminal takes
// that size (as a resized window would) and then the bytes; a header "0 1 0" prints the
// screen as it is at that point (a frame's end), and "0 0 0" ends one terminal, so that one
// run can replay several. It prints each terminal's final screen,
// one item a line, followed by a line "=": "cursor ROW COL"; for every row "T:" and its text, then "A:" and its
// runs of cell attributes ("flags*count"; flags: bold 1, italic 2, underline 4, inverse 8,
// dim 16, foreground colour 32, background colour 64), then "C:" and its runs of colours
// ("fg/bg*count", each the colour's mode and value). A cell never written and a space
// written in the default style look the same and are the same here: what is compared is
// what a person sees.
'use strict';
const { Terminal } = require('@xterm/headless');
const { Unicode11Addon } = require('@xterm/addon-unicode11');

function segments(input) {
  const out = [];
  let at = 0;
  while (at < input.length) {
    const nl = input.indexOf(10, at);
    if (nl < 0) throw new Error('a segment header has no line end');
    const [cols, rows, length] = input.subarray(at, nl).toString('latin1').split(' ').map(Number);
    if (!(cols >= 0 && rows >= 0 && length >= 0)) throw new Error('a bad segment header');
    out.push({ cols, rows, bytes: input.subarray(nl + 1, nl + 1 + length) });
    at = nl + 1 + length;
  }
  return out;
}

function write(term, bytes) {
  return new Promise((resolve) => term.write(new Uint8Array(bytes), resolve));
}

// "value*count" for each run of equal values.
function runs(values) {
  const out = [];
  let count = 0;
  for (let i = 0; i < values.length; i++) {
    count++;
    if (i + 1 === values.length || values[i + 1] !== values[i]) {
      out.push(values[i] + '*' + count);
      count = 0;
    }
  }
  return out.join(',');
}

function screen(term) {
  const { cols, rows } = term;
  const buf = term.buffer.active;
  const cell = buf.getNullCell();
  let out = 'cursor ' + buf.cursorY + ' ' + buf.cursorX + '\n';
  for (let y = 0; y < rows; y++) {
    const line = buf.getLine(buf.viewportY + y);
    const flags = [];
    const colours = [];
    for (let x = 0; line && x < cols; x++) {
      line.getCell(x, cell);
      flags.push((cell.isBold() ? 1 : 0) | (cell.isItalic() ? 2 : 0) |
        (cell.isUnderline() ? 4 : 0) | (cell.isInverse() ? 8 : 0) | (cell.isDim() ? 16 : 0) |
        (cell.isFgDefault() ? 0 : 32) | (cell.isBgDefault() ? 0 : 64));
      colours.push(cell.getFgColorMode() + '.' + cell.getFgColor() + '/' +
        cell.getBgColorMode() + '.' + cell.getBgColor());
    }
    // Trailing blanks go whether written as spaces or never written.
    const text = line ? line.translateToString(true).replace(/ +$/, '') : '';
    out += 'T:' + text + '\nA:' + runs(flags) +
      '\nC:' + runs(colours) + '\n';
  }
  return out;
}

async function replay(segs) {
  const term = new Terminal({ cols: segs[0].cols, rows: segs[0].rows, allowProposedApi: true, scrollback: 0 });
  // The widths of Unicode 11, as tmux and the painter count them: an emoji such as 💡 takes
  // two columns, where the terminal's own table (Unicode 6) gives it one.
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
  let out = '';
  for (const s of segs) {
    if (s.cols === 0) {
      out += screen(term) + '=\n';
      continue;
    }
    if (s.cols !== term.cols || s.rows !== term.rows) term.resize(s.cols, s.rows);
    await write(term, s.bytes);
  }
  return out + screen(term) + '=\n';
}

async function main() {
  const chunks = [];
  for await (const c of process.stdin) chunks.push(c);
  let group = [];
  let out = '';
  for (const s of segments(Buffer.concat(chunks))) {
    if (s.cols === 0 && s.rows === 0) {
      if (group.length) out += await replay(group);
      group = [];
    } else {
      group.push(s);
    }
  }
  if (group.length) out += await replay(group);
  process.stdout.write(out);
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
