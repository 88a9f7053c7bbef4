'use strict';
// The lesson-notes document model: blocks, nodes, the LaTeX writer, typed text and the editor blocks.
const test = require('node:test');
const assert = require('node:assert/strict');
const doc = require('../conspect-doc.js');

const text = (v) => ({ t: 'text', v });
const math = (tex, display, delim, env) => (env ? { t: 'math', tex, display, delim, env } : { t: 'math', tex, display, delim });
const strip = (nodes) => JSON.parse(JSON.stringify(nodes));

test('body: between the first \\begin{document} and the nearest \\end{document}, else the whole text', () => {
  const cases = [
    ['pre\\begin{document}\nA\n\\end{document}\ntail', '\nA\n'],
    ['\\begin{document}a\\end{document}b\\end{document}', 'a'],
    ['just a body', 'just a body'],
    ['\\begin{document} never ends', '\\begin{document} never ends'],
    [undefined, ''],
  ];
  for (const [input, body] of cases) assert.equal(doc.extractBody(input), body, String(input));
});

test('blocks: headings, lists, environments and paragraphs in document order', () => {
  const cases = [
    ['One\ntwo\n\nThree', [{ kind: 'par', src: 'One\ntwo' }, { kind: 'par', src: 'Three' }]],
    ['a\n \t\nb', [{ kind: 'par', src: 'a' }, { kind: 'par', src: 'b' }]],
    ['\\section*{Title} text', [{ kind: 'heading', src: '\\section*{Title}', cmd: 'section*', arg: 'Title' }, { kind: 'par', src: 'text' }]],
    ['Lead \\subsubsection{T}', [{ kind: 'par', src: 'Lead' }, { kind: 'heading', src: '\\subsubsection{T}', cmd: 'subsubsection', arg: 'T' }]],
    ['\\sectionmark{x}', [{ kind: 'par', src: '\\sectionmark{x}' }]],
    ['\\section[Short]{Long title} x\nnext', [{ kind: 'env', src: '\\section[Short]{Long title} x', env: 'section' }, { kind: 'par', src: 'next' }]],
    // A short-titled heading whose title runs over lines stays whole.
    ['\\section[Short]{Long\ntitle} x\nnext', [{ kind: 'env', src: '\\section[Short]{Long\ntitle} x', env: 'section' }, { kind: 'par', src: 'next' }]],
    ['\\subsection {Spaced\n title}\n\nnext', [{ kind: 'env', src: '\\subsection {Spaced\n title}', env: 'subsection' }, { kind: 'par', src: 'next' }]],
    ['\\section[Short]{never closed\n\nnext', [{ kind: 'env', src: '\\section[Short]{never closed', env: 'section' }, { kind: 'par', src: 'next' }]],
    ['a\\begin{itemize}\\item x\\end{itemize}b', [{ kind: 'par', src: 'a' }, { kind: 'list', src: '\\begin{itemize}\\item x\\end{itemize}', env: 'itemize' }, { kind: 'par', src: 'b' }]],
    ['\\begin{tabular}{l}a\\end{tabular}', [{ kind: 'env', src: '\\begin{tabular}{l}a\\end{tabular}', env: 'tabular' }]],
    ['\\begin{itemize}\\item x', [{ kind: 'env', src: '\\begin{itemize}\\item x', env: 'itemize' }]],
    // A math environment belongs to its paragraph, blank lines inside it included.
    ['a \\begin{align}x\n\ny\\end{align} b', [{ kind: 'par', src: 'a \\begin{align}x\n\ny\\end{align} b' }]],
    ['a \\[x\n\n\\] b', [{ kind: 'par', src: 'a \\[x\n\n\\] b' }]],
    // An unclosed { keeps blank lines from ending the paragraph until a brace closes it.
    ['{x\n\ny}\n\nz', [{ kind: 'par', src: '{x\n\ny}' }, { kind: 'par', src: 'z' }]],
    ['{x\n\n\\section{no}', [{ kind: 'par', src: '{x\n\n\\section{no}' }]],
    // A lone $ takes the rest of the body into its paragraph.
    ['a $ b\n\nc\n\n\\section{d}', [{ kind: 'par', src: 'a $ b\n\nc\n\n\\section{d}' }]],
    ['a $$x\n\ny$$ b', [{ kind: 'par', src: 'a $$x\n\ny$$ b' }]],
    ['% note {\n\nx', [{ kind: 'par', src: '% note {' }, { kind: 'par', src: 'x' }]],
    ['a \\{ \n\n b \\}', [{ kind: 'par', src: 'a \\{' }, { kind: 'par', src: 'b \\}' }]],
    ['  \n\n  ', []],
    // A heading's group may run over lines, past comments, and begin where a formula hid a comment sign.
    ['\\section{a\n% }\nb}c', [{ kind: 'heading', src: '\\section{a\n% }\nb}', cmd: 'section', arg: 'a\n% }\nb' }, { kind: 'par', src: 'c' }]],
    ['$%$\\section{x\n{}}\n\n\\section{y\n', [{ kind: 'par', src: '$%$' }, { kind: 'heading', src: '\\section{x\n{}}', cmd: 'section', arg: 'x\n{}' },
      { kind: 'env', src: '\\section{y', env: 'section' }]],
  ];
  for (const [body, blocks] of cases) assert.deepEqual(doc.splitBlocks(body), blocks, JSON.stringify(body));
});

