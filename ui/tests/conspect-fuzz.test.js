'use strict';
// Random and hostile input for every public function of the lesson-notes modules: nothing throws,
// nothing the editor could not represent is lost, typed text cannot break the notes and mark-up can
// only write the safe command set. Costly shapes run to the end (every pass is linear by
// construction; their times are printed by bench/ui/conspect_bench.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const doc = require('../conspect-doc.js');
const checker = require('../conspect-check.js');
const katex = require('katex');

// A small seeded generator, so that a failure can be replayed.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (list) => list[next.int(list.length)];
  return next;
}

const LATEX_PIECES = ['$', '$$', '\\[', '\\]', '\\(', '\\)', '{', '}', '\\begin{itemize}', '\\end{itemize}', '\\begin{enumerate}',
  '\\end{enumerate}', '\\begin{align*}', '\\end{align*}', '\\begin{tabular}{ll}', '\\end{tabular}', '\\begin {x', '\\end{x}',
  '\\item ', '\\item[', '[', ']', '\\\\', '\\\\[2mm]', '\\\\*', '%', '% c\n', '\n', '\n\n', '\n \t\n', '\\textbf{', '\\emph{',
  '\\sout{', '{\\large ', '{\\normalsize ', '\\section{', '\\section*{', '\\subsection[', '~', '\\', '\\,', '\\%', '\\$', '\\{',
  '&', '#', '^', '_', 'word ', 'слово ', '\u{1F600}', '\uD800', '\uDC00', '\u00A0', '\u200B', '→', 'α', 'Υ', '\\input{x}',
  '\\write18', '^^', '\\verb|', '```', '\\begin{verbatim}', '\\end{verbatim}', '\\ldots', '\\medskip', '\\textsc{a}',
  '\\foo[', '\\foo{', '\\textbackslash{}', '\\begin{document}', '\\end{document}', '\\documentclass{article}', ' ', 'x'];

function randomLatex(rnd, size) {
  let out = '';
  const n = rnd.int(size);
  for (let k = 0; k < n; k++) out += rnd.pick(LATEX_PIECES);
  return out;
}

const HTML_PIECES = ['<p>', '</p>', '<div>', '</div>', '<b>', '</b>', '<i data-cmd="emph">', '</i>', '<u>', '</u>', '<s>', '<code>',
  '<font size="6">', '<font size="9">', '</font>', '<span style="font-weight:700;font-size:30px">', '</span>', '<ul>', '</ul>',
  '<ol>', '</ol>', '<li>', '</li>', '<h2>', '</h2>', '<h4 data-cmd="section">', '</h4>', '<br>', '<br/>', '<script>', '</script>',
  '<style>', '</style>', '<img src=x onerror="alert(1)">', '<a title=\'a>b\' href="x">', '</a>', '<!--', '-->', '<!-- c -->',
  '&amp;', '&lt;', '&#x110000;', '&#xD800;', '&#55296;', '&#0;', '&#1114111;', '&nbsp;', '&bogus;', '&', '<', '>', '"', "'",
  '<>', '</>', '<!DOCTYPE html>', '<p class="cs-raw-block" data-b="0">', '<table>', '</table>', '<pre>', '</pre>',
  '<span class="conspect-math" data-tex="x^2" data-display="0">', '<span class="conspect-math" data-tex="a$\\def\\b{c}$" data-display="0">',
  '<span class="conspect-math" data-tex="\\input{x}" data-display="1" data-delim="env" data-env="align">',
  '<span class="conspect-math" data-tex="\\color{red}x" data-display="0">', '<span class="conspect-math" data-tex="x\\" data-display="0">',
  '<span class="cs-atom" data-src="\\input{x}">', '<b class="cs-atom" data-src="\\immediate\\write18{x}">',
  '\\input{x}', '\\write18{ls}', '$x$', '{', '}', '%', '~', '^^', '```', 'text ', 'текст ', '\u{1F600}', '\uD800', '\n', '\t'];

function randomHtml(rnd, size) {
  let out = '';
  const n = rnd.int(size);
  for (let k = 0; k < n; k++) out += rnd.pick(HTML_PIECES);
  return out;
}

// Commands the writer may produce outside formulas, and escapes of single characters.
const SAFE = new Set(['textbf', 'textit', 'emph', 'underline', 'uline', 'sout', 'texttt', 'section', 'subsection', 'subsubsection',
  'begin', 'end', 'item', 'small', 'normalsize', 'large', 'Large', 'LARGE', 'textbackslash', 'textasciitilde', 'textasciicircum']);
const MATH_ENVS = ['equation', 'equation*', 'align', 'align*', 'gather', 'gather*', 'multline', 'multline*', 'eqnarray', 'eqnarray*',
  'displaymath', 'flalign', 'flalign*', 'alignat', 'alignat*'];

