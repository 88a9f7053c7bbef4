'use strict';
// The calendar rules that do not depend on the time zone: statuses, the corner card's texts and
// buttons, clocks, snapping, form times, colours and subject choices.
const test = require('node:test');
const assert = require('node:assert/strict');
const cal = require('../calendar-state.js');
const { t: translate } = require('../i18n.js');

const en = (key, vars) => translate('en', key, vars);
const ru = (key, vars) => translate('ru', key, vars);
const NOW = Date.parse('2026-03-10T12:00:00Z');
const MIN = 60 * 1000;
const iso = (ms) => new Date(ms).toISOString();

test('the constants', () => {
  assert.equal(cal.NO_STUDENT, '__none__');
  assert.equal(cal.SNAP_MIN, 15);
  assert.equal(cal.MISSED_AFTER_MS, 1200000);
  assert.deepEqual(cal.hourSpan(), { from: 0, to: 24 });
  assert.deepEqual([...cal.STUDENT_COLORS], ['olive', 'terracotta', 'sky', 'plum', 'sand', 'teal']);
  assert.ok(Object.isFrozen(cal));
});

test('statuses as the clock sees them', () => {
  const row = (status, endMs) => ({ id: 'a', status, startsAt: iso(endMs - 60 * MIN), endsAt: iso(endMs) });
  const cases = [
    // [status, end relative to now (ms), effective, chip]
    ['scheduled', -20 * MIN, 'scheduled', 'soon'],
    ['scheduled', -20 * MIN - 1, 'missed', 'missed'],
    ['scheduled', 30 * MIN, 'scheduled', 'soon'],
    ['recording', -300 * MIN, 'recording', 'going'],
    ['done', -300 * MIN, 'done', 'done'],
    ['missed', 30 * MIN, 'missed', 'missed'],
    ['something new', 0, 'something new', 'soon'],
  ];
  for (const [status, end, effective, chip] of cases) {
    const r = row(status, NOW + end);
    assert.equal(cal.effectiveStatus(r, NOW), effective, `${status} ${end}`);
    assert.equal(cal.statusChip(r, NOW), chip, `${status} ${end}`);
  }
  assert.equal(cal.effectiveStatus({ status: 'scheduled', endsAt: 'not a time' }, NOW), 'scheduled');
});

test('the slot of now skips a row that is already recording when the picker starts', () => {
  const rows = [{ id: 'r', studentId: 's1', startsAt: iso(NOW - 5 * MIN), endsAt: iso(NOW + 55 * MIN), status: 'recording' }];
  assert.equal(cal.currentSlot(rows, NOW), rows[0]);
  assert.deepEqual(cal.startChoice('s1', rows, NOW), { kind: 'student', studentId: 's1' });
});

test('the clock text', () => {
  const cases = [[0, '00:00'], [59, '00:59'], [61.9, '01:01'], [3599, '59:59'], [3600, '1:00:00'],
    [36061, '10:01:01'], [-5, '00:00'], [undefined, '00:00'], [null, '00:00'], [NaN, '00:00'], ['75', '01:15']];
  for (const [seconds, text] of cases) assert.equal(cal.formatClock(seconds), text, String(seconds));
});