test('inline nodes: text, formulas, formatting, sizes and atoms', () => {
  const cases = [
    ['Intro with $x^2$ and \\textbf{bold}.', [text('Intro with '), math('x^2', false, 'dollar'), text(' and '),
      { t: 'b', cmd: 'textbf', kids: [text('bold')] }, text('.')]],
    ['50\\% of a~b', [text('50% of a b')]],
    ['\\&\\#\\_\\$\\{\\}', [text('&#_${}')]],
    ['a\\\\b', [text('a'), { t: 'br' }, text('b')]],
    ['a\\\\[2mm]b', [text('a'), { t: 'atom', src: '\\\\[2mm]', show: '', vertical: true, block: false, comment: false }, text('b')]],
    ['\\\\*', [{ t: 'atom', src: '\\\\*', show: '', vertical: true, block: false, comment: false }]],
    ['\\( a \\)\\[b\\]$$c$$', [math('a', false, 'paren'), math('b', true, 'bracket'), math('c', true, 'dollars')]],
    ['\\begin{align*} x \\end{align*}', [math('x', true, 'env', 'align*')]],
    ['{\\large big}{\\Large\nx}', [{ t: 'size', size: 'large', kids: [text('big')] }, { t: 'size', size: 'Large', kids: [text('x')] }]],
    ['{\\huge x}', [{ t: 'atom', src: '{\\huge x}', show: ' x', vertical: false, block: false, comment: false }]],
    ['\\emph{a}\\uline{b}\\sout{c}\\texttt{d}\\underline{e}\\textit{f}', [
      { t: 'i', cmd: 'emph', kids: [text('a')] }, { t: 'u', cmd: 'uline', kids: [text('b')] }, { t: 's', cmd: 'sout', kids: [text('c')] },
      { t: 'code', cmd: 'texttt', kids: [text('d')] }, { t: 'u', cmd: 'underline', kids: [text('e')] }, { t: 'i', cmd: 'textit', kids: [text('f')] }]],
    ['\\textbackslash{}\\textasciitilde{}\\textasciicircum{}', [text('\\~^')]],
    ['\\textbackslash x', [{ t: 'atom', src: '\\textbackslash', show: '', vertical: false, block: false, comment: false }, text(' x')]],
    ['\\ldots\\quad\\medskip', [
      { t: 'atom', src: '\\ldots', show: '\u2026', vertical: false, block: false, comment: false },
      { t: 'atom', src: '\\quad', show: '\u2003', vertical: false, block: false, comment: false },
      { t: 'atom', src: '\\medskip', show: '', vertical: true, block: false, comment: false }]],
    ['\\textsc{Small \\textbf{Caps}}', [{ t: 'atom', src: '\\textsc{Small \\textbf{Caps}}', show: 'Small Caps', vertical: false, block: false, comment: false }]],
    ['\\makebox[2cm][l]{x}', [{ t: 'atom', src: '\\makebox[2cm][l]{x}', show: 'x', vertical: false, block: false, comment: false }]],
    ['\\vspace*{2mm}\\foo[x', [{ t: 'atom', src: '\\vspace*{2mm}', show: '', vertical: true, block: false, comment: false },
      { t: 'atom', src: '\\foo', show: '', vertical: false, block: false, comment: false }, text('[x')]],
    ['\\, \\;', [{ t: 'atom', src: '\\,', show: ' ', vertical: false, block: false, comment: false }, text(' '),
      { t: 'atom', src: '\\;', show: ' ', vertical: false, block: false, comment: false }]],
    ['a % note\nb', [text('a '), { t: 'atom', src: '% note\n', show: '', vertical: false, block: false, comment: true }, text('b')]],
    ['x^2_&#', ['x', '^', '2', '_', '&', '#'].map((c) => (c === 'x' || c === '2' ? text(c) : { t: 'atom', src: c, show: c, vertical: false, block: false, comment: false }))],
    ['\\begin{center}x\\end{center}', [{ t: 'atom', src: '\\begin{center}x\\end{center}', show: '', vertical: true, block: true, comment: false }]],
  ];
  for (const [src, nodes] of cases) assert.deepEqual(strip(doc.parseInline(src)), nodes, src);
});

