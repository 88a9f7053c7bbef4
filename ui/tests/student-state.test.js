'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../student-state.js');
const I18N = require('../i18n.js');

test('students sorted by name, case and accents ignored, stable, absent list empty', () => {
  const list = [{ id: 1, name: 'борис' }, { id: 2, name: 'Анна' }, { id: 3 }, { id: 4, name: 'Émile' },
    { id: 5, name: 'emile' }, { id: 6, name: 'Ёжик' }, { id: 7, name: 'Bob' }];
  const sorted = S.sortStudents(list);
  // Russian collation: Cyrillic names before Latin ones; Ё sorts with Е.
  assert.notEqual(sorted, list);
  assert.deepEqual(sorted.map((s) => s.id), [3, 2, 1, 6, 7, 4, 5]);
  assert.deepEqual(list.map((s) => s.id), [1, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(S.sortStudents(undefined), []);
  assert.equal(S.overviewPath('a/b c'), '/api/v1/students/a%2Fb%20c/overview');
  assert.equal(S.stateKey('watch'), 'stuState_watch');
  assert.equal(S.stateKey('odd'), 'stuState_new');
});

const fakeTr = (key, vars) => (vars ? `${key} ${JSON.stringify(vars)}` : key);
const enTr = (key, vars) => I18N.t('en', key, vars);

test('names equal at base strength keep their order', () => {
  const list = [{ id: 'b', name: 'Борис' }, { id: 'a1', name: 'Анна' }, { id: 'a2', name: 'анна' }];
  assert.deepEqual(S.sortStudents(list).map((s) => s.id), ['a1', 'a2', 'b']);
  const swapped = [list[2], list[0], list[1]];
  assert.deepEqual(S.sortStudents(swapped).map((s) => s.id), ['a2', 'a1', 'b']);
});

test('solo share and the trend of the three newest lessons against the three before', () => {
  const cases = [
    [{ solo: 3, hint: 1 }, 75],
    [{ solo: 0, hint: 0, guided: 0, unsolved: 0 }, null],
    [{ solo: '4', hint: 1, guided: null, unsolved: NaN }, 0],
    [{ solo: 1, hint: 1, guided: 1 }, 33],
    [undefined, null],
    [null, null],
  ];
  for (const [rec, want] of cases) assert.equal(S.soloShare(rec), want, JSON.stringify(rec));
  const lesson = (solo, rest = 0) => ({ independence: { solo, unsolved: rest } });
  // 80/60/70 newest, then 50/50/50.
  assert.deepEqual(S.independenceTrend([lesson(8, 2), lesson(6, 4), lesson(7, 3), lesson(5, 5), lesson(1, 1), lesson(2, 2)]), { now: 70, before: 50 });
  // Lessons without a share are left out of a mean; a mean of nothing is none.
  const empty = { independence: { solo: 0 } };
  assert.deepEqual(S.independenceTrend([lesson(3, 1), empty, {}]), { now: 75, before: null });
  assert.deepEqual(S.independenceTrend([empty, empty, empty, lesson(1, 1)]), { now: null, before: 50 });
  assert.deepEqual(S.independenceTrend(undefined), { now: null, before: null });
});

test('lengths, reasons and the plan percentage', () => {
  const durations = [[640, 'stuHoursMinutes {"h":10,"m":40}'], [120, 'stuHours {"h":2}'], [-5, 'stuMinutes {"m":0}'],
    [59.6, 'stuHours {"h":1}'], [45.4, 'stuMinutes {"m":45}'], ['x', 'stuMinutes {"m":0}'], [undefined, 'stuMinutes {"m":0}']];
  for (const [m, want] of durations) assert.equal(S.formatDuration(m, fakeTr), want, String(m));
  const reasons = [
    [{ code: 'recurring', skill: 'fractions', count: 3 }, 'A recurring mistake: “fractions”'],
    [{ code: 'long_gap' }, 'No lessons for 0 days'],
    [{ code: 'hard_lessons', count: 4, days: null }, 'Hard lessons in a row: 4'],
    // A number given as its text is that number; any other value reads as a missing one, 0.
    [{ code: 'hard_lessons', count: '3' }, 'Hard lessons in a row: 3'],
    [{ code: 'long_gap', days: '12' }, 'No lessons for 12 days'],
    [{ code: 'long_gap', days: ' 12 ' }, 'No lessons for 12 days'],
    [{ code: 'long_gap', days: '2.5' }, 'No lessons for 2.5 days'],
    [{ code: 'hard_lessons', count: '-2' }, 'Hard lessons in a row: -2'],
    [{ code: 'hard_lessons', count: '' }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: '   ' }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: '3 lessons' }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: '0x10' }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: 'Infinity' }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: '1e999' }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: Infinity }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: NaN }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: true }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: [3] }, 'Hard lessons in a row: 0'],
    [{ code: 'hard_lessons', count: { n: 3 } }, 'Hard lessons in a row: 0'],
    [{ code: 'nope', skill: 'x' }, ''],
    [{ code: '__proto__' }, ''],
    [{ skill: 'x' }, ''],
    [null, ''],
  ];
  for (const [r, want] of reasons) assert.equal(S.reasonText(r, enTr), want, JSON.stringify(r));
  const plans = [[{ total: 0, done: 0 }, 0], [{ done: 2 }, 0], [undefined, 0], [{ total: 3, done: 1 }, 33], [{ total: 4, done: 9 }, 100]];
  for (const [plan, want] of plans) assert.equal(S.planPercent(plan), want, JSON.stringify(plan));
});

