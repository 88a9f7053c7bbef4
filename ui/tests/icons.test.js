'use strict';
// The icon texts: size, stroke and fill conventions, the brand mark and unknown names.
const test = require('node:test');
const assert = require('node:assert/strict');
const { icon, names } = require('../icons.js');

function attrs(svg) {
  const open = svg.match(/^<svg([^>]*)>/)[1];
  return Object.fromEntries([...open.matchAll(/([a-zA-Z-]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
}

test('outline glyphs follow the size, stroke and fill that the caller asks for', () => {
  const cases = [
    [['help'], { width: '15', height: '15', 'stroke-width': '2', fill: 'none' }],
    [['help', { size: 13 }], { width: '13', height: '13', 'stroke-width': '2', fill: 'none' }],
    [['help', { size: 0 }], { width: '15', height: '15' }],
    [['play', { size: 13, filled: true }], { width: '13', fill: 'currentColor' }],
    [['play', { size: 13 }], { fill: 'none' }],
    [['mic', { stroke: 0 }], { 'stroke-width': '0' }],
    [['mic', { stroke: 1.5 }], { 'stroke-width': '1.5' }],
  ];
  for (const [args, expected] of cases) {
    const a = attrs(icon(...args));
    assert.equal(a.viewBox, '0 0 24 24');
    assert.equal(a.stroke, 'currentColor');
    assert.equal(a['stroke-linecap'], 'round');
    assert.equal(a['stroke-linejoin'], 'round');
    for (const [k, v] of Object.entries(expected)) assert.equal(a[k], v, `${JSON.stringify(args)} ${k}`);
  }
});

test('every glyph the pages use draws something on the 24-unit grid', () => {
  const wanted = ['help', 'support', 'settings', 'calendar', 'fileText', 'mic', 'headphones', 'play', 'stop',
    'plus', 'repeat', 'pencil', 'trash', 'search', 'download', 'copy', 'lock', 'brand'];
  assert.deepEqual([...names].sort(), [...wanted].sort());
  for (const name of wanted) {
    const svg = icon(name, { size: 14 });
    assert.match(svg, /<(path|line|rect|circle|polygon)\b/, name);
    for (const m of svg.matchAll(/\b(?:x|y|x1|y1|x2|y2|cx|cy)="(-?[\d.]+)"/g)) {
      const v = Number(m[1]);
      assert.ok(v >= 0 && v <= (name === 'brand' ? 64 : 24), `${name}: ${m[0]}`);
    }
  }
});

test('the brand mark keeps its own colours whatever the options say', () => {
  const plain = icon('brand', { size: 40 });
  assert.equal(icon('brand', { size: 40, filled: true, stroke: 5 }), plain);
  const a = attrs(plain);
  assert.equal(a.viewBox, '0 0 64 64');
  assert.equal(a.width, '40');
  assert.match(plain, /rx="16" fill="#4E6E4E"/);
  assert.match(plain, /fill="#FAF8F5"/);
  assert.match(plain, /stroke-width="3" stroke-linecap="round"/);
  assert.match(plain, /r="3.2"/);
  assert.doesNotMatch(plain, /currentColor/);
});

test('a name outside the table gives an empty frame of the requested size', () => {
  for (const name of ['nope', '', undefined, 'toString', '__proto__']) {
    const svg = icon(name, { size: 22 });
    assert.match(svg, /^<svg[^>]*><\/svg>$/, String(name));
    assert.equal(attrs(svg).width, '22');
  }
});