test('inline nodes: every unreadable source throws ParseError', () => {
  const bad = ['a\\', 'a\\\\[2mm', '\\[x', '\\(x', '$x', '$$x$', '\\begin {', '\\begin{center}x', '\\end{center}',
    '\\textbf{x', '{\\large x', '{x', '\\foo{x', '}', '\\begin{itemize}\\item[a] x\\end{itemize}'];
  for (const src of bad) {
    const lists = src.includes('itemize');
    assert.throws(() => doc.parseInline(src, { lists }), doc.ParseError, src);
  }
  assert.ok(new doc.ParseError('x') instanceof Error);
});

test('lists: items, nesting, and the shapes that cannot be read', () => {
  const nodes = doc.parseInline('\\begin{enumerate}\n\\item a {\\item} $\\item$\n\\item b\\begin{itemize}\\item c\\end{itemize}\\end{enumerate}', { lists: true });
  assert.equal(nodes.length, 1);
  assert.equal(nodes[0].t, 'list');
  assert.equal(nodes[0].env, 'enumerate');
  assert.equal(nodes[0].items.length, 2);
  assert.equal(nodes[0].items[1][1].t, 'list');
  // Without lists a list is a block atom.
  assert.equal(doc.parseInline('\\begin{itemize}\\item x\\end{itemize}')[0].block, true);
  for (const src of ['\\begin{itemize}\\end{itemize}', '\\begin{itemize}x\\item a\\end{itemize}',
    '\\begin{itemize}\\item[a)] x\\end{itemize}', '\\begin{itemize}\\item $x\\end{itemize}',
    '\\begin{itemize}\\item \\begin{center}\\end{itemize}']) {
    assert.throws(() => doc.parseInline(src, { lists: true }), doc.ParseError, src);
  }
});