test('the mistakes tile counts every record of the open and the mastered lists', () => {
  const cases = [
    ['records with text', { mistakes: [{ skill: 'Signs', errorCount: 2 }], mastered: [{ skill: 'Tables' }] }, { open: 1, mastered: 1 }],
    ['records with nothing to show count too', { mistakes: [{ skill: null, errorCount: 4 }, {}, { skill: '  ' }], mastered: [{}, { skill: 42 }] },
      { open: 3, mastered: 2 }],
    ['what is no record is none', { mistakes: [null, 42, 'Signs', [], { skill: 'x' }], mastered: [undefined, true] }, { open: 1, mastered: 0 }],
    ['lists that are not lists', { mistakes: { skill: 'x' }, mastered: 'Tables' }, { open: 0, mastered: 0 }],
    ['no lists', {}, { open: 0, mastered: 0 }],
    ['no overview', undefined, { open: 0, mastered: 0 }],
  ];
  for (const [label, overview, want] of cases) assert.deepEqual(S.mistakeCounts(overview), want, label);
});

test('the brief: the first sentence, a long one cut at a word', () => {
  const long = 'a'.repeat(300);
  const words = (n) => Array.from({ length: n }, (_, i) => `w${String(i).padStart(2, '0')}`).join(' ');
  const cases = [
    ['no blank at all', long, 'a'.repeat(40) + '…'],
    ['a short first sentence before a second', '  Short   one.\nThen another one. ', 'Short one.'],
    ['a question mark ends it; a dot inside a word does not', 'Is 3.5 right? Yes.', 'Is 3.5 right?'],
    ['no end mark: the whole text', 'just words', 'just words'],
    ['empty', '   ', ''],
    ['not text', undefined, ''],
    // 40 words of 3 letters fill 159 characters; the blank after them is the 160th.
    ['a long sentence cut before its last blank', words(45) + '.', words(40) + '…'],
    ['a trailing comma goes', words(38) + ', ' + long, words(38) + '…'],
    ['a trailing dash goes', words(38) + ' — ' + long, words(38) + '…'],
  ];
  for (const [label, text, want] of cases) assert.equal(S.briefOf(text), want, label);
  assert.ok(S.briefOf(words(45)).length <= 161);
  assert.deepEqual(S.lessonPoints([' a ', '', 3, '  '], 'Sum. Two.'), ['a']);
  assert.deepEqual(S.lessonPoints([], 'Sum. Two.'), ['Sum.']);
  assert.deepEqual(S.lessonPoints(undefined, '  '), []);
});

test('dates in the page locale; a missing or invalid date gives nothing', () => {
  const at = '2026-03-10T12:00:00Z';
  assert.equal(S.shortDate(at, 'pt-BR'), new Date(at).toLocaleString('pt-BR', { day: 'numeric', month: 'short' }));
  assert.match(S.dateTime(at, 'ru'), /\d\d:\d\d/);
  for (const bad of ['', 'junk', undefined, null, {}]) {
    assert.equal(S.shortDate(bad, 'en'), '');
    assert.equal(S.dateTime(bad, 'en'), '');
  }
});
