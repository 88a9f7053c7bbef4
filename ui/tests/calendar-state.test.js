'use strict';
// The slot of now and what a start from the capture panel means.
const test = require('node:test');
const assert = require('node:assert/strict');
const cal = require('../calendar-state.js');

const MIN = 60 * 1000;
const NOW = Date.parse('2026-03-10T12:00:00Z');
const at = (minutes) => new Date(NOW + minutes * MIN).toISOString();
const row = (id, studentId, from, to, status = 'scheduled') => ({ id, studentId, startsAt: at(from), endsAt: at(to), status });

test('the slot of now', () => {
  const cases = [
    ['nothing today', [], null],
    ['a lesson 15 minutes ahead counts', [row('a', 's1', 15, 75)], 'a'],
    ['16 minutes ahead does not', [row('a', 's1', 16, 75)], null],
    ['until its end, inclusive', [row('a', 's1', -60, 0)], 'a'],
    ['not after its end', [row('a', 's1', -61, -1)], null],
    ['a recording row wins, in list order', [row('a', 's1', -5, 55), row('b', 's2', -200, -100, 'recording')], 'b'],
    ['the earliest start first', [row('a', 's1', 10, 70), row('b', 's2', -10, 50)], 'b'],
    ['equal starts keep list order', [row('b', 's2', 0, 60), row('a', 's1', 0, 60)], 'b'],
    ['done and missed-by-status rows', [row('a', 's1', -10, 50, 'done'), row('b', 's2', -5, 55, 'missed')], 'b'],
  ];
  for (const [name, rows, id] of cases) {
    const slot = cal.currentSlot(rows, NOW);
    assert.equal(slot ? slot.id : null, id, name);
  }
});

test('a scheduled row turns missed 20 minutes after its end', () => {
  const r = row('a', 's1', -80, -20);
  assert.equal(cal.effectiveStatus(r, NOW), 'scheduled');
  assert.equal(cal.effectiveStatus(r, NOW + 1), 'missed');
});

test('start choice of the picker value', () => {
  const rows = [
    row('r1', 's1', -5, 55, 'recording'),
    row('a', 's2', 30, 90),
    row('b', 's2', -5, 55),
    row('c', 's3', 5, 65),
  ];
  assert.equal(cal.NO_STUDENT, '__none__');
  assert.deepEqual(cal.startChoice('__none__', rows, NOW), { kind: 'none' });
  assert.deepEqual(cal.startChoice('', rows, NOW), { kind: 'need' });
  assert.deepEqual(cal.startChoice(undefined, rows, NOW), { kind: 'need' });
  assert.deepEqual(cal.startChoice('s2', rows, NOW), { kind: 'slot', slot: rows[2] });
  assert.deepEqual(cal.startChoice('s3', rows, NOW), { kind: 'slot', slot: rows[3] });
  // Its only slot of now is already recording: a lesson of its own.
  assert.deepEqual(cal.startChoice('s1', rows, NOW), { kind: 'student', studentId: 's1' });
  assert.deepEqual(cal.startChoice('s9', rows, NOW), { kind: 'student', studentId: 's9' });
});

test('local day key and bounds', () => {
  const d = new Date(2026, 0, 5, 23, 59, 59);
  assert.equal(cal.localDayKey(d), '2026-01-05');
  const range = cal.dayRange(d);
  assert.equal(range.from, new Date(2026, 0, 5).toISOString());
  assert.equal(range.to, new Date(2026, 0, 6).toISOString());
});