test('a corner row as one line', () => {
  const row = (student, phase) => ({ appointmentId: 'a1', student, phase });
  const cases = [
    [row('Anna', { kind: 'soon', inSec: 1 }), 'Anna · in 1 min'],
    [row('Anna', { kind: 'soon', inSec: 60 }), 'Anna · in 1 min'],
    [row('Anna', { kind: 'soon', inSec: 61 }), 'Anna · in 2 min'],
    [row('Anna', { kind: 'soon', inSec: 120 }), 'Anna · in 2 min'],
    [row('Anna', { kind: 'soon', inSec: 0 }), 'Anna · in 1 min'],
    [row('Anna', { kind: 'late', lateSec: 0 }), 'Anna · time to start'],
    [row('Anna', { kind: 'late', lateSec: 59 }), 'Anna · time to start'],
    [row('Anna', { kind: 'late', lateSec: 60 }), 'Anna · started 1 min ago'],
    [row('Anna', { kind: 'late', lateSec: 119 }), 'Anna · started 1 min ago'],
    [row('Anna', { kind: 'late', lateSec: 120 }), 'Anna · started 2 min ago'],
    [row('Anna', { kind: 'running', elapsedSec: 3599 }), 'Anna · recording 59:59'],
    [row('Anna', { kind: 'running', elapsedSec: 3600 }), 'Anna · recording 1:00:00'],
    [row('Anna', { kind: 'overtime', elapsedSec: 4000 }), 'Anna · time is up'],
    [row('Anna', { kind: 'paused' }), 'Anna'],
    [row('Anna', undefined), 'Anna'],
    // A name is put in as given, placeholders and all.
    [row('{min} <b>$&', { kind: 'overtime', elapsedSec: 1 }), '{min} <b>$& · time is up'],
  ];
  for (const [r, text] of cases) assert.equal(cal.rowText(r, en), text, JSON.stringify(r));
  // No student (a lesson without a slot): the no-card text in every phase.
  for (const student of [null, '', undefined]) {
    const phases = [[{ kind: 'soon', inSec: 30 }, 'Lesson without a card · in 1 min'],
      [{ kind: 'late', lateSec: 10 }, 'Lesson without a card · time to start'],
      [{ kind: 'late', lateSec: 600 }, 'Lesson without a card · started 10 min ago'],
      [{ kind: 'running', elapsedSec: 5 }, 'Lesson without a card · recording 00:05'],
      [{ kind: 'overtime', elapsedSec: 5 }, 'Lesson without a card · time is up'],
      [null, 'Lesson without a card']];
    for (const [phase, text] of phases) assert.equal(cal.rowText(row(student, phase), en), text, `${student} ${JSON.stringify(phase)}`);
  }
  assert.equal(cal.rowText({ student: 'Аня', phase: { kind: 'soon', inSec: 90 } }, ru), 'Аня · через 2 мин');
});

test('the corner view as lines and buttons', () => {
  const start = (student, id = 'a1') => ({ kind: 'start', row: { appointmentId: id, student, phase: { kind: 'late', lateSec: 0 } } });
  const current = (student, extra = {}) => ({ appointmentId: student ? 'c1' : null, student, phase: { kind: 'running', elapsedSec: 65 }, ...extra });
  const next = (student) => ({ appointmentId: 'n1', student, phase: { kind: 'soon', inSec: 90 } });
  const hidden = { visible: false, lines: [], buttons: [] };
  const cases = [
    ['no view', null, hidden],
    ['undefined', undefined, hidden],
    ['hidden', { kind: 'hidden' }, hidden],
    ['an unknown kind', { kind: 'later' }, hidden],
    ['start', start('Anna'), {
      visible: true, lines: ['Anna · time to start'], skipId: 'a1',
      buttons: [{ id: 'start', role: 'primary', label: 'Start', appointmentId: 'a1' }],
    }],
    ['start without a student', start(null), {
      visible: true, lines: ['Lesson without a card · time to start'], skipId: 'a1',
      buttons: [{ id: 'start', role: 'primary', label: 'Start', appointmentId: 'a1' }],
    }],
    ['recording without a next row', { kind: 'recording', current: current('Anna', { remainingSec: 600 }), next: null }, {
      visible: true, lines: ['Anna · recording 01:05'], skipId: null,
      buttons: [{ id: 'finish', role: 'primary', label: 'Finish' }],
    }],
    ['recording with a next row', { kind: 'recording', current: current('Anna'), next: next('Boris') }, {
      visible: true, lines: ['Anna · recording 01:05', 'Boris · in 2 min'], skipId: null,
      buttons: [{ id: 'handoff', role: 'primary', label: 'Finish Anna and start Boris' },
        { id: 'finish', role: 'secondary', label: 'Finish only' }],
    }],
    ['a lesson without a slot hands over', { kind: 'recording', current: current(null), next: next('Boris') }, {
      visible: true, lines: ['Lesson without a card · recording 01:05', 'Boris · in 2 min'], skipId: null,
      buttons: [{ id: 'handoff', role: 'primary', label: 'Finish and start Boris' },
        { id: 'finish', role: 'secondary', label: 'Finish only' }],
    }],
    ['the next row without a student', { kind: 'recording', current: current('Anna'), next: next(null) }, {
      visible: true, lines: ['Anna · recording 01:05', 'Lesson without a card · in 2 min'], skipId: null,
      buttons: [{ id: 'handoff', role: 'primary', label: 'Finish Anna and start Lesson without a card' },
        { id: 'finish', role: 'secondary', label: 'Finish only' }],
    }],
  ];
  for (const [name, view, description] of cases) assert.deepEqual(cal.describeCorner(view, en), description, name);
  assert.equal('skipId' in cal.describeCorner({ kind: 'hidden' }, en), false);
});