// Walks written LaTeX: every command outside formulas is safe, every formula stays inside its
// delimiters and holds nothing refused. Returns a complaint or null.
function unsafe(latex) {
  let i = 0;
  const formula = (tex) => {
    const problem = doc.formulaProblem(tex);
    if (problem === 'unsupported' || problem === 'delimiter' || checker.forbiddenAt(tex) >= 0) return `formula ${tex}`;
    return null;
  };
  while (i < latex.length) {
    const c = latex[i];
    if (c === '$') {
      const close = latex[i + 1] === '$' ? '$$' : '$';
      let k = i + close.length;
      while (k < latex.length && !latex.startsWith(close, k)) k += latex[k] === '\\' ? 2 : 1;
      if (k >= latex.length) return `unclosed ${close} at ${i}`;
      const bad = formula(latex.slice(i + close.length, k));
      if (bad) return bad;
      i = k + close.length;
      continue;
    }
    if (c === '%') return `comment sign at ${i}`;
    if (c !== '\\') { i++; continue; }
    const m = /^\\([A-Za-z]+\*?|[\s\S])/.exec(latex.slice(i, i + 40));
    const name = m[1];
    if (name === '[' || name === '(') {
      const close = name === '[' ? '\\]' : '\\)';
      const k = latex.indexOf(close, i + 2);
      if (k < 0) return `unclosed ${name}`;
      const bad = formula(latex.slice(i + 2, k));
      if (bad) return bad;
      i = k + 2;
      continue;
    }
    if (name === 'begin') {
      const env = /^\\begin\{([^}]*)\}/.exec(latex.slice(i, i + 80));
      if (env && MATH_ENVS.includes(env[1])) {
        const end = `\\end{${env[1]}}`;
        const k = latex.indexOf(end, i);
        if (k < 0) return `unclosed ${env[1]}`;
        const bad = formula(latex.slice(i + env[0].length, k));
        if (bad) return bad;
        i = k + end.length;
        continue;
      }
      if (!env || !['itemize', 'enumerate'].includes(env[1])) return `environment ${latex.slice(i, i + 30)}`;
    }
    if (name === 'end') {
      const env = /^\\end\{(itemize|enumerate)\}/.exec(latex.slice(i, i + 20));
      if (!env) return `environment end ${latex.slice(i, i + 30)}`;
    }
    if (/^[A-Za-z]/.test(name) && !SAFE.has(name.replace(/\*$/, ''))) return `command \\${name}`;
    if (!/^[A-Za-z]/.test(name) && !'\\{}$&#_%'.includes(name)) return `escape \\${name}`;
    i += 1 + name.length;
  }
  return null;
}

function nonBlank(text) {
  return text.replace(/\s+/g, '');
}

test('random LaTeX-like notes: no throw, blocks lose nothing, editable blocks read back as their source', () => {
  const rnd = random(20260101);
  for (let round = 0; round < 1500; round++) {
    const body = randomLatex(rnd, 40);
    const notes = rnd() < 0.5 ? body : `\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}\n`;
    const blocks = doc.build(notes);
    // Every character that is not whitespace belongs to a block, in order.
    assert.equal(blocks.map((b) => nonBlank(b.src)).join(''), nonBlank(doc.extractBody(notes)), JSON.stringify(notes));
    for (const block of blocks) {
      if (!block.editable) continue;
      assert.equal(doc.canon(doc.htmlToLatex(block.html)), doc.canon(block.src), JSON.stringify(block.src));
    }
    for (const block of doc.splitBlocks(body)) {
      if (block.kind !== 'par') continue;
      let nodes = null;
      try {
        nodes = doc.parseInline(block.src);
      } catch (e) {
        assert.ok(e instanceof doc.ParseError, `${e} for ${JSON.stringify(block.src)}`);
        // A failed parse freezes its block.
        assert.ok(!doc.build(block.src).some((b) => b.editable && b.src === block.src));
      }
      if (nodes) {
        doc.nodesToLatex(nodes);
        doc.nodesToLatex(nodes, { heading: true, depth: 7 });
        doc.nodesToHtml(nodes);
      }
    }
    const saved = doc.assemble(notes, blocks.map((b) => (b.editable ? doc.htmlToLatex(b.html) : b.src)));
    const fault = checker.check(saved, notes);
    if (fault) assert.ok(fault.line >= 1 && fault.line <= saved.split('\n').length, JSON.stringify(fault));
    checker.scan(body);
    checker.formulas(body);
    checker.check(body, notes, { parseMath: () => { throw new Error('no'); } });
  }
});

