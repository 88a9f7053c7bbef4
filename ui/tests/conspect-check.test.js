'use strict';
// The lesson-notes checker: the problem codes in their order, with 1-based lines; only what an edit
// brought in is refused, and the place is named in the words around it.
const test = require('node:test');
const assert = require('node:assert/strict');
const checker = require('../conspect-check.js');

const wrap = (body) => `\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}\n`;
const STORED = wrap('old');
// A problem without its position in the edit (`at`), which the tests below look at on their own.
const brief = (problem) => (problem ? { code: problem.code, line: problem.line } : problem);

test('empty and too long, counted in UTF-16 units', () => {
  assert.deepEqual(checker.check(' \n\t ', STORED), { code: 'empty', line: 1 });
  assert.deepEqual(checker.check(undefined, undefined), { code: 'empty', line: 1 });
  assert.equal(checker.MAX_CHARS, 400000);
  assert.deepEqual(checker.check('x'.repeat(400001), ''), { code: 'too_long', line: 1 });
  assert.equal(checker.check('x'.repeat(400000), ''), null);
  // An emoji is two UTF-16 units.
  assert.deepEqual(checker.check('\u{1F600}'.repeat(200001), ''), { code: 'too_long', line: 1 });
});

test('each code at its line, in the order the checks run', () => {
  const cases = [
    ['forbidden', wrap('a\n\\input{x}'), { code: 'forbidden', line: 4 }],
    ['forbidden in a comment of the preamble', `% \\write18{ls}\n${wrap('x')}`, { code: 'forbidden', line: 1 }],
    ['a longer name is not the primitive', wrap('\\includegraphics{a.png} \\inputenc \\readme'), null],
    ['^^ anywhere', wrap('x\n^^41'), { code: 'forbidden', line: 4 }],
    ['forbidden before document', '\\input{x}', { code: 'forbidden', line: 1 }],
    ['no documentclass', '\\documentclas{article}\\begin{document}\nx\n\\end{document}', { code: 'document', line: 1 }],
    ['two begins', wrap('\\begin{document}'), { code: 'document', line: 1 }],
    ['end before begin', '\\documentclass{article}\\end{document}\\begin{document}', { code: 'document', line: 1 }],
    ['braces', wrap('ok\n\\textbf{a'), { code: 'braces', line: 4 }],
    ['brace before the end of its list', wrap('\\begin{itemize} \\item {x \\end{itemize}'), { code: 'braces', line: 3 }],
    // Inside the document environment a stray } names the innermost open item, the document itself.
    ['extra closing brace', wrap('a}'), { code: 'environment', line: 2 }],
    ['trailing backslash', 'x\\', { code: 'braces', line: 1 }],
    ['environment', wrap('\\begin{itemize}\n\\item a\n\\end{enumerate}'), { code: 'environment', line: 5 }],
    ['unreadable begin', wrap('\\begin x'), { code: 'environment', line: 3 }],
    ['unclosed environment', wrap('\\begin{center}'), { code: 'environment', line: 4 }],
    ['math', wrap('$a$$'), { code: 'math', line: 3 }],
    ['closing display without opening', 'a\n\\]', { code: 'math', line: 2 }],
    ['unclosed inline', wrap('\n\\( x'), { code: 'math', line: 4 }],
    ['display closed by the wrong kind', wrap('\\[ x \\)'), { code: 'math', line: 3 }],
    ['comment holding a brace', wrap('x % {'), null],
    ['\\verb is an ordinary command', wrap('\\verb|{|'), { code: 'braces', line: 3 }],
    ['verbatim body is not checked', wrap('\\begin{verbatim}{ $ \\end{itemize}\\end{verbatim}'), null],
    ['unclosed verbatim', wrap('\\begin{lstlisting}'), { code: 'environment', line: 3 }],
    ['escaped specials', wrap('\\{ \\$ \\% \\\\ \\, 100\\%'), null],
    ['markdown fence', wrap('```\ncode'), { code: 'markdown', line: 3 }],
    ['closed fence skips its body', wrap('```\n{ $\n```'), null],
    ['fence only at a line start', wrap('a ```'), null],
    ['bare body accepted bare', 'just \\textbf{text}', null],
  ];
  for (const [name, edited, problem] of cases) {
    const stored = edited.includes('\\begin{document}') ? STORED : 'old bare body';
    assert.deepEqual(brief(checker.check(edited, stored)), problem, name);
  }
  // A stored preamble makes the document shape required; a bare stored body does not.
  assert.deepEqual(checker.check('bare', STORED), { code: 'document', line: 1 });
  assert.deepEqual(brief(checker.check('a\n}', 'bare')), { code: 'braces', line: 2 });
  assert.equal(checker.check('bare', 'bare'), null);
});

