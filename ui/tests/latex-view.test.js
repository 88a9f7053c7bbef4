'use strict';
// Report texts with typeset formulas and the read-only lesson-notes view: what is typeset, what is
// escaped, and that nothing a report or a formula holds becomes live mark-up.
const test = require('node:test');
const assert = require('node:assert/strict');
const katex = require('katex');
const L = require('../latex-view.js');

function withKatex(fn) {
  globalThis.katex = katex;
  try {
    return fn();
  } finally {
    delete globalThis.katex;
  }
}

// The formula elements of some HTML: [data-tex, data-display, inner].
function formulas(html) {
  return [...html.matchAll(/<span class="conspect-math" contenteditable="false"(?: spellcheck="false")? data-tex="([^"]*)" data-display="([01])">/g)]
    .map((m) => [m[1], m[2]]);
}
// The HTML with every formula element's inside left out: what remains is the view's own text.
function outside(html) {
  let out = '';
  let i = 0;
  for (;;) {
    const start = html.indexOf('<span class="conspect-math"', i);
    if (start < 0) return out + html.slice(i);
    out += html.slice(i, start) + '[F]';
    let depth = 0;
    const re = /<span\b|<\/span>/g;
    re.lastIndex = start;
    let m;
    while ((m = re.exec(html))) {
      depth += m[0] === '</span>' ? -1 : 1;
      if (depth === 0) break;
    }
    i = re.lastIndex;
  }
}

test('rich text: delimiters, escapes and line breaks', () => withKatex(() => {
  const cases = [
    ['Area is $\\pi r^2$.', 'Area is [F].', [['\\pi r^2', '0']]],
    ['Cost: 5\\% and \\$3', 'Cost: 5% and $3', []],
    ['a\nb', 'a<br>b', []],
    ['\\[ x^2 \\] and $$y$$ and \\(z\\)', '[F] and [F] and [F]', [['x^2', '1'], ['y', '1'], ['z', '0']]],
    ['$a\\$b$ costs', '[F] costs', [['a\\$b', '0']]],
    ['$$ alone', '$$ alone', []],
    ['one $ and two', 'one $ and two', []],
    ['$x\ny$', '[F]', [['x\ny', '0']]],
    ['\\\\[2pt] is not a formula', '\\\\[2pt] is not a formula', []],
    ['x = 2 + 3', 'x = 2 + 3', []],
    ['', '', []],
  ];
  for (const [text, shown, found] of cases) {
    const html = L.renderRichText(text);
    assert.equal(outside(html), shown, JSON.stringify(text));
    assert.deepEqual(formulas(html), found, JSON.stringify(text));
  }
  assert.equal(L.renderRichText(null), '');
}));

test('rich text: hostile text outside formulas is escaped', () => withKatex(() => {
  const html = L.renderRichText('<img src=x onerror=alert(1)> </script><script>alert(2)</script> "q" & \'s\' `b`');
  assert.equal(html, '&lt;img src=x onerror=alert(1)&gt; &lt;/script&gt;&lt;script&gt;alert(2)&lt;/script&gt; &quot;q&quot; &amp; \'s\' `b`');
}));

