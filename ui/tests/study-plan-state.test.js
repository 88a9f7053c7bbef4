'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../study-plan-state.js');

test('paths encode both ids', () => {
  assert.equal(S.planPath('a/b c'), '/api/v1/students/a%2Fb%20c/plan');
  assert.equal(S.itemPath(7, 'x?y'), '/api/v1/students/7/plan/x%3Fy');
  assert.equal(S.orderPath('s1'), '/api/v1/students/s1/plan/order');
  assert.equal(S.draftPath('s1'), '/api/v1/students/s1/plan/draft');
  assert.equal(S.draftItemPath('s1', '../d'), '/api/v1/students/s1/plan/draft/..%2Fd');
});

test('plan order: by position, missing or odd positions as 0, ties in reply order, the list untouched', () => {
  const items = [{ id: 'two', position: 2 }, { id: 'one-a', position: 1 }, { id: 'none' }, { id: 'one-b', position: 1 },
    { id: 'text', position: '5' }, { id: 'nan', position: NaN }, { id: 'neg', position: -1 }];
  const sorted = S.sortItems(items);
  assert.deepEqual(sorted.map((i) => i.id), ['neg', 'none', 'text', 'nan', 'one-a', 'one-b', 'two']);
  assert.equal(items[0].id, 'two');
  assert.deepEqual(S.sortItems(null), []);
});

test('moves: one place up or down in plan order, nothing past either end or for an unknown id', () => {
  const items = [{ id: 'c', position: 3 }, { id: 'a', position: 1 }, { id: 'b', position: 2 }];
  const cases = [
    ['a', -1, null], ['c', 1, null], ['x', 1, null],
    ['a', 1, ['b', 'a', 'c']], ['c', -1, ['a', 'c', 'b']], ['b', -1, ['b', 'a', 'c']],
  ];
  for (const [id, delta, expected] of cases) assert.deepEqual(S.moveId(items, id, delta), expected, `${id} ${delta}`);
  assert.equal(S.moveId([{ id: 'only' }], 'only', 1), null);
});

test('titles and descriptions are cleaned and limited', () => {
  assert.equal(S.cleanTitle('  Quadratic \n\t equations  '), 'Quadratic equations');
  assert.equal(S.cleanTitle(' \n\t '), '');
  assert.equal(S.cleanTitle(null), '');
  const long = S.cleanTitle('x'.repeat(400));
  assert.equal(long.length, S.MAX_TITLE);
  // The cut counts characters and keeps them whole.
  assert.equal(Array.from(S.cleanTitle('😀'.repeat(400))).length, 300);
  assert.equal(S.cleanTitle('a'.repeat(299) + ' b'), 'a'.repeat(299));

  assert.equal(S.descriptionOk('  123456789  '), false);
  assert.equal(S.descriptionOk('  1234567890 '), true);
  assert.equal(S.descriptionOk('ёжикёжикё'), false);
  assert.equal(S.cleanDescription('  ' + 'd'.repeat(5000)).length, S.MAX_DESCRIPTION);
  assert.equal(S.cleanDescription(' line\n\nline '), 'line\n\nline');
});

test('picked titles: ticked only, in order, cleaned, no blanks, no repeats, none already planned', () => {
  assert.deepEqual(S.pickTitles(['A', 'b', 'a'], [true, true, true], []), ['A', 'b']);
  assert.deepEqual(S.pickTitles(['A', 'b', 'c'], [true, false, true], []), ['A', 'c']);
  assert.deepEqual(S.pickTitles(['  Fractions  ', ' ', 'Graphs', 'Powers'], [true, true, true, true], ['graphs ']),
    ['Fractions', 'Powers']);
  assert.deepEqual(S.pickTitles(['A'], [], []), []);
  assert.deepEqual(S.pickTitles(null, null, null), []);
});

test('error keys: the detail first, then 404, then the generic text', () => {
  const cases = [
    [404, 'plan_full', 'spErrFull'], [409, 'plan_not_empty', 'spErrNotEmpty'], [429, 'plan_draft_limit', 'spErrDraftLimit'],
    [404, 'plan_draft_unavailable', 'spErrDraftOff'], [404, undefined, 'spErrNotFound'], [404, 'toString', 'spErrNotFound'],
    [500, 'other', 'spErrGeneric'], [NaN, undefined, 'spErrGeneric'],
  ];
  for (const [status, detail, key] of cases) assert.equal(S.errorKey(status, detail), key, `${status} ${detail}`);
  assert.deepEqual(['no_topics', 'timeout', 'boom', undefined].map(S.draftFailKey),
    ['spDraftNoTopics', 'spDraftTimeout', 'spDraftFailed', 'spDraftFailed']);
  assert.deepEqual(['planned', 'in_progress', 'done', 'odd', undefined].map(S.statusKey),
    ['spStatusPlanned', 'spStatusInProgress', 'spStatusDone', 'spStatusPlanned', 'spStatusPlanned']);
});

test('done dates: day and month, the year only when it is not this one, nothing for a non-date', () => {
  const now = new Date(2026, 5, 1).getTime();
  assert.equal(S.doneDateText('2026-03-05', 'en-GB', now), '5 Mar');
  assert.equal(S.doneDateText('2025-12-31', 'en-GB', now), '31 Dec 2025');
  assert.match(S.doneDateText('2026-03-05T10:00:00', 'ru-RU', now), /^5 мар/);
  assert.equal(S.doneDateText('soon', 'en-GB', now), '');
  assert.equal(S.doneDateText(undefined, 'en-GB', now), '');
});
