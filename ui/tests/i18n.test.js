'use strict';
// Operations of the message table: language normalisation, text lookup and
// the small Markdown renderer.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const I18N_PATH = path.join(__dirname, '..', 'i18n.js');
const i18n = require(I18N_PATH);
const { normalizeLang, shortCode, dateLocale, t, textOf, renderMarkdown, DICT, LANGUAGES } = i18n;

test('loaded by node it is the module export and leaves the global object alone', () => {
  assert.equal(typeof t, 'function');
  assert.equal(globalThis.KAVRO_I18N, undefined);
});

test('loaded as a plain page script it publishes window.KAVRO_I18N', () => {
  const window = {};
  vm.runInNewContext(fs.readFileSync(I18N_PATH, 'utf8'), { window });
  assert.equal(typeof window.KAVRO_I18N.t, 'function');
  assert.equal(window.KAVRO_I18N.t('en', 'startLesson'), 'Start lesson');
  assert.deepEqual(Object.keys(window.KAVRO_I18N).sort(),
    ['DICT', 'LANGUAGES', 'dateLocale', 'normalizeLang', 'renderMarkdown', 'shortCode', 't', 'textOf']);
});

test('the language list is in picker order with its labels and locales', () => {
  assert.deepEqual(LANGUAGES.map((l) => [l.code, l.short, l.label, l.dateLocale]), [
    ['en', 'EN', 'English', 'en-GB'],
    ['es', 'ES', 'Español', 'es-419'],
    ['pt-BR', 'PT', 'Português', 'pt-BR'],
    ['ru', 'RU', 'Русский', 'ru-RU'],
  ]);
  assert.deepEqual(Object.keys(DICT).sort(), ['en', 'es', 'pt-BR', 'ru']);
});

test('normalizeLang maps any value to one of the four languages', () => {
  const cases = [
    [undefined, 'ru'], [null, 'ru'], [42, 'ru'], [{}, 'ru'], [['en'], 'ru'], [new String('en'), 'ru'],
    ['', 'ru'], ['   \t\n', 'ru'], ['de', 'ru'], ['fr-FR', 'ru'], ['-en', 'ru'], ['_es', 'ru'], ['@en', 'ru'],
    ['  EN  ', 'en'], ['en', 'en'], ['en_US.UTF-8', 'en'], ['en-GB', 'en'],
    ['pt', 'pt-BR'], ['pt_PT', 'pt-BR'], ['Pt-bR', 'pt-BR'], ['pt-BR', 'pt-BR'],
    ['es-419', 'es'], ['es_ES@euro', 'es'], ['ES', 'es'],
    ['ru', 'ru'], ['ru_RU.UTF-8', 'ru'], ['english', 'ru'], ['rus', 'ru'],
  ];
  for (const [input, expected] of cases) {
    assert.equal(normalizeLang(input), expected, `normalizeLang(${JSON.stringify(input)})`);
  }
});

test('shortCode and dateLocale follow the normalised language', () => {
  const cases = [
    ['pt', 'PT', 'pt-BR'], ['pt_PT', 'PT', 'pt-BR'], ['PT-br', 'PT', 'pt-BR'],
    ['en-US', 'EN', 'en-GB'], ['es-MX', 'ES', 'es-419'],
    ['ru', 'RU', 'ru-RU'], ['de', 'RU', 'ru-RU'], [undefined, 'RU', 'ru-RU'],
  ];
  for (const [input, short, locale] of cases) {
    assert.equal(shortCode(input), short, `shortCode(${input})`);
    assert.equal(dateLocale(input), locale, `dateLocale(${input})`);
  }
});

test('t fills placeholders literally and leaves the rest of the text alone', () => {
  const cases = [
    ['en', 'updAvailable', { version: '2.4.1' }, 'Version 2.4.1 is available'],
    ['en', 'updAvailable', undefined, 'Version {version} is available'],
    ['en', 'updAvailable', null, 'Version {version} is available'],
    ['en', 'updAvailable', {}, 'Version {version} is available'],
    ['en', 'updAvailable', { other: 'x' }, 'Version {version} is available'],
    ['en', 'updAvailable', { version: 3 }, 'Version 3 is available'],
    ['en', 'updAvailable', { version: null }, 'Version null is available'],
    // Dollar sequences have no special meaning in a value.
    ['en', 'updAvailable', { version: '$& $1 $$ $` $\'' }, 'Version $& $1 $$ $` $\' is available'],
    // A value is inserted once and never read again as a placeholder.
    ['en', 'cornerHandoff', { from: '{to}', to: 'Anna' }, 'Finish {to} and start Anna'],
    ['en', 'cornerHandoff', { to: 'Anna' }, 'Finish {from} and start Anna'],
    ['en', 'cornerSoon', { name: 'Anna', min: 5 }, 'Anna · in 5 min'],
    ['ru', 'updAvailable', { version: '1.0' }, 'Доступна версия 1.0'],
    // A language outside the four reads Russian.
    ['de', 'startLesson', undefined, 'Начать урок'],
    [undefined, 'startLesson', undefined, 'Начать урок'],
    // A key no table holds comes back as it is, with or without values.
    ['en', 'noSuchKey', undefined, 'noSuchKey'],
    ['en', 'calErr_no_such_code', { line: 1 }, 'calErr_no_such_code'],
    ['en', '{line}', { line: 7 }, '7'],
    ['en', 'toString', undefined, 'toString'],
    ['ru', '__proto__', undefined, '__proto__'],
    ['en', undefined, undefined, 'undefined'],
  ];
  for (const [lang, key, vars, expected] of cases) {
    assert.equal(t(lang, key, vars), expected, `t(${lang}, ${key}, ${JSON.stringify(vars)})`);
  }
});