test('writing LaTeX: lifting, break tidying, formulas and lists', () => {
  const b = (...kids) => ({ t: 'b', cmd: 'textbf', kids });
  const cases = [
    [[b(text('a'), { t: 'br' }, text('b'))], {}, '\\textbf{a}\\\\\n\\textbf{b}'],
    [[{ t: 'br' }, text('a'), { t: 'br' }, { t: 'br' }, text(' ')], {}, 'a '],
    [[text('a'), math('x', true, 'bracket'), { t: 'br' }, text('b')], {}, 'a\n\\[\nx\n\\]\nb'],
    [[text('a'), { t: 'br' }, text(' [1]')], {}, 'a\\\\{}\n [1]'],
    [[text('a'), { t: 'br' }, text('*')], {}, 'a\\\\{}\n*'],
    [[text('a'), { t: 'br' }, math('x', true, 'dollars')], {}, 'a\\\\\n$$x$$\n'],
    [[math('x', true, 'env', 'align')], {}, '\n\\begin{align}\nx\n\\end{align}\n'],
    [[math('x', true)], {}, '\n\\[\nx\n\\]\n'],
    [[math('x', false, 'env', 'align')], {}, '$x$'],
    [[math('x', false, 'paren')], {}, '\\(x\\)'],
    [[math('  ', false, 'dollar')], {}, ''],
    [[math('a', false, 'dollar'), math('b', false, 'dollar')], {}, '$a${}$b$'],
    [[math('a', false, 'dollar'), { t: 'size', size: 'normalsize', kids: [math('b', false, 'dollar')] }], {}, '$a${}$b$'],
    [[math('a', false, 'dollar'), text('\u2192')], {}, '$a${}$\\to$'],
    [[text('\\$'), math('b', false, 'dollar')], {}, '\\textbackslash{}\\${}$b$'],
    // In a heading: breaks are blanks, vertical pieces and lists go, formulas are inline.
    [[text('A'), { t: 'br' }, text('B'), { t: 'atom', src: '\\medskip', vertical: true }, math('x', true, 'env', 'align')], { heading: true },
      'A B$\\begin{aligned}x\\end{aligned}$'],
    [[{ t: 'size', size: 'large', kids: [text('x')] }, { t: 'size', size: 'normalsize', kids: [text('y')] }, b(text('  '))], {}, '{\\large x}y  '],
    [[{ t: 'i', cmd: 'emph', kids: [text('a')] }, { t: 'u', cmd: 'uline', kids: [text('b')] }, { t: 'u', cmd: 'underline', kids: [text('c')] },
      { t: 's', kids: [text('d')] }, { t: 'code', kids: [text('e')] }, { t: 'i', kids: [text('f')] }], {},
      '\\emph{a}\\uline{b}\\underline{c}\\sout{d}\\texttt{e}\\textit{f}'],
    [[{ t: 'list', env: 'itemize', items: [[text('[x]')], [text('b')]] }], {}, '\n\\begin{itemize}\n\\item {}[x]\n\\item b\n\\end{itemize}\n'],
    [[{ t: 'list', env: 'enumerate', items: [] }], {}, ''],
  ];
  for (const [nodes, ctx, latex] of cases) assert.equal(doc.nodesToLatex(nodes, ctx), latex, JSON.stringify(nodes));
});

test('writing LaTeX: a list nested five deep has its fifth level flattened into the fourth', () => {
  let list = { t: 'list', env: 'itemize', items: [[text('5')], [text('[five]')]] };
  for (const level of ['4', '3', '2', '1']) list = { t: 'list', env: 'itemize', items: [[text(level), list]] };
  const latex = doc.nodesToLatex([list]);
  assert.equal((latex.match(/\\begin\{itemize\}/g) || []).length, 4);
  assert.match(latex, /\\item 4\n\\item 5\n\\item \{\}\[five\]\n\\end\{itemize\}/);
});

