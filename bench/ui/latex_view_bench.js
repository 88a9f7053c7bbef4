'use strict';
// The mathematics view (report texts and the lesson-notes view) at 100 KB and 1 MB: real-looking
// notes and shapes built to be costly (openers never closed, groups nested tens of thousands deep,
// formulas side by side). Prints the CPU time of each beside its bound of 100 ms per 100 KB; never
// fails on a time. Usage: node bench/ui/latex_view_bench.js
const { readFileSync, readdirSync } = require('node:fs');
const { join } = require('node:path');
const ui = join(__dirname, '..', '..', 'ui');
const view = require(join(ui, 'latex-view.js'));
const doc = require(join(ui, 'conspect-doc.js'));

const KB = 1000;
const SIZES = [100 * KB, 1000 * KB];

// CPU time of the fastest of `runs` calls, in milliseconds (the process's user and system time).
function cpu(fn, runs) {
  let min = Infinity;
  for (let k = 0; k < runs; k++) {
    const start = process.cpuUsage();
    fn();
    const used = process.cpuUsage(start);
    min = Math.min(min, (used.user + used.system) / 1000);
  }
  return min;
}

function report(name, ms, size) {
  const bound = (100 * size) / (100 * KB);
  console.log(`${name.padEnd(62)} ${ms.toFixed(1).padStart(9)} ms   bound < ${bound} ms${ms < bound ? '' : '   OVER'}`);
}

// A text of about `size` characters: `unit` repeated, or opened `n` times around `inner` and closed.
const repeat = (unit, size) => unit.repeat(Math.max(1, Math.floor(size / unit.length)));
const nested = (open, inner, close, size) => {
  const n = Math.floor((size - inner.length) / (open.length + close.length));
  return open.repeat(n) + inner + close.repeat(n);
};
// Strings built by repetition are ropes; a server reply arrives as one flat string.
const flat = (text) => Buffer.from(text, 'utf8').toString('utf8');

const fixtures = join(ui, 'tests', 'fixtures', 'conspect');
const bodies = readdirSync(fixtures).filter((f) => f.endsWith('.tex')).map((f) => doc.extractBody(readFileSync(join(fixtures, f), 'utf8')));
function realNotes(size) {
  let body = '';
  for (let k = 0; body.length < size; k++) body += `${bodies[k % bodies.length]}\n\n`;
  return body.slice(0, size);
}

const SHAPES = {
  'real-looking notes (the fixtures repeated)': realNotes,
  'unclosed \\textbf{': (size) => repeat('\\textbf{', size),
  '\\textbf{ nested': (size) => nested('\\textbf{', 'deep', '}', size),
  '{\\large  nested': (size) => nested('{\\large ', 'big', '}', size),
  'unclosed \\section{ and \\label{': (size) => repeat('\\section{\\label{', size),
  'unclosed \\[': (size) => repeat('\\[', size),
  'unclosed \\(': (size) => repeat('\\(', size),
  'one unmatched $ before the rest': (size) => `$${repeat(' a', size - 1)}`,
  'inline formulas side by side': (size) => repeat('$x$ ', size),
};

function measure(label, runs) {
  console.log(label);
  for (const size of SIZES) {
    for (const [name, make] of Object.entries(SHAPES)) {
      const body = flat(make(size));
      const notes = `\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}\n`;
      const what = `${name}, ${size / KB} KB`;
      report(`notes view: ${what}`, cpu(() => view.conspectToHtml(notes), runs), size);
      report(`rich text: ${what}`, cpu(() => view.renderRichText(body), runs), size);
    }
  }
}

// One untimed pass first, so that the times below are of compiled code, not of the compiler.
for (const make of Object.values(SHAPES)) {
  const body = flat(make(100 * KB));
  view.conspectToHtml(body);
  view.renderRichText(body);
}
measure('without KaTeX (the view\'s own work):', 5);
globalThis.katex = require(join(ui, 'node_modules', 'katex'));
// KaTeX warns on the console about characters its metrics lack; that is not the view's output.
const warn = console.warn;
console.warn = () => {};
measure('with KaTeX (every formula typeset):', 1);
console.warn = warn;
delete globalThis.katex;