test('t keeps LaTeX braces that are no placeholders', () => {
  for (const lang of ['ru', 'en', 'es', 'pt-BR']) {
    const text = t(lang, 'conspectErr_document', { line: 3 });
    assert.ok(text.includes('\\begin{document}'), `${lang}: ${text}`);
    assert.ok(text.includes('\\end{document}'), `${lang}: ${text}`);
    assert.equal(text, DICT[lang].conspectErr_document);
  }
});

test('t never fails on values that cannot become text', () => {
  const hostile = Object.create(null);
  assert.equal(t('en', 'updAvailable', { version: hostile }), 'Version {version} is available');
  assert.equal(t('en', 'updAvailable', { version: Symbol('v') }), 'Version Symbol(v) is available');
  assert.equal(t('en', 'updAvailable', 'version'), 'Version {version} is available');
  assert.equal(t('en', hostile), '');
});

test('textOf: a server value is text only when it is a text with more than white space', () => {
  const cases = [
    ['Anna', 'Anna'], ['  Анна Петрова \n', 'Анна Петрова'], ['<b>x</b>', '<b>x</b>'], ['[object Object]', '[object Object]'],
    ['', ''], ['   ', ''], ['\t\n\u00a0', ''],
    [{}, ''], [{ toString: () => 'Anna' }, ''], [[], ''], [['Anna'], ''], [new String('Anna'), ''],
    [42, ''], [0, ''], [NaN, ''], [true, ''], [false, ''], [null, ''], [undefined, ''], [Symbol('s'), ''],
    [Object.create(null), ''], [() => 'Anna', ''],
  ];
  for (const [value, expected] of cases) assert.equal(textOf(value), expected, String(typeof value === 'symbol' ? 'symbol' : JSON.stringify(value)));
});

test('renderMarkdown turns the small dialect into escaped mark-up', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    ['', ''],
    ['plain', '<p>plain</p>'],
    ['a <b> & "c" \'d\'', '<p>a &lt;b&gt; &amp; &quot;c&quot; \'d\'</p>'],
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['use `a<b` here', '<p>use <code>a&lt;b</code> here</p>'],
    ['**bold** and **more**', '<p><strong>bold</strong> and <strong>more</strong></p>'],
    ['**start of\nbold** end', '<p><strong>start of bold</strong> end</p>'],
    ['one\n  two  \n\nthree', '<p>one two</p><p>three</p>'],
    ['- a\n* b\n  - c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['- a\n\npara', '<ul><li>a</li></ul><p>para</p>'],
    ['-dash text', '<p>-dash text</p>'],
    ['- a\r\n- b\r\n\r\npara\r\n', '<ul><li>a</li><li>b</li></ul><p>para</p>'],
    ['-', '<p>-</p>'],
    ['**Title**\n\nBody', '<p><strong>Title</strong></p><p>Body</p>'],
    ['```\n<x> **y**\n```', '<pre><code>&lt;x&gt; **y**\n</code></pre>'],
    ['```js\ncode', '<pre><code>code\n</code></pre>'],
    ['text\n```\nc\n```\nafter', '<p>text</p><pre><code>c\n</code></pre><p>after</p>'],
    ['- item\n```\nc\n```', '<ul><li>item</li></ul><pre><code>c\n</code></pre>'],
    ['- **b** `c`', '<ul><li><strong>b</strong> <code>c</code></li></ul>'],
    ['**a `b` c**', '<p><strong>a <code>b</code> c</strong></p>'],
    ['``', '<p>``</p>'],
    ['**', '<p>**</p>'],
    ['a ** b', '<p>a ** b</p>'],
  ];
  for (const [input, expected] of cases) {
    assert.equal(renderMarkdown(input), expected, `renderMarkdown(${JSON.stringify(input)})`);
  }
});

test('renderMarkdown closes a list before a paragraph that follows its items', () => {
  assert.equal(renderMarkdown('- a\n- b\nafter'), '<ul><li>a</li><li>b</li></ul><p>after</p>');
  assert.equal(renderMarkdown('- a\nafter\n- b'), '<ul><li>a</li></ul><p>after</p><ul><li>b</li></ul>');
});

test('renderMarkdown keeps its own tags properly nested', () => {
  // Asterisks inside a code span are text, so a bold span cannot cut through it.
  assert.equal(renderMarkdown('`**` x **y**'), '<p><code>**</code> x <strong>y</strong></p>');
  assert.equal(renderMarkdown('**a `b** c`'), '<p>**a <code>b** c</code></p>');
});

test('renderMarkdown output carries no mark-up from the text', () => {
  const hostile = [
    '<img src=x onerror=alert(1)>',
    '- <a href="javascript:x">y</a>',
    '`</code><script>`',
    '**"><svg onload=alert(1)>**',
    '```\n</code></pre><script>x</script>\n```',
  ].join('\n');
  const html = renderMarkdown(hostile);
  const tags = html.match(/<[^>]*>/g) || [];
  const allowed = new Set(['<p>', '</p>', '<ul>', '</ul>', '<li>', '</li>', '<pre>', '</pre>',
    '<code>', '</code>', '<strong>', '</strong>']);
  for (const tag of tags) assert.ok(allowed.has(tag), `unexpected tag ${tag}`);
  assert.ok(!html.includes('"'), html);
});

test('the welcome card renders its title as a bold first paragraph', () => {
  for (const { code } of LANGUAGES) {
    const html = renderMarkdown('**' + t(code, 'welcomeTitle') + '**\n\n' + t(code, 'welcomeBody'));
    assert.ok(html.startsWith('<p><strong>' + t(code, 'welcomeTitle') + '</strong></p><p>'), `${code}: ${html}`);
    assert.ok(!html.includes('**'), `${code}: unbalanced bold in ${html}`);
  }
});