test('snapping to the grid', () => {
  const cases = [[0, 0], [7.4, 0], [7.5, 15], [-7.5, 0], [-10, 0], [22.5, 30], [600, 600], [1417, 1410],
    [1430, 1425], [1440, 1425], [5000, 1425], [NaN, 0], [undefined, 0]];
  for (const [m, snapped] of cases) {
    assert.ok(Object.is(cal.snapMinutes(m), snapped), `${m} -> ${cal.snapMinutes(m)}`);
  }
  assert.deepEqual([0, 5, 59, 60, 605, 1439].map(cal.hhmmFromMinutes), ['00:00', '00:05', '00:59', '01:00', '10:05', '23:59']);
});

test('the end time follows the start', () => {
  const cases = [
    ['23:30', '', 60, '23:59'],
    ['10:00', '11:00', 60, null],
    ['10:00', '09:00', 60, '11:00'],
    ['10:00', '10:00', 60, '11:00'],
    ['10:00', '25:00', 45, '10:45'],
    ['9:15', '', undefined, '10:15'],
    [' 9:15 ', 'later', 90, '10:45'],
    ['24:00', '', 60, null],
    ['10:60', '', 60, null],
    ['1000', '', 60, null],
    ['', '11:00', 60, null],
    [null, null, 60, null],
  ];
  for (const [from, to, length, end] of cases) {
    assert.equal(cal.followEndTime(from, to, length), end, `${from} ${to} ${length}`);
  }
});

