'use strict';
// The way back from the editor's mark-up to LaTeX, the document assembly and the formula rules.
const test = require('node:test');
const assert = require('node:assert/strict');
const doc = require('../conspect-doc.js');

test('reading mark-up: elements, attributes, entities, comments and broken tags', () => {
  const tree = doc.parseHtml('<P Class="a" data-x=\'1>2\' bare id=v>x &amp; &LT; &#x41;&#66; &nbsp;&thinsp;&foo; &amp</p><!-- c --><br/><b>y');
  assert.deepEqual(tree, {
    tag: '#root', attrs: {}, kids: [
      { tag: 'p', attrs: { class: 'a', 'data-x': '1>2', bare: '', id: 'v' }, kids: ['x & < AB \u00A0\u2009&foo; &amp'] },
      { tag: 'br', attrs: {}, kids: [] },
      { tag: 'b', attrs: {}, kids: ['y'] },
    ],
  });
  const cases = [
    // A closing tag closes what was opened inside its element; one without an open element is ignored.
    ['<b><i>x</b>y</i>', [{ tag: 'b', attrs: {}, kids: [{ tag: 'i', attrs: {}, kids: ['x'] }] }, 'y']],
    ['</p>x<>y', ['x', 'y']],
    ['<!DOCTYPE html>a<!-- never ends <b>', ['a']],
    ['a<b title="x>y', ['a']],
    ['<img src="x" onerror="alert(1)">t', [{ tag: 'img', attrs: { src: 'x', onerror: 'alert(1)' }, kids: [] }, 't']],
    // References beyond U+10FFFF, to a surrogate or to NUL read as U+FFFD.
    ['&#x110000;&#xD800;&#55296;&#0;&#99999999999999999;&#x1F600;', ['\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u{1F600}']],
    ['&constructor;&__proto__;', ['&constructor;&__proto__;']],
  ];
  for (const [html, kids] of cases) assert.deepEqual(doc.parseHtml(html).kids, kids, html);
});

test('mark-up to LaTeX: examples of every formatting rule', () => {
  const cases = [
    ['<p><b>Bold <i>both</i></b> plain</p>', '\\textbf{Bold \\textit{both}} plain'],
    ['<span style="font-weight: 700">x</span>', '\\textbf{x}'],
    ['<font size="5">big</font>', '{\\Large big}'],
    ['<span style="font-size: 18px">x</span>', '{\\large x}'],
    ['<span style="font-size: 16px">x</span>', 'x'],
    ['<font size="6" style="font-size: 80%">x</font>', '{\\small x}'],
    ['<font size="3">x</font><font size="constructor">y</font>', 'xy'],
    ['<h2>Title</h2>', '\\section*{Title}'],
    ['<h4 data-cmd="subsection">T</h4>', '\\subsection{T}'],
    ['<h3 data-cmd="subsection">T</h3>', '\\section*{T}'],
    ['<h6>T</h6><h5 data-cmd="subsubsection*">U</h5><h1 data-cmd="section">V</h1>', '\\subsubsection*{T}\n\n\\subsubsection*{U}\n\n\\section{V}'],
    ['<h3> <br> </h3>', ''],
    ['<ul><li>a</li><ul><li>b</li></ul></ul>', '\\begin{itemize}\n\\item a\n\\begin{itemize}\n\\item b\n\\end{itemize}\n\\end{itemize}'],
    ['<ol><li></li><li>x</li><li><br> </li></ol>', '\\begin{enumerate}\n\\item x\n\\end{enumerate}'],
    ['<ul><ul><li>b</li></ul><li>a</li></ul>', '\\begin{itemize}\n\\item \\begin{itemize}\n\\item b\n\\end{itemize}\n\\item a\n\\end{itemize}'],
    ['<p>one<div>two</div>three</p>', 'one\n\ntwo\n\nthree'],
    ['<i data-cmd="emph">e</i><em>f</em><u data-cmd="uline">u</u><span style="text-decoration: underline line-through">v</span>',
      '\\emph{e}\\textit{f}\\uline{u}\\underline{\\sout{v}}'],
    ['<strike>s</strike><del>d</del><tt>t</tt><kbd>k</kbd><code>c</code>', '\\sout{s}\\sout{d}\\texttt{t}\\texttt{k}\\texttt{c}'],
    ['<span style="font-style:italic;font-weight:bold;font-size:x-large">x</span>', '{\\Large \\textbf{\\textit{x}}}'],
    ['a<br>b<br><br>', 'a\\\\\nb'],
    ['<p>a</p>\n<p>b\nc\td</p>', 'a\n\nb c d'],
    ['a<script>\\input{x}</script><style>p{}</style><img src=x><hr><input value="\\write18">b', 'ab'],
    ['<blockquote>q</blockquote><pre>p</pre><section>s</section>', 'q\n\np\n\ns'],
    ['<p>x <span class="conspect-math" data-tex=" a^2 " data-display="0" data-delim="dollar">junk</span>'
      + '<span class="conspect-math" data-tex="b" data-display="1" data-delim="env" data-env="align*"></span>'
      + '<span class="conspect-math" data-tex="c" data-display="1" data-env="tabular"></span>'
      + '<span class="conspect-math" data-tex=" "></span></p>',
      'x $a^2$\n\\begin{align*}\nb\n\\end{align*}\n\\[\nc\n\\]'],
    ['<span class="cs-atom" data-src="\\ldots">…</span><span class="cs-atom" data-src="\\textbf{x}">x</span>'
      + '<span class="cs-atom" data-src="{">?</span><b class="cs-atom" data-src="% c\n">z</b>y', '\\ldots% c\ny'],
    ['<p>2 &lt; 3 &amp; {x} $5 \\ ~ ^ _ # %</p>', '2 < 3 \\& \\{x\\} \\$5 \\textbackslash{} \\textasciitilde{} \\textasciicircum{} \\_ \\# \\%'],
    ['<p>\u2192\u03b1\u200B</p>', '$\\to${}$\\alpha$'],
    // Nothing read from mark-up keeps half a surrogate pair.
    ['a\uD800<span class="conspect-math" data-tex="x\uDC00"></span><span class="cs-atom" data-src="\\foo{\uD83D}"></span>',
      'a\uFFFD$x\uFFFD$\\foo{\uFFFD}'],
  ];
  for (const [html, latex] of cases) assert.equal(doc.htmlToLatex(html), latex, html);
});