test('typed text: specials escaped, formula characters as formulas, dropped and special characters', () => {
  const cases = [
    ['x ≤ 5 → α', 'x $\\le$ 5 $\\to$ $\\alpha$'],
    ['→α', '$\\to${}$\\alpha$'],
    ['$→', '\\${}$\\to$'],
    ['Υ', 'Y'],
    ['ΑΒΓ', 'AB$\\Gamma$'],
    ['a😀b🇷🇺c\u200Bd\u00ADe', 'abcde'],
    ['a\u00A0b\u3000c\r\n\td', 'a b c d'],
    ['\\ { } $ & # _ % ~ ^', '\\textbackslash{} \\{ \\} \\$ \\& \\# \\_ \\% \\textasciitilde{} \\textasciicircum{}'],
    ['5 − 3', '5 - 3'],
    ['ο ς ½ ° ″ ²', '$o$ $\\varsigma$ $\\tfrac12$ $^\\circ$ $\'\'$ $^2$'],
    ['ℝ ∆ Δ', '$\\mathbb{R}$ $\\Delta$ $\\Delta$'],
    ['\\input{x}', '\\textbackslash{}input\\{x\\}'],
    ['a\u0000b\u001Bc', 'abc'],
    ['lone \uD800 half \uDC00', 'lone \uFFFD half \uFFFD'],
  ];
  for (const [typed, latex] of cases) assert.equal(doc.textToLatex(typed), latex, typed);
  // Every row of the character table writes a formula that reads back as one.
  for (const [ch, cmd] of Object.entries(doc.TYPED_MATH)) {
    if (ch === '\u2212') continue;
    assert.equal(doc.textToLatex(ch), `$${cmd}$`, ch);
  }
});