test('form times become slot instants', () => {
  const day = new Date(2026, 4, 12, 17, 45);
  const at = (h, m) => new Date(2026, 4, 12, h, m).toISOString();
  assert.deepEqual(cal.buildSlotTimes(day, '9:05', '10:30'), { startsAt: at(9, 5), endsAt: at(10, 30) });
  assert.deepEqual(cal.buildSlotTimes(day, '00:00', '23:59'), { startsAt: at(0, 0), endsAt: at(23, 59) });
  const cases = [
    ['10:00', '10:00', 'end_before_start'],
    ['10:00', '09:59', 'end_before_start'],
    ['10:00', '24:00', 'time_invalid'],
    ['24:00', '10:00', 'time_invalid'],
    ['10:00', '', 'time_invalid'],
    ['10:0', '11:00', 'time_invalid'],
    ['10:00:00', '11:00', 'time_invalid'],
    ['-1:00', '11:00', 'time_invalid'],
  ];
  for (const [from, to, error] of cases) assert.deepEqual(cal.buildSlotTimes(day, from, to), { error }, `${from} ${to}`);
  // An edited lesson past midnight (its length on the clock given): an end earlier than the start
  // lies on the next day where the lesson is then at most 12 hours long, or as long as the row was;
  // every other slip keeps the ordinary rules.
  const next = (h, m) => new Date(2026, 4, 13, h, m).toISOString();
  const overnight = [
    // [start, end, the row's length (min), result]
    ['23:30', '00:30', 60, { startsAt: at(23, 30), endsAt: next(0, 30) }],
    ['23:00', '00:00', 60, { startsAt: at(23, 0), endsAt: next(0, 0) }],
    ['23:30', '11:30', 60, { startsAt: at(23, 30), endsAt: next(11, 30) }],
    ['20:00', '10:00', 14 * 60, { startsAt: at(20, 0), endsAt: next(10, 0) }],
    ['22:00', '23:00', 60, { startsAt: at(22, 0), endsAt: at(23, 0) }],
    ['23:30', '23:00', 60, { error: 'end_before_start' }],
    ['22:00', '21:00', 60, { error: 'end_before_start' }],
    ['10:00', '09:59', 60, { error: 'end_before_start' }],
    ['23:30', '11:31', 60, { error: 'end_before_start' }],
    ['20:00', '10:01', 14 * 60, { error: 'end_before_start' }],
    ['23:30', '23:30', 60, { error: 'end_before_start' }],
    ['23:30', '24:30', 60, { error: 'time_invalid' }],
    ['23:30', '00:30', 0, { error: 'end_before_start' }],
    ['23:30', '00:30', undefined, { error: 'end_before_start' }],
    ['23:30', '00:30', true, { error: 'end_before_start' }],
  ];
  for (const [from, to, length, result] of overnight) {
    assert.deepEqual(cal.buildSlotTimes(day, from, to, length), result, `${from} ${to} ${length}`);
  }
  // Which rows run past midnight, and how long they are on the clock.
  const row = (from, to) => ({ startsAt: from, endsAt: to });
  assert.equal(cal.overnightLength(row(at(23, 30), next(0, 30))), 60);
  assert.equal(cal.overnightLength(row(at(23, 0), next(0, 0))), 60);
  assert.equal(cal.overnightLength(row(at(20, 0), next(10, 0))), 14 * 60);
  assert.equal(cal.overnightLength(row(at(22, 0), at(23, 59))), 0);
  assert.equal(cal.overnightLength(row(next(0, 30), at(23, 30))), 0);
  assert.equal(cal.overnightLength(row('never', next(0, 30))), 0);
  assert.equal(cal.overnightLength(null), 0);
  assert.equal(cal.atLocalTime(day, '7:5'), null);
  assert.equal(cal.atLocalTime(new Date(NaN), '07:05'), null);
  assert.equal(cal.atLocalTime(day, '07:05').getTime(), new Date(2026, 4, 12, 7, 5).getTime());
});

test('times of day and overlap peers', () => {
  const at = new Date(2026, 4, 12, 7, 5, 59);
  assert.equal(cal.formatHHMM(at.toISOString()), '07:05');
  assert.equal(cal.formatHHMM('nonsense'), '');
  const rows = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  assert.deepEqual(cal.overlapPeers({ id: 'x', overlapsWith: ['c', 'a', 'zz'] }, rows), [rows[0], rows[2]]);
  assert.deepEqual(cal.overlapPeers({ id: 'x' }, rows), []);
});