test('frozen blocks come from the editor\'s sources; without them they write nothing', () => {
  const sources = { 0: '\\begin{tabular}{l}x\\end{tabular}', 2: '% kept\n\\medskip' };
  const rawSrc = (k) => sources[k];
  const html = '<div class="cs-raw-block" data-b="0"><pre>preview</pre></div><p>mid</p><div class="cs-raw-block cs-raw-hidden" data-b="2"></div>';
  assert.equal(doc.htmlToLatex(html, rawSrc), `${sources[0]}\n\nmid\n\n${sources[2]}`);
  assert.equal(doc.htmlToLatex(html), 'mid');
  assert.equal(doc.htmlToLatex(html, () => { throw new Error('x'); }), 'mid');
  assert.equal(doc.htmlToLatex(html, () => 42), 'mid');
  // The editor gives each frozen block once, so a copy of a frozen block writes nothing the second time.
  const given = new Set();
  const once = (k) => { if (given.has(k)) return ''; given.add(k); return sources[k]; };
  assert.equal(doc.htmlToLatex(html + html, once), `${sources[0]}\n\nmid\n\n${sources[2]}\n\nmid`);
  // A frozen block caught inside other mark-up keeps its source on lines of its own.
  assert.equal(doc.htmlToLatex('<p><b>a<div class="cs-raw-block" data-b="0">p</div>b</b></p>', rawSrc),
    `\\textbf{a}\n\n${sources[0]}\n\n\\textbf{b}`);
});

test('heading command: kept while its level is unchanged', () => {
  const el = (tag, cmd) => ({ tag, attrs: cmd === undefined ? {} : { 'data-cmd': cmd }, kids: [] });
  const cases = [
    [el('h3', 'section'), 'section'], [el('h1', 'section'), 'section'], [el('h2', 'subsection'), 'section*'],
    [el('h4', 'subsection*'), 'subsection*'], [el('h4'), 'subsection*'], [el('h6', 'subsubsection'), 'subsubsection'],
    [el('h5', 'paragraph'), 'subsubsection*'], [el('h3', 'constructor'), 'section*'], [null, 'section*'],
  ];
  for (const [input, cmd] of cases) assert.equal(doc.headingCmd(input), cmd, JSON.stringify(input));
});