test('scan gives the innermost open item and its position', () => {
  const cases = [
    ['{', { code: 'braces', at: 0 }],
    ['\\begin{a}{\\end{a}', { code: 'braces', at: 9 }],
    ['$x', { code: 'math', at: 0 }],
    ['$$x$', { code: 'math', at: 3 }],
    ['\\(x}', { code: 'math', at: 0 }],
    ['{\\)', { code: 'braces', at: 0 }],
    ['\\begin{ a }x\\end{a}', null],
    ['\\end{a}', { code: 'environment', at: 0 }],
    ['$\\end{a}', { code: 'math', at: 0 }],
    ['```x', { code: 'markdown', at: 0 }],
    ['', null],
  ];
  for (const [text, fault] of cases) assert.deepEqual(checker.scan(text), fault, text);
});

test('formulas: every shortest match from left to right', () => {
  assert.deepEqual(checker.formulas('a $x$ b $$y$$ \\[z\\] \\(w\\) \\$ $p\\$q$ $'), [
    { tex: 'x', display: false }, { tex: 'y', display: true }, { tex: 'z', display: true }, { tex: 'w', display: false },
    { tex: ' ', display: false },
  ]);
  assert.deepEqual(checker.formulas('$a\nb$ \\[c\n\\]'), [{ tex: 'a\nb', display: false }, { tex: 'c\n', display: true }]);
  // An unclosed $$ is still an empty inline pair.
  assert.deepEqual(checker.formulas('\\[ no end $$ none'), [{ tex: '', display: false }]);
});

test('formula parsing: only formulas new to the edit are parsed, the first refusal at its line', () => {
  const parseMath = (tex) => { if (tex.includes('\\foo')) throw new Error('unknown'); };
  const stored = wrap('Known $\\foo$ here');
  assert.equal(checker.check(wrap('Known $\\foo$ here and more'), stored, { parseMath }), null);
  assert.deepEqual(brief(checker.check(wrap('Known $\\foo$\nnew $\\bar{x}\\foo$'), stored, { parseMath })), { code: 'formula', line: 4 });
  // The same text as a display formula is a new formula.
  assert.deepEqual(brief(checker.check(wrap('\\[\\foo\\]'), stored, { parseMath })), { code: 'formula', line: 3 });
  // Without a parser formulas are not parsed.
  assert.equal(checker.check(wrap('$\\foo$'), STORED), null);
  assert.equal(checker.check(wrap('$\\foo$'), STORED, { parseMath: 'no' }), null);
  const seen = [];
  checker.check(wrap('$a$ $a$ $$b$$'), STORED, { parseMath: (tex, display) => seen.push([tex, display]) });
  assert.deepEqual(seen, [['a', false], ['b', true]]);
});

test('every problem code has its message in every language', () => {
  const i18n = require('../i18n.js');
  const doc = require('../conspect-doc.js');
  const codes = ['empty', 'too_long', 'forbidden', 'document', 'braces', 'environment', 'math', 'markdown', 'formula'];
  const formulaCodes = ['empty', 'placeholder', 'delimiter', 'unsupported', 'braces', 'parse'];
  for (const lang of ['en', 'es', 'pt-BR', 'ru']) {
    for (const code of codes) assert.notEqual(i18n.t(lang, `conspectErr_${code}`, { line: 3 }), `conspectErr_${code}`, `${lang} ${code}`);
    for (const code of formulaCodes) assert.notEqual(i18n.t(lang, `csFormulaErr_${code}`), `csFormulaErr_${code}`, `${lang} ${code}`);
  }
  // The formula rules give only codes that have messages.
  for (const tex of ['', '\\placeholder', '$', '\\color', '{', 'x']) {
    const code = doc.formulaProblem(tex);
    assert.ok(code === null || formulaCodes.includes(code), tex);
  }
});