test('notes the checker accepts are still accepted after a save through the editor', () => {
  const rnd = random(314);
  const parseMath = (tex, display) => katex.renderToString(tex, { displayMode: display, throwOnError: true });
  let accepted = 0;
  for (let round = 0; round < 4000; round++) {
    const notes = `\\documentclass{article}\n\\begin{document}\n${randomLatex(rnd, 25)}\n\\end{document}\n`;
    // The verdict on the notes alone: against empty stored notes every fault is the edit's.
    if (checker.check(notes, '\\documentclass{article}\n\\begin{document}\n\\end{document}\n', { parseMath })) continue;
    accepted++;
    const blocks = doc.build(notes);
    const saved = doc.assemble(notes, blocks.map((b) => (b.editable ? doc.htmlToLatex(b.html) : b.src)));
    assert.equal(checker.check(saved, notes, { parseMath }), null, JSON.stringify(notes));
  }
  assert.ok(accepted > 200, `only ${accepted} accepted notes`);
});

test('hostile mark-up: no throw, and only the safe command set in the result', () => {
  const rnd = random(7);
  const sources = ['\\begin{tabular}{l}\\input{x}\\end{tabular}'];
  for (let round = 0; round < 3000; round++) {
    const html = randomHtml(rnd, 60);
    doc.parseHtml(html);
    doc.inlineNodes(doc.parseHtml(html).kids);
    const latex = doc.htmlToLatex(html);
    const complaint = unsafe(latex);
    assert.equal(complaint, null, `${complaint} in ${JSON.stringify(latex)} from ${JSON.stringify(html)}`);
    // With the editor's sources, the frozen block is there verbatim and the rest is still safe.
    const withRaw = doc.htmlToLatex(html, (k) => sources[k]);
    assert.equal(unsafe(withRaw.split(sources[0]).join('')), null, JSON.stringify(withRaw));
    const before = '\\documentclass{article}\n\\begin{document}\nx\n\\end{document}';
    const saved = doc.assemble(before, [latex]);
    const fault = checker.check(saved, before);
    assert.ok(fault === null || !['forbidden', 'document'].includes(fault.code), `${JSON.stringify(fault)} for ${JSON.stringify(saved)}`);
  }
});

test('hostile mark-up: the named shapes', () => {
  const deep = (open, close, n) => open.repeat(n) + 'x' + close.repeat(n);
  const cases = [
    '<p>unclosed <b>bold <i>both',
    '<b><i>misnested</b></i><u><s>x</u></s>',
    '<a title="1 > 2" alt=\'>\'>q</a>',
    '<script>document.write("\\\\input{x}")</script><style>p{color:red}</style>y',
    '<img src=x onerror="alert(1)">&<img src=x onerror=alert(2)>',
    'a<!-- never closed <b>\\write18',
    '&#x110000;&#xD800;&#xDFFF;&#99999999999999999999;&#;&#x;&amp&lt;x&gt;&QUOT;&Nbsp;',
    deep('<b>', '</b>', 20000),
    deep('<ul><li>', '</li></ul>', 3000),
    deep('<div>', '', 20000),
    '<p' + ' a="'.repeat(5000),
    '<'.repeat(50000),
    '</b>'.repeat(50000) + 'x',
  ];
  for (const html of cases) {
    const latex = doc.htmlToLatex(html);
    assert.equal(unsafe(latex), null, `${latex.slice(0, 200)} from ${html.slice(0, 80)}`);
  }
  assert.equal(doc.htmlToLatex('<p>unclosed <b>bold <i>both'), 'unclosed \\textbf{bold \\textit{both}}');
  assert.equal(doc.htmlToLatex('<img src=x onerror="alert(1)">&amp;"quoted"'), '\\&"quoted"');
  assert.equal(doc.htmlToLatex(deep('<b>', '</b>', 20000)).replace(/\\textbf\{|\}/g, ''), 'x');
});