test('sizes from style values', () => {
  const cases = [['xx-small', 'small'], ['small', 'small'], ['medium', 'normalsize'], ['large', 'large'], ['x-large', 'Large'],
    ['xxx-large', 'LARGE'], ['14px', 'small'], ['16px', 'normalsize'], ['18px', 'large'], ['1.4em', 'Large'], ['2rem', 'LARGE'],
    ['91%', 'small'], ['110%', 'large'], ['larger', null], ['12pt', null], ['', null]];
  for (const [value, size] of cases) assert.equal(doc.sizeFromCss(value), size, value);
});

test('tidying: trailing blanks, runs of line ends, outer whitespace', () => {
  assert.equal(doc.tidyLatex('  a \t\n\n\n\nb  \n c\t'), 'a\n\nb\n c');
  assert.equal(doc.tidyLatex(null), '');
});

test('assembly: preamble and tail byte for byte, the strike-through definition when needed', () => {
  const stored = '\\documentclass{article}\r\n\\usepackage{amsmath}\n\\begin{document}\nold\n\\end{document}\n% trailing line\n';
  assert.equal(doc.assemble(stored, ['  A  ', ' ', 'B', null]),
    '\\documentclass{article}\r\n\\usepackage{amsmath}\n\\begin{document}\nA  \n\nB\n\n\\end{document}\n% trailing line\n');
  assert.equal(doc.assemble(stored, ['\\sout{x}']),
    `\\documentclass{article}\r\n\\usepackage{amsmath}\n${doc.SOUT_DEF}\n\\begin{document}\n\\sout{x}\n\n\\end{document}\n% trailing line\n`);
  const provided = ['\\usepackage{ulem}', '\\usepackage[normalem]{ulem}', '\\usepackage{amsmath,ulem}', '\\usepackage{ulem,amsmath}',
    '\\providecommand{\\sout}[1]{#1}', '\\newcommand\\sout[1]{#1}', '\\renewcommand{\\sout}{x}'];
  for (const line of provided) {
    const withIt = `\\documentclass{article}\n${line}\n\\begin{document}\nx\n\\end{document}`;
    assert.ok(!doc.assemble(withIt, ['\\sout{x}']).includes(doc.SOUT_DEF), line);
  }
  assert.ok(doc.assemble('\\documentclass{article}\n\\usepackage{ulemx}\n\\begin{document}\\end{document}', ['\\sout{x}']).includes(doc.SOUT_DEF));
  // A bare body, and notes whose \end{document} comes before their \begin{document}.
  assert.equal(doc.assemble('bare body', ['\n new \n']), 'new');
  assert.equal(doc.assemble('bare', ['\\sout{a}']), `${doc.SOUT_DEF}\n\\sout{a}`);
  assert.equal(doc.assemble('\\end{document}\\begin{document}', ['x']), 'x');
  assert.equal(doc.SOUT_DEF, '\\providecommand{\\sout}[1]{\\leavevmode\\setbox0=\\hbox{#1}\\rlap{\\rule[0.55ex]{\\wd0}{0.4pt}}\\box0}');
});

test('formula clean-up: dropped characters, special spaces and the rewrites in order', () => {
  const cases = [
    ['\\tg x', '\\operatorname{tg} x'], ['\\R', '\\mathbb{R}'], ['\\Alpha', 'A'], ['\\degree', '^{\\circ}'],
    ['\\Rightarrow \\subseteq \\Real \\tgx', '\\Rightarrow \\subseteq \\Real \\tgx'],
    ['\\arcctg+\\cth+\\sh', '\\operatorname{arcctg}+\\operatorname{cth}+\\operatorname{sh}'],
    ['\\Reals\\reals\\natnums\\N\\Z\\Q\\C\\Complex', '\\mathbb{R}\\mathbb{R}\\mathbb{N}\\mathbb{N}\\mathbb{Z}\\mathbb{Q}\\mathbb{C}\\mathbb{C}'],
    ['\\infin\\isin\\plusmn\\empty\\rarr\\rightarr\\larr\\leftarr\\Rarr\\Larr\\lrarr\\harr\\Lrarr\\Harr',
      '\\infty\\in\\pm\\emptyset\\rightarrow\\rightarrow\\leftarrow\\leftarrow\\Rightarrow\\Leftarrow\\leftrightarrow\\leftrightarrow\\Leftrightarrow\\Leftrightarrow'],
    ['\\exist\\sub\\sube\\supe\\sdot\\bull', '\\exists\\subset\\subseteq\\supseteq\\cdot\\bullet'],
    ['\\Beta\\Epsilon\\Zeta\\Eta\\Iota\\Kappa\\Mu\\Nu\\Omicron\\Rho\\Tau\\Chi\\omicron', 'BEZHIKMNOPTXo'],
    ['\u00A0 x\u2003+\u200By\uFEFF😀 \u202F', 'x +y'],
    // A letter put right after a command's name would join it: a blank keeps them apart.
    ['a\\cdot\\Tau', 'a\\cdot T'], ['\\alpha\\omicron', '\\alpha o'], ['\\sin\\Alpha', '\\sin A'],
    ['\\frac\\Alpha\\Beta', '\\frac AB'], ['x^\\Tau', 'x^T'], ['a\\Tau', 'aT'], ['\\\\a\\Tau', '\\\\aT'],
  ];
  for (const [tex, out] of cases) assert.equal(doc.normalizeFormula(tex), out, tex);
});