test('only what the edit brought in is refused: faults of the stored notes never block an edit', () => {
  // The server's notes with a stray brace in a table the editor keeps frozen (line 6).
  const stored = wrap('\\section*{Fractions}\n\nWe added halves.\n\n\\begin{tabular}{ll}a & b}\\\\\\end{tabular}\n\nSecond paragraph.\n\nThe end.');
  assert.deepEqual(brief(checker.check(stored, '')), { code: 'environment', line: 7 }, 'the stored notes alone are faulty');
  const edits = [
    ['a word changed', stored.replace('Second paragraph.', 'Second paragraph, edited.'), null],
    ['a paragraph added before the fault', stored.replace('We added halves.', 'We added halves.\n\nAnd thirds.'), null],
    ['a paragraph removed after it', stored.replace('\n\nThe end.', ''), null],
    ['a formula added', stored.replace('Second paragraph.', 'Second $x^2$ paragraph.'), null],
    ['an unclosed brace added', stored.replace('Second paragraph.', 'Second \\textbf{paragraph.'), 'braces'],
    ['a stray brace added before the old one', stored.replace('We added halves.', 'We added} halves.'), 'braces'],
    ['an unclosed formula added', stored.replace('The end.', 'The $end.'), 'math'],
    ['a list left open', stored.replace('The end.', '\\begin{itemize}\\item end.'), 'environment'],
    ['a code fence left open', stored.replace('The end.', '```\nThe end.'), 'markdown'],
  ];
  for (const [name, edited, code] of edits) {
    const problem = checker.check(edited, stored);
    assert.equal(problem && problem.code, code, name);
  }
  // A fault of the stored notes the edit mends, with another the edit leaves alone, passes.
  const two = wrap('First \\textbf{paragraph.\n\nSecond $x paragraph.');
  assert.equal(checker.check(two.replace('{paragraph.', '{paragraph.}'), two), null);
  // Taking away the opener of a brace pair makes its closer extra: that is the edit's own fault.
  const pair = wrap('First {paragraph.\n\nSecond} paragraph.');
  assert.equal(checker.check(pair.replace('First {', 'First '), pair).code, 'environment');
  // Forbidden primitives and the document's shape likewise: what the stored notes held does not block.
  const banned = wrap('Old \\input{x} line.\n\nText.');
  assert.equal(checker.check(banned.replace('Text.', 'More text.'), banned), null);
  assert.equal(checker.check(banned.replace('Text.', 'Text \\write18{ls}.'), banned).code, 'forbidden');
  assert.equal(checker.check(banned.replace('\\input{x}', '\\inputx{x}').replace('Text.', 'T.'), banned), null);
  assert.equal(checker.check(banned.replace('\\input{x}', '\\inputx{x}'), banned.replace('\\input{x}', '\\inputx{x}').replace('x}', '}')), null);
  const shapeless = '\\begin{document}\nNo class.\n\\end{document}';
  assert.equal(checker.check(shapeless.replace('No class.', 'Still no class.'), shapeless), null);
  // A forbidden name made by deleting the letter after it is new.
  const longer = wrap('Old \\inputx line.');
  assert.equal(checker.check(longer.replace('\\inputx', '\\input'), longer).code, 'forbidden');
});

test('environment names of 1 to 64 characters', () => {
  const env = (name) => wrap(`\\begin{${name}}x\\end{${name}}`);
  assert.equal(checker.check(env('a'.repeat(64)), STORED), null);
  assert.deepEqual(brief(checker.check(env('a'.repeat(65)), STORED)), { code: 'environment', line: 3 });
  assert.deepEqual(brief(checker.check(env(''), STORED)), { code: 'environment', line: 3 });
});

test('the place of a fault in the words the tutor reads around it', () => {
  const edit = wrap('Intro.\n\nThe area of a circle is $\\pi r^2$ and the length \\textbf{2 pi r which we practised.\n\nNext.');
  const problem = checker.check(edit, STORED);
  assert.equal(problem.code, 'braces');
  assert.equal(edit[problem.at], '{');
  assert.equal(checker.near(edit, problem.at), '…a circle is r^2 and the length 2 pi r which we…');
  const cases = [
    ['a {b', 2, 'a b'], ['}}}}', 2, '}}'], ['', 0, ''], ['one\n\ntwo {x} three', 9, 'two x three'],
    ['\\section*{Title} text', 9, 'Title text'], ['50\\% done', 0, '50% done'],
  ];
  for (const [text, at, words] of cases) assert.equal(checker.near(text, at), words, text);
});
