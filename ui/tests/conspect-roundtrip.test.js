'use strict';
// Round trips over real-looking notes, with and without KaTeX: every editable block, turned into its
// editor mark-up and read back, is its source again; frozen blocks, the preamble and the tail are kept
// byte for byte whatever the body.
const test = require('node:test');
const assert = require('node:assert/strict');
const { readFileSync, readdirSync } = require('node:fs');
const { join } = require('node:path');
const doc = require('../conspect-doc.js');
const i18n = require('../i18n.js');
const katex = require('katex');

const FIXTURES = join(__dirname, 'fixtures', 'conspect');

// The test student's notes, as the guided tour shows them, in each interface language.
function demoNotes(lang) {
  const tr = (key) => i18n.t(lang, key);
  return ['\\documentclass{article}', '\\usepackage[utf8]{inputenc}', '\\usepackage[T2A]{fontenc}',
    '\\usepackage[russian]{babel}', '\\usepackage{amsmath,amssymb}', '\\begin{document}',
    `\\section*{${tr('demoTopic')}}`, tr('demoConspectIntro'),
    '\\[ax^2 + bx + c = 0, \\quad D = b^2 - 4ac, \\quad x_{1,2} = \\frac{-b \\pm \\sqrt{D}}{2a}\\]',
    `\\subsection*{${tr('demoConspectExample')}}`, '$x^2 - 5x + 6 = 0$: $D = 25 - 24 = 1$, $x_1 = 2$, $x_2 = 3$.',
    `\\subsection*{${tr('demoConspectMistakes')}}`, tr('demoConspectMistakesText'), '\\end{document}', ''].join('\n');
}

const EXAMPLES = [
  'Intro with $x^2$ and \\textbf{bold}.',
  '50\\% of a~b',
  '\\section[Short]{Long title}\n\ntext',
  '\\begin{tabular}{ll}a & b\\\\\\end{tabular}\n\nInside a paragraph \\begin{align}x &= 1\\end{align} is a formula.',
  '\\medskip\n\n% only a comment\n\nafter',
  'a $ b\n\nc',
  '{x\n\ny}',
  '\\begin{itemize}\\item[a)] labelled\\end{itemize}',
  '\\textbf{a\\\\b}',
  '\\begin{itemize}\\item 1\\begin{itemize}\\item 2\\begin{itemize}\\item 3\\begin{itemize}\\item 4\\begin{itemize}\\item 5\\end{itemize}\\end{itemize}\\end{itemize}\\end{itemize}\\end{itemize}',
  'Text $a$$b$ and $a${}$b$ and \\(p\\) and $$q$$ then {\\small s} {\\LARGE L} \\emph{e} \\uline{u} \\sout{s} \\texttt{t}',
  'x \\\\[2mm] y \\\\* z \\, \\; \\ldots \\quad \\S \\textsc{caps} \\label{l} \\vspace{1mm} ~ \\& \\#',
];

function corpus() {
  const notes = readdirSync(FIXTURES).filter((f) => f.endsWith('.tex')).sort()
    .map((f) => [f, readFileSync(join(FIXTURES, f), 'utf8')]);
  for (const lang of ['ru', 'en', 'es', 'pt-BR']) notes.push([`demo ${lang}`, demoNotes(lang)]);
  EXAMPLES.forEach((body, k) => notes.push([`example ${k}`, `\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}\n`]));
  EXAMPLES.forEach((body, k) => notes.push([`bare example ${k}`, body]));
  return notes;
}

// A bare body that gains the strike-through definition carries it on its first line.
const withoutSoutDef = (text) => text.replace(`${doc.SOUT_DEF}\n`, '');

function preambleAndTail(text) {
  const begin = text.indexOf('\\begin{document}');
  const end = begin < 0 ? -1 : text.indexOf('\\end{document}', begin);
  return end < 0 ? null : [text.slice(0, begin), text.slice(end)];
}

// What the editor gives back when the tutor saves: each editable block read back from its mark-up,
// each frozen block's source.
function editorParts(blocks) {
  return blocks.map((block) => (block.editable ? doc.htmlToLatex(block.html) : block.src));
}

for (const withKatex of [false, true]) {
  const label = withKatex ? 'with KaTeX' : 'without KaTeX';

  test(`round trip ${label}: every editable block reads back as its source`, (t) => {
    globalThis.katex = withKatex ? katex : undefined;
    t.after(() => { delete globalThis.katex; });
    let editable = 0;
    for (const [name, notes] of corpus()) {
      const blocks = doc.build(notes);
      blocks.forEach((block, k) => {
        assert.match(block.html, new RegExp(`^<[a-z0-9]+[^>]* data-b="${k}"`), `${name} #${k}`);
        if (!block.editable) return;
        editable++;
        assert.equal(doc.canon(doc.htmlToLatex(block.html)), doc.canon(block.src), `${name} #${k}: ${block.src}`);
      });
      // The whole editor area at once, frozen blocks given by their index, is the same body again.
      const all = blocks.map((b) => b.html).join('');
      const body = doc.htmlToLatex(all, (k) => blocks[Number(k)].src);
      const again = doc.build(withoutSoutDef(doc.assemble(notes, [body])));
      assert.deepEqual(again.map((b) => [doc.canon(b.src), b.editable]), blocks.map((b) => [doc.canon(b.src), b.editable]), name);
    }
    assert.ok(editable > 60, `only ${editable} editable blocks in the corpus`);
    if (withKatex) assert.match(doc.build(demoNotes('en'))[1].html, /class="katex-display/);
  });

  test(`assembly ${label}: preamble, tail and frozen blocks byte for byte`, (t) => {
    globalThis.katex = withKatex ? katex : undefined;
    t.after(() => { delete globalThis.katex; });
    for (const [name, notes] of corpus()) {
      const blocks = doc.build(notes);
      const saved = doc.assemble(notes, editorParts(blocks));
      const kept = preambleAndTail(notes);
      if (kept) {
        const [pre, tail] = preambleAndTail(saved);
        assert.equal(withoutSoutDef(pre), kept[0], name);
        assert.equal(tail, kept[1], name);
      }
      for (const block of blocks) if (!block.editable) assert.ok(saved.includes(block.src), `${name}: ${block.src}`);
      const rebuilt = doc.build(withoutSoutDef(saved));
      assert.deepEqual(rebuilt.map((b) => doc.canon(b.src)), blocks.map((b) => doc.canon(b.src)), name);
      // Whatever the body, the preamble and tail stay.
      for (const body of ['', '\\end{document}', '\\begin{document}\\begin{document}', '$', '}}}']) {
        const other = doc.assemble(notes, [body]);
        if (kept) assert.ok(other.startsWith(kept[0]) && other.endsWith(kept[1]), `${name} with ${body}`);
      }
    }
  });
}

test('the strike-through definition goes in only where the notes lack one', () => {
  const english = readFileSync(join(FIXTURES, 'english.tex'), 'utf8');
  const physics = readFileSync(join(FIXTURES, 'physics.tex'), 'utf8');
  assert.ok(doc.assemble(english, editorParts(doc.build(english))).includes(doc.SOUT_DEF));
  assert.ok(!doc.assemble(physics, editorParts(doc.build(physics))).includes(doc.SOUT_DEF));
});