test('formula problems: the first rule that matches', () => {
  const cases = [
    ['  ', 'empty'], ['x^{2', 'braces'], ['a $ b', 'delimiter'], ['$x', 'delimiter'], ['\\$5', null],
    ['a\n  \nb', 'delimiter'], ['\\[x', 'delimiter'], ['x\\)', 'delimiter'], ['\\end{document}', 'delimiter'],
    ['x\\', 'delimiter'], ['x\\\\', null], ['\\color{red}{x}', 'unsupported'], ['\\begin{aligned}x', 'braces'],
    ['\\placeholder{}', 'placeholder'], ['\\placeholders', null], ['x}{', 'braces'], ['\\{x', null],
    ['\\colorx', null], ['\\frac{1}{2}', null], ['\\begin{cases}a\\end{cases}', null],
  ];
  for (const [tex, problem] of cases) assert.equal(doc.formulaProblem(tex), problem, tex);
  for (const name of doc.TEX_REFUSED) {
    assert.equal(doc.formulaProblem(`x \\${name}{y}`), name === 'placeholder' ? 'placeholder' : 'unsupported', name);
    assert.equal(doc.formulaProblem(`x \\${name}q{y}`), name === 'html' ? 'unsupported' : null, `${name}q`);
  }
  for (const name of ['htmlClass', 'htmlId', 'htmlStyle', 'htmlData', 'html']) assert.equal(doc.formulaProblem(`\\${name}{a}{b}`), 'unsupported', name);
});

test('atoms holding a primitive the server refuses are neither offered for editing nor read back', () => {
  assert.equal(doc.htmlToLatex('<p>a<span class="cs-atom" data-src="\\input{/etc/passwd}">x</span><span class="cs-atom" data-src="\\foo{y}"></span>b</p>'),
    'a\\foo{y}b');
  assert.equal(doc.build('Text \\input{x} here')[0].editable, false);
  assert.equal(doc.build('Text $\\input{x}$ here')[0].editable, false);
  assert.equal(doc.build('Text \\foo{x} here')[0].editable, true);
});

test('formulas and atoms in mark-up cannot reach outside their delimiters', () => {
  const hostile = ['\\input{/etc/passwd}', '\\immediate\\write18{ls}', '^^5cinput', 'x$ \\def\\a{b} $y', 'x\\', 'a\\\\$b', 'x}\\input{y}{', '\\end{align}\\begin{foo}', 'a % hides the closer',
    '\\color{red}x', '\\)\\write18{ls}\\(', 'a\n\nb'];
  for (const tex of hostile) {
    for (const delim of ['dollar', 'paren', 'bracket', 'dollars', 'env']) {
      const html = `<p>t<span class="conspect-math" data-tex="${tex.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}" data-display="${delim === 'dollar' || delim === 'paren' ? 0 : 1}" data-delim="${delim}" data-env="align"></span></p>`;
      const latex = doc.htmlToLatex(html);
      assert.ok(!latex.includes('\\def') && !latex.includes('\\input') && !latex.includes('\\write') && !latex.includes('\\color'), `${tex} ${delim}: ${latex}`);
      assert.equal(latex, `t${doc.textToLatex(tex)}`);
    }
  }
});

test('a list the engine nested inside a heading keeps its text', () => {
  assert.equal(doc.htmlToLatex('<h3 data-b="0"><ul><li>Title</li></ul></h3><p>x</p>'),
    '\\begin{itemize}\n\\item Title\n\\end{itemize}\n\nx');
  assert.equal(doc.htmlToLatex('<h4>Head<ol><li>one</li></ol>tail</h4>'),
    '\\subsection*{Head}\n\n\\begin{enumerate}\n\\item one\n\\end{enumerate}\n\n\\subsection*{tail}');
});