test('formulas: data-tex is escaped, trust is off, errors are shown by KaTeX', () => withKatex(() => {
  const html = L.renderRichText('$a"b`c<d>&e$');
  assert.deepEqual(formulas(html), [['a&quot;b&#96;c&lt;d&gt;&amp;e', '0']]);
  for (const tex of ['\\href{javascript:alert(1)}{x}', '\\url{javascript:alert(1)}', '\\htmlClass{evil}{x}',
    '\\htmlId{evil}{x}', '\\htmlStyle{background:url(x)}{x}', '\\htmlData{foo=bar}{x}', '\\includegraphics{x.png}']) {
    const out = L.renderRichText(`$${tex}$`);
    // The source stays readable as text (data-tex, the MathML annotation); nothing else may carry it.
    const inner = out.replace(/data-tex="[^"]*"/, '').replace(/<annotation[^>]*>[^<]*<\/annotation>/g, '');
    assert.doesNotMatch(inner, /<a\b|href=|<img|class="evil"|id="evil"|data-foo|url\(x\)/, tex);
    assert.equal(formulas(out).length, 1, tex);
  }
  const broken = L.renderRichText('$\\frac{1}{$');
  assert.equal(formulas(broken).length, 1);
  assert.match(broken, /class="katex/);
}));

test('without KaTeX a formula shows its source as text inside the formula element', () => {
  assert.equal(globalThis.katex, undefined);
  assert.equal(L.renderRichText('$x<y$'),
    '<span class="conspect-math" contenteditable="false" data-tex="x&lt;y" data-display="0">$x&lt;y$</span>');
});

test('document body', () => {
  const cases = [
    ['\\documentclass{a}\\begin{document}\n body \n\\end{document} tail', 'body'],
    ['  bare body  ', 'bare body'],
    ['\\begin{document} no end', '\\begin{document} no end'],
    ['x\\begin{document}A\\end{document}B\\end{document}', 'A'],
  ];
  for (const [latex, body] of cases) assert.equal(L.extractDocumentBody(latex), body, latex);
});

test('notes view: structures of the server\'s notes', () => withKatex(() => {
  const view = (latex) => outside(L.conspectToHtml(latex));
  const cases = [
    ['to \\textbf{common} form', '<p>to <strong>common</strong> form</p>'],
    ['\\textbf{a} \\textit{b}', '<p><strong>a</strong> <em>b</em></p>'],
    ['x\n% hidden line\n50\\%', '<p>x<br>50%</p>'],
    ['\\section{Intro}Text', '<h3>Intro</h3><p>Text</p>'],
    ['\\subsection*{Sub} t', '<h4>Sub</h4><p> t</p>'],
    ['\\section{A \\textbf{b}}', '<h3>A \\textbf{b}</h3>'],
    ['one\n\ntwo', '<p>one</p><p>two</p>'],
    ['\\begin{itemize}\\item a\n\nb \\item c\\end{itemize}after',
      '<ul><li> a<br>b </li><li> c</li></ul><p>after</p>'],
    ['\\begin{enumerate}\\item x\\end{enumerate}', '<ol><li> x</li></ol>'],
    ['{\\large big} {\\small s}', '<p><span class="cs-size-large">big</span> <span class="cs-size-small">s</span></p>'],
    ['\\texttt{<b>&}', '<p><code>&lt;b&gt;&amp;</code></p>'],
    ['\\underline{u}\\uline{v}\\sout{w}\\emph{e}', '<p><u>u</u><u>v</u><s>w</s><em>e</em></p>'],
    ['\\textbf{a \\textit{b}}', '<p><strong>a <em>b</em></strong></p>'],
    ['\\subsubsection{S}', '<p>\\subsubsection{S}</p>'],
    ['\\begin{align*}a\\\\b\\end{align*}', '<p>\\begin{align*}a<br>b\\end{align*}</p>'],
    ['\\begin{tabular}{ll}a & b\\end{tabular}', '<p>\\begin{tabular}{ll}a &amp; b\\end{tabular}</p>'],
    ['\\maketitle\\title{T}\\author {A}\\noindent Hi~there\\quad x\\,y', '<p> Hi\u00a0there  x\u2009y</p>'],
    ['\\textbf no brace', '<p>\\textbf no brace</p>'],
    ['\\[ \\begin{matrix}a\\\\b\\end{matrix} \\]', '<p>[F]</p>'],
    ['<img src=x onerror=alert(1)> "q"', '<p>&lt;img src=x onerror=alert(1)&gt; &quot;q&quot;</p>'],
    ['', ''],
  ];
  for (const [latex, html] of cases) assert.equal(view(latex), html, latex);
  const matrix = L.conspectToHtml('\\[ \\begin{matrix}a\\\\b\\end{matrix} \\]');
  assert.deepEqual(formulas(matrix), [['\\begin{matrix}a\\\\b\\end{matrix}', '1']]);
  assert.match(matrix, /spellcheck="false"/);
}));

test('a few hundred formulas render in one pass', () => withKatex(() => {
  const body = Array.from({ length: 300 }, (_, i) => `Step ${i}: $\\frac{${i}}{x+1} = \\sqrt{${i}}$`).join('\n\n');
  const started = process.hrtime.bigint();
  const html = L.conspectToHtml(`\\begin{document}${body}\\end{document}`);
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(formulas(html).length, 300);
  console.log(`notes with 300 formulas: ${ms.toFixed(1)} ms`);
}));

// Server texts shaped to be costly: unclosed openers the view used to search to the end for again and
// again, and nesting it used to follow by recursion. Each must paint, whole; the times are printed by
// bench/ui/latex_view_bench.js.
test('costly shapes up to the notes limit: no throw, everything present', () => withKatex(() => {
  const notes = (body) => `\\begin{document}\n${body}\n\\end{document}`;
  const cases = [
    ['unclosed \\textbf{ x16400 (131 KB)', notes('\\textbf{'.repeat(16400)), (h) => h.split('\\textbf{').length - 1 === 16400],
    ['unclosed \\textbf{ up to 400000 characters', notes('\\textbf{'.repeat(49990)), (h) => h.includes('\\textbf{\\textbf{')],
    ['\\textbf{ nested 5000 deep', notes(`${'\\textbf{'.repeat(5000)}deep${'}'.repeat(5000)}`),
      (h) => h.split('<strong>').length - 1 === 5000 && h.includes('<strong>deep</strong>')],
    ['{\\large  nested 20000 deep', notes(`${'{\\large '.repeat(20000)}big${'}'.repeat(20000)}`),
      (h) => h.split('<span class="cs-size-large">').length - 1 === 20000 && h.includes('>big</span>')],
    ['unclosed \\section{ and \\label{ x20000', notes('\\section{\\label{'.repeat(20000)), (h) => h.includes('\\section{')],
    ['unclosed \\[ x200000', notes('\\['.repeat(200000)), (h) => h.includes('\\[\\[')],
    ['unclosed \\( x200000', notes('\\('.repeat(200000)), (h) => h.includes('\\(\\(')],
    ['unmatched $ before 400000 characters', notes(`$${' a'.repeat(199990)}`), (h) => h.startsWith('<p>$ a a')],
  ];
  for (const [name, latex, ok] of cases) {
    assert.ok(latex.length <= 400060, name);
    const html = L.conspectToHtml(latex);
    assert.ok(ok(html), name);
    const rich = L.renderRichText(latex);
    assert.ok(rich.length >= latex.length, name);
  }
  // Rich text with unclosed openers keeps every character, and a closed formula among them is found.
  const rich = L.renderRichText(`${'\\['.repeat(100000)} $x$ ${'\\('.repeat(100000)}`);
  assert.equal(JSON.stringify(formulas(rich)), '[["x","0"]]');
  assert.equal(outside(rich).length, 400000 + 5);
}));

test('a view that cannot be drawn shows its text plainly', () => {
  const fake = () => {
    const classes = new Set();
    return {
      classList: { add: (...c) => c.forEach((x) => classes.add(x)), remove: (c) => classes.delete(c), has: (c) => classes.has(c) },
      set innerHTML(v) { throw new RangeError('Maximum call stack size exceeded'); },
      textContent: '',
    };
  };
  const rich = fake();
  L.setRichText(rich, 'a <b> $x$\nb');
  assert.equal(rich.textContent, 'a <b> $x$\nb');
  assert.ok(rich.classList.has('math-plain') && rich.classList.has('math-rich'));
  const view = fake();
  L.renderConspect(view, '\\documentclass{article}\\begin{document}\n\\section{A} <i>\n\\end{document}');
  assert.equal(view.textContent, '\\section{A} <i>');
  assert.ok(view.classList.has('math-plain') && view.classList.has('conspect-view'));
});