test('typed text cannot break the notes', () => {
  const rnd = random(99);
  const alphabet = ['\\', '{', '}', '$', '%', '&', '#', '_', '^', '~', '[', ']', '*', '\\input', '\\write18', 'input', 'write18',
    '\n', '\r\n', '\t', ' ', '`', '```', '\u{1F600}', '\u{1F1F7}\u{1F1FA}', '\uD83D', '\uDE00', 'a', 'я', '^^', '\\\\',
    '\\begin{document}', '\\end{itemize}', ...Object.keys(doc.TYPED_MATH), ...Object.keys(doc.GREEK_AS_LATIN)];
  const stored = '\\documentclass{article}\n\\usepackage{amsmath,amssymb}\n\\begin{document}\nold\n\\end{document}\n';
  const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  // The page's own formula check: KaTeX with errors thrown.
  const parseMath = (tex, display) => katex.renderToString(tex, { displayMode: display, throwOnError: true });
  for (let round = 0; round < 3000; round++) {
    let typed = '';
    const n = 1 + rnd.int(30);
    for (let k = 0; k < n; k++) typed += rnd.pick(alphabet);
    const latex = doc.htmlToLatex(`<p>${escape(typed)}</p><h3>${escape(typed)}</h3><ul><li>${escape(typed)}</li></ul>`);
    assert.equal(unsafe(latex), null, JSON.stringify(typed));
    const saved = doc.assemble(stored, [latex]);
    const fault = checker.check(saved, stored, { parseMath });
    // Three backticks at the start of a line are a fence to the server too.
    if (fault && fault.code === 'markdown') {
      assert.ok(/^```/.test(typed.replace(/^[\s\u200B]+/, '')) || /\n```/.test(saved), JSON.stringify(typed));
      continue;
    }
    assert.equal(fault, null, `${JSON.stringify(fault)} for ${JSON.stringify(typed)}: ${JSON.stringify(latex)}`);
    // And what was typed reads back as the same text.
    const again = doc.build(saved);
    assert.ok(again.every((b) => b.editable), JSON.stringify(typed));
  }
});

test('costly shapes run to the end', () => {
  const shapes = [
    '{'.repeat(5000) + '}'.repeat(5000),
    '{'.repeat(20000),
    '\\textbf{'.repeat(5000) + 'x' + '}'.repeat(5000),
    '{\\large '.repeat(3000) + 'x' + '}'.repeat(3000),
    '$ '.repeat(20000) + '$',
    'a $ '.repeat(20000),
    '\\begin{itemize}'.repeat(5000),
    '\\begin{itemize}\\item '.repeat(3000) + '\\end{itemize}'.repeat(3000),
    '\\begin{align}'.repeat(5000),
    '\\section{'.repeat(20000),
    '\\section[\n'.repeat(20000),
    '\\section [x] {\n'.repeat(20000),
    '$%$\\section{\n'.repeat(2000),
    '\\item['.repeat(10000),
    '\\foo['.repeat(20000),
    '\\foo[{]'.repeat(20000),
    '\\\\['.repeat(10000),
    '\\['.repeat(20000),
    '%'.repeat(100000),
    '```\n'.repeat(10000),
    '\\verb|{|'.repeat(10000),
    'x\\',
    ' '.repeat(200000) + 'x',
  ];
  for (const body of shapes) {
    const notes = `\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}`;
    const blocks = doc.build(notes);
    doc.htmlToLatex(blocks.map((b) => b.html).join(''), (k) => blocks[Number(k)].src);
    checker.check(notes, '', { parseMath: () => {} });
    checker.check(`${notes} `, notes, { parseMath: () => {} });
    checker.formulas(notes);
    doc.canon(notes);
    doc.tidyLatex(notes);
    doc.textToLatex(body);
    doc.normalizeFormula(body);
    doc.formulaProblem(body);
  }
});

test('every public function takes any value without throwing', () => {
  const values = [undefined, null, 0, 42, NaN, true, {}, [], [null], [{}], [{ t: 'list', items: [[null], 'x'] }],
    [{ t: 'size', size: 'constructor', kids: [{ t: 'text' }] }], [{ t: 'math' }], [{ t: 'atom' }], [{ t: '__proto__' }],
    { tag: 'h9', attrs: null }, { tag: 'ul' }, 'x', '\uD800', () => 'x', Symbol.iterator];
  const fns = ['build', 'splitBlocks', 'nodesToLatex', 'nodesToHtml', 'textToLatex', 'extractBody', 'canon', 'htmlToLatex',
    'parseHtml', 'inlineNodes', 'listFromHtml', 'headingCmd', 'sizeFromCss', 'tidyLatex', 'assemble', 'normalizeFormula',
    'formulaProblem'];
  for (const name of fns) {
    for (const a of values) {
      for (const b of [undefined, values[10], { heading: true, depth: -1 }, () => { throw new Error('x'); }]) {
        if (typeof a === 'symbol') continue;
        assert.doesNotThrow(() => doc[name](a, b), `${name}(${String(a)})`);
      }
    }
  }
  for (const a of values) {
    if (typeof a === 'symbol') continue;
    assert.doesNotThrow(() => checker.check(a, '', { parseMath: () => { throw new Error('x'); } }));
    assert.doesNotThrow(() => checker.scan(a));
    assert.doesNotThrow(() => checker.formulas(a));
  }
  // A deep node tree handed in from outside is cut at the nesting limit instead of running out of stack.
  let node = { t: 'text', v: 'x' };
  for (let k = 0; k < 100000; k++) node = { t: 'b', kids: [node] };
  assert.doesNotThrow(() => doc.nodesToLatex([node]));
  assert.doesNotThrow(() => doc.nodesToHtml([node]));
});
