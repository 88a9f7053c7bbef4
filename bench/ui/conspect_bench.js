'use strict';
// Lesson-notes modules on the longest notes the server accepts and on inputs shaped to be costly.
// Prints each time beside its target; never fails on a time. Usage: node bench/ui/conspect_bench.js
const { readFileSync, readdirSync } = require('node:fs');
const { join } = require('node:path');
const ui = join(__dirname, '..', '..', 'ui');
const doc = require(join(ui, 'conspect-doc.js'));
const checker = require(join(ui, 'conspect-check.js'));

function best(fn, runs = 3) {
  let min = Infinity;
  for (let k = 0; k < runs; k++) {
    const start = process.hrtime.bigint();
    fn();
    min = Math.min(min, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return min;
}

function report(name, ms, targetMs) {
  console.log(`${name.padEnd(58)} ${ms.toFixed(1).padStart(9)} ms   target < ${targetMs} ms${ms < targetMs ? '' : '   OVER'}`);
}

// Real-looking notes: the fixture bodies repeated up to the server's limit.
const fixtures = join(ui, 'tests', 'fixtures', 'conspect');
const bodies = readdirSync(fixtures).filter((f) => f.endsWith('.tex')).map((f) => doc.extractBody(readFileSync(join(fixtures, f), 'utf8')));
let body = '';
for (let k = 0; body.length < checker.MAX_CHARS - 2000; k++) body += `${bodies[k % bodies.length]}\n\n`;
const notes = `\\documentclass{article}\n\\usepackage{amsmath,amssymb}\n\\begin{document}\n${body}\\end{document}\n`;

function measure(label) {
  const blocks = doc.build(notes);
  const html = blocks.map((b) => b.html).join('');
  const rawSrc = (k) => blocks[Number(k)].src;
  console.log(`${label}: ${notes.length} characters, ${blocks.length} blocks, editor mark-up ${html.length} characters`);
  report('build', best(() => doc.build(notes)), 1000);
  report('htmlToLatex of the whole editor mark-up', best(() => doc.htmlToLatex(html, rawSrc)), 1000);
  report('assemble', best(() => doc.assemble(notes, [doc.htmlToLatex(html, rawSrc)])), 1000);
  report('check (with a formula parser that accepts all)', best(() => checker.check(notes, '', { parseMath: () => {} })), 1000);
}

measure('without KaTeX');
globalThis.katex = require(join(ui, 'node_modules', 'katex'));
measure('with KaTeX');
delete globalThis.katex;

console.log('costly shapes (whole notes through build, the editor\'s way back and check):');
const shapes = {
  'nested groups x50000': '{'.repeat(50000) + '}'.repeat(50000),
  'unclosed groups x200000': '{'.repeat(200000),
  'nested \\textbf x20000': '\\textbf{'.repeat(20000) + 'x' + '}'.repeat(20000),
  'paired $ x100000': 'a $ '.repeat(100000),
  'one unmatched $ before 400000 characters': '$' + ' a'.repeat(200000),
  'escaped \\$ x100000 after a $': '$' + '\\$ '.repeat(100000),
  'comment-hidden unclosed \\section{ x20000': '$%$\\section{\n'.repeat(20000),
  'unmatched \\begin{itemize} x20000': '\\begin{itemize}'.repeat(20000),
  'unmatched \\begin{align} x20000': '\\begin{align}'.repeat(20000),
  'unclosed \\section{ x20000': '\\section{'.repeat(20000),
  'unclosed short titles \\section[ x20000': '\\section[\n'.repeat(20000),
  'unclosed \\[ x100000': '\\['.repeat(100000),
  'unclosed bracket arguments x50000': '\\foo['.repeat(50000),
  'bracket arguments closed one level down x50000': '\\foo[{]'.repeat(50000),
  'nested lists x3000': '\\begin{itemize}\\item '.repeat(3000) + '\\end{itemize}'.repeat(3000),
  'blank runs': ' \t'.repeat(150000) + 'x',
};
for (const [name, shape] of Object.entries(shapes)) {
  const text = `\\documentclass{article}\n\\begin{document}\n${shape}\n\\end{document}`;
  report(name, best(() => {
    const blocks = doc.build(text);
    doc.htmlToLatex(blocks.map((b) => b.html).join(''), (k) => blocks[Number(k)].src);
    // The verdict on the notes alone, and on a one-character edit compared fault by fault with them.
    checker.check(text, '', { parseMath: () => {} });
    checker.check(`${text} `, text, { parseMath: () => {} });
  }, 1), 3000);
}
const markup = {
  'mark-up nested <b> x200000': '<b>'.repeat(200000) + 'x',
  'mark-up stray </b> x200000': '</b>'.repeat(200000),
  'mark-up unclosed quotes': '<p a="'.repeat(50000),
};
for (const [name, html] of Object.entries(markup)) report(name, best(() => doc.htmlToLatex(html), 1), 3000);