test('the week grid: lanes for overlapping lessons', () => {
  const on = (day, h, m) => new Date(2026, 2, 9 + day, h, m).toISOString();
  const slot = (id, day, from, to) => ({ id, startsAt: on(day, ...from), endsAt: on(day, ...to) });
  const rows = [
    slot('c', 1, [11, 0], [12, 0]),
    slot('a', 1, [10, 0], [11, 0]),
    slot('b', 1, [10, 30], [11, 30]),
    slot('d', 1, [12, 0], [12, 30]),
    slot('short', 0, [8, 0], [8, 5]),
    slot('sunday', 6, [23, 30], [24, 30]),
    { id: 'broken', startsAt: 'never', endsAt: 'never' },
    slot('next week', 7, [9, 0], [10, 0]),
  ];
  const items = cal.layoutWeek(rows, new Date(2026, 2, 12), cal.hourSpan());
  const brief = items.map((i) => [i.slot.id, i.day, i.top, i.height, i.lane, i.lanes]);
  assert.deepEqual(brief, [
    ['short', 0, 480, 15, 0, 1],
    ['a', 1, 600, 60, 0, 2],
    ['b', 1, 630, 60, 1, 2],
    ['c', 1, 660, 60, 0, 2],
    ['d', 1, 720, 30, 0, 1],
    ['sunday', 6, 1410, 60, 0, 1],
  ]);
  assert.deepEqual(Object.keys(items[0]).sort(), ['day', 'height', 'lane', 'lanes', 'slot', 'top']);
  // Equal tops put the longer lesson first; a span that starts later shifts the tops.
  const tie = [slot('short', 2, [9, 0], [9, 30]), slot('long', 2, [9, 0], [10, 0])];
  assert.deepEqual(cal.layoutWeek(tie, new Date(2026, 2, 12), { from: 8, to: 20 })
    .map((i) => [i.slot.id, i.top, i.lane, i.lanes]), [['long', 60, 0, 2], ['short', 60, 1, 2]]);
  assert.equal(cal.initialScrollMinute(rows, new Date(2026, 2, 12)), 480);
  assert.equal(cal.initialScrollMinute([slot('x', 3, [13, 20], [14, 0])], new Date(2026, 2, 12)), 800);
  assert.equal(cal.initialScrollMinute([rows[7]], new Date(2026, 2, 12)), 480);
  assert.equal(cal.initialScrollMinute(null, new Date(2026, 2, 12)), 480);
});

test('a stable colour per student', () => {
  // h = h * 31 + unit, modulo 2^32, then modulo 6.
  const reference = (id) => {
    let h = 0n;
    for (const ch of id) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 4294967296n;
    return cal.STUDENT_COLORS[Number(h % 6n)];
  };
  for (const id of ['a', 'b', 'student-42', 'f47ac10b-58cc-4372-a567-0e02b2c3d479', 'Аня', 'x'.repeat(200), 'a😀b', '😀']) {
    assert.equal(cal.studentColor(id), reference(id), id);
  }
  assert.equal(cal.studentColor('a'), 'terracotta'); // 97 % 6 = 1
  // A character outside the basic plane counts once, by its first UTF-16 unit: 0xD83D % 6 = 1.
  assert.equal(cal.studentColor('😀'), 'terracotta');
  assert.equal(cal.studentColor('😀'), cal.STUDENT_COLORS[0xd83d % 6]);
  assert.equal(cal.studentColor(''), 'olive');
  assert.equal(cal.studentColor(undefined), 'olive');
});

test('the subject picker\'s choices', () => {
  const math = { slug: 'math', nameRu: 'Математика', nameEn: 'Mathematics' };
  const phys = { slug: 'physics', nameRu: 'Физика', nameEn: 'Physics' };
  const chem = { slug: 'chemistry', nameRu: 'Химия', nameEn: 'Chemistry' };
  const all = [math, phys, chem];
  const cases = [
    ['one taught subject is locked', [all, ['physics']], { list: [phys], locked: 'physics' }],
    ['in the order of the subjects', [all, ['chemistry', 'math']], { list: [math, chem], locked: null }],
    ['none taught', [all, []], { list: [], locked: null }],
    ['empty slugs do not count', [all, ['', null]], { list: [], locked: null }],
    ['the student\'s own subject stays', [all, ['math'], 'chemistry'], { list: [math, chem], locked: null }],
    ['the only subject is the student\'s own', [all, [], 'physics'], { list: [phys], locked: 'physics' }],
    ['a preferred slug already listed', [all, ['math'], 'math'], { list: [math], locked: 'math' }],
    ['an unknown preferred slug', [all, ['math'], 'latin'], { list: [math], locked: 'math' }],
    ['no subjects', [null, ['math']], { list: [], locked: null }],
  ];
  for (const [name, args, result] of cases) assert.deepEqual(cal.subjectChoices(...args), result, name);
});