test('editor mark-up: every text and attribute escaped, formulas typeset or shown as source', () => {
  const hostile = '<img src=x onerror="alert(1)"> "quoted" & \'single\'';
  const html = doc.nodesToHtml([text(hostile), math('a<b "c" & d', false, 'dollar'), { t: 'atom', src: '\\foo{"<x>"}', show: '<b>&' },
    { t: 'atom', src: '\\medskip', show: '' }, { t: 'br' }, { t: 'size', size: 'Large', kids: [text('L')] },
    { t: 'i', cmd: 'emph', kids: [text('e')] }, { t: 'u', cmd: 'uline', kids: [text('u')] }, { t: 'code', kids: [text('c')] },
    math('x', true, 'env', 'align')]);
  assert.ok(!html.includes('<img'));
  assert.ok(!/onerror="/.test(html));
  assert.ok(html.startsWith('&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &quot;quoted&quot; &amp; \'single\''));
  assert.ok(html.includes('<span class="conspect-math" contenteditable="false" data-tex="a&lt;b &quot;c&quot; &amp; d" data-display="0" data-delim="dollar">$a&lt;b &quot;c&quot; &amp; d$</span>'));
  assert.ok(html.includes('<span class="cs-atom" contenteditable="false" data-src="\\foo{&quot;&lt;x&gt;&quot;}">&lt;b&gt;&amp;</span>'));
  assert.ok(html.includes('<span class="cs-atom cs-atom-hidden" contenteditable="false" data-src="\\medskip"></span><br>'));
  assert.ok(html.includes('<font size="5">L</font><i data-cmd="emph">e</i><u data-cmd="uline">u</u><code>c</code>'));
  assert.ok(html.includes('data-display="1" data-delim="env" data-env="align">\\[x\\]</span>'));
  // Every element of the mark-up is one the writer produces.
  const tags = new Set([...html.matchAll(/<([a-z]+)/g)].map((m) => m[1]));
  assert.deepEqual([...tags].sort(), ['br', 'code', 'font', 'i', 'span', 'u']);
});

test('editor blocks: editable when the source writes back to itself, frozen otherwise', () => {
  const body = [
    '\\section*{Title $x$}', // 0 editable heading
    'Intro with $x^2$ and \\textbf{bold}.', // 1
    '50\\% of a~b', // 2
    '\\section[Short]{Long title}', // 3 frozen env
    '\\begin{tabular}{ll}a & b\\end{tabular}', // 4 frozen
    '\\medskip', // 5 hidden
    '% only a comment', // 6 hidden
    '\\begin{itemize}\\item[a)] x\\end{itemize}', // 7 frozen (label)
    '\\textbf{a\\\\b}', // 8 frozen (break lifted)
    '\\begin{enumerate}\n\\item one\n\\item two\n\\end{enumerate}', // 9 editable list
    '$\\color{red} x$ is refused in a formula', // 10 frozen: a formula the editor would not write
    '\\subsection{Kept}', // 11 editable, data-cmd kept
  ].join('\n\n');
  const blocks = doc.build(`\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}\n`);
  assert.deepEqual(blocks.map((b) => b.editable), [true, true, true, false, false, false, false, false, false, true, false, true]);
  assert.equal(blocks[0].html, '<h3 data-b="0" data-cmd="section*">Title <span class="conspect-math" contenteditable="false" data-tex="x" data-display="0" data-delim="dollar">$x$</span></h3>');
  assert.match(blocks[1].html, /^<p data-b="1">Intro with <span class="conspect-math"/);
  assert.equal(blocks[2].html, '<p data-b="2">50% of a b</p>');
  assert.equal(blocks[3].src, '\\section[Short]{Long title}');
  assert.equal(blocks[4].html, '<div class="cs-raw-block" contenteditable="false" data-b="4"><pre>\\begin{tabular}{ll}a &amp; b\\end{tabular}</pre></div>');
  assert.equal(blocks[5].html, '<div class="cs-raw-block cs-raw-hidden" contenteditable="false" data-b="5"></div>');
  assert.equal(blocks[6].html, '<div class="cs-raw-block cs-raw-hidden" contenteditable="false" data-b="6"></div>');
  assert.equal(blocks[9].html, '<ol data-b="9"><li> one </li><li> two </li></ol>');
  assert.equal(blocks[11].html, '<h4 data-b="11" data-cmd="subsection">Kept</h4>');
  // A $ with no partner freezes the rest of the body as one block.
  const lone = doc.build('a $ b\n\nc\n\n\\section{d}');
  assert.deepEqual(lone.map((b) => [b.src, b.editable]), [['a $ b\n\nc\n\n\\section{d}', false]]);
  // The caller's preview, and the default one when the caller's fails.
  assert.equal(doc.build('\\begin{x}\\end{x}', { rawPreview: (src) => `[${src.length}]` })[0].html,
    '<div class="cs-raw-block" contenteditable="false" data-b="0">[16]</div>');
  assert.match(doc.build('\\begin{x}\\end{x}', { rawPreview: () => { throw new Error('no'); } })[0].html, /<pre>\\begin\{x\}/);
});

test('canonical form: tildes, whitespace and blanks around breaks, displays, environments and items', () => {
  const cases = [
    ['a~b', 'a b'],
    ['  a \n\t b  ', 'a b'],
    ['a \\\\ b', 'a\\\\b'],
    ['a \\[ x \\] b', 'a\\[x\\]b'],
    ['a $$ x $$ b', 'a$$x$$b'],
    ['\\begin{itemize}\n  \\item a\n\\end{itemize}', '\\begin{itemize}\\itema\\end{itemize}'],
    ['\\itemsep x', '\\itemsep x'],
  ];
  for (const [input, out] of cases) assert.equal(doc.canon(input), out, input);
});

test('the tables as the rest of the page reads them', () => {
  assert.deepEqual([...doc.SIZES], ['small', 'normalsize', 'large', 'Large', 'LARGE']);
  assert.deepEqual({ ...doc.SIZE_OF_FONT }, { 1: 'small', 2: 'small', 3: 'normalsize', 4: 'large', 5: 'Large', 6: 'LARGE', 7: 'LARGE' });
  assert.deepEqual({ ...doc.FONT_OF_SIZE }, { small: 2, normalsize: 3, large: 4, Large: 5, LARGE: 6 });
  assert.ok(Object.isFrozen(doc) && Object.isFrozen(doc.SIZES) && Object.isFrozen(doc.ATOM_SHOW));
  assert.equal(doc.ATOM_SHOW.qquad, '\u2003\u2003');
  assert.equal(Object.keys(doc.TYPED_MATH).length, 96);
});
