'use strict';
// The test student: its per-account flag, when it shows, its lesson times and its report.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const D = require('../demo-state.js');
const i18n = require('../i18n.js');

// A storage like the page's; `broken` throws on every call, as a page without storage does.
function memoryStorage(broken) {
  const map = new Map();
  return {
    map,
    getItem(k) { if (broken) throw new Error('off'); return map.has(k) ? map.get(k) : null; },
    setItem(k, v) { if (broken) throw new Error('off'); map.set(k, String(v)); },
  };
}

// Runs `fn` with the process in time zone `zone`.
function inZone(zone, fn) {
  const saved = process.env.TZ;
  process.env.TZ = zone;
  try {
    return fn();
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
}

test('the done key carries the account; the flag is per account and storage faults count as not done', () => {
  assert.equal(D.DONE_KEY, 'kavro-demo-done');
  assert.equal(D.DEMO_ID, '__demo__');
  for (const [account, key] of [
    ['T-1', 'kavro-demo-done:T-1'],
    ['  ann@example.com ', 'kavro-demo-done:ann@example.com'],
    [42, 'kavro-demo-done:42'],
    ['', 'kavro-demo-done'],
    ['   ', 'kavro-demo-done'],
    [null, 'kavro-demo-done'],
    [undefined, 'kavro-demo-done'],
  ]) assert.equal(D.doneKey(account), key, JSON.stringify(account));

  const storage = memoryStorage();
  assert.equal(D.readDone(storage, 'T-1'), false);
  D.markDone(storage, 'T-1');
  assert.deepEqual([...storage.map], [['kavro-demo-done:T-1', '1']]);
  assert.equal(D.readDone(storage, 'T-1'), true);
  assert.equal(D.readDone(storage, 'T-2'), false, 'a second tutor still gets one');
  assert.equal(D.readDone(storage, ''), false);
  storage.setItem('kavro-demo-done:T-2', 'true');
  assert.equal(D.readDone(storage, 'T-2'), false, 'only "1" means done');

  const broken = memoryStorage(true);
  assert.doesNotThrow(() => D.markDone(broken, 'T-1'));
  assert.equal(D.readDone(broken, 'T-1'), false);
  assert.equal(D.readDone(null, 'T-1'), false);
  assert.doesNotThrow(() => D.markDone(null, 'T-1'));
});

test('demoVisible', () => {
  for (const [state, shown] of [
    [{ demoDone: false, lessonsCount: 0 }, true],
    [{ demoDone: true, lessonsCount: 0 }, false],
    [{ demoDone: false, lessonsCount: 1 }, false],
    [{ demoDone: false, lessonsCount: 0.5 }, false],
    [{ demoDone: false, lessonsCount: '3' }, true],
    [{ demoDone: false, lessonsCount: NaN }, true],
    [{ demoDone: false }, true],
    [{ demoDone: 'yes', lessonsCount: 0 }, true],
    [undefined, true],
  ]) assert.equal(D.demoVisible(state), shown, JSON.stringify(state));
});

test('the test lesson lies today 10:00-11:00 local time at any hour, across a change of summer time', () => {
  const tr = (key) => `<${key}>`;
  const cases = [
    // zone, local day, expected start and end in UTC
    ['Europe/Berlin', [2026, 2, 28], '2026-03-28T09:00:00.000Z', '2026-03-28T10:00:00.000Z'],
    ['Europe/Berlin', [2026, 2, 29], '2026-03-29T08:00:00.000Z', '2026-03-29T09:00:00.000Z'],
    ['Europe/Berlin', [2026, 9, 25], '2026-10-25T09:00:00.000Z', '2026-10-25T10:00:00.000Z'],
    ['America/New_York', [2026, 2, 8], '2026-03-08T14:00:00.000Z', '2026-03-08T15:00:00.000Z'],
    ['Asia/Kolkata', [2026, 0, 1], '2026-01-01T04:30:00.000Z', '2026-01-01T05:30:00.000Z'],
    ['Pacific/Kiritimati', [2026, 5, 15], '2026-06-14T20:00:00.000Z', '2026-06-14T21:00:00.000Z'],
  ];
  for (const [zone, [y, m, d], start, end] of cases) {
    inZone(zone, () => {
      for (let hour = 0; hour < 24; hour++) {
        for (const minute of [0, 59]) {
          const now = new Date(y, m, d, hour, minute, 59, 999);
          if (now.getDate() !== d) continue; // a local hour the change skipped
          const label = `${zone} ${now.toString()}`;
          const slot = D.demoSlot(now, tr);
          assert.equal(slot.startsAt, start, label);
          assert.equal(slot.endsAt, end, label);
          const lesson = D.demoLesson(now.getTime(), tr);
          assert.equal(lesson.startedAt, start, label);
          assert.equal(lesson.endedAt, end, label);
        }
      }
    });
  }
  const now = new Date(2026, 2, 10, 15, 0);
  const slot = D.demoSlot(now, tr);
  assert.deepEqual({ ...slot, startsAt: 0, endsAt: 0 }, {
    id: '__demo__', demo: true, studentId: '__demo__', studentName: '<demoStudentName>', startsAt: 0, endsAt: 0,
    status: 'done', lessonId: '__demo__', recurrence: 'one_shot', source: 'manual',
  });
  const lesson = D.demoLesson(now, tr);
  assert.deepEqual({ ...lesson, startedAt: 0, endedAt: 0 }, {
    id: '__demo__', demo: true, studentId: '__demo__', studentName: '<demoStudentName>', lessonContext: '<demoTopic>',
    startedAt: 0, endedAt: 0, postprocessStatus: 'done', status: 'completed',
  });
});

test('the test report: every text from the message table in the page language, the notes document whole', () => {
  for (const lang of ['ru', 'en', 'es', 'pt-BR']) {
    const tr = (key) => i18n.t(lang, key);
    const report = D.demoReport(tr);
    // Every text a report field holds is a real message, never a key the table lacks.
    const texts = [];
    (function collect(v) {
      if (typeof v === 'string') texts.push(v);
      else if (v && typeof v === 'object') Object.values(v).forEach(collect);
    })(report);
    for (const text of texts) assert.doesNotMatch(text, /^demo[A-Z]\w*$/, `${lang}: ${text}`);
    assert.equal(report.demo, true);
    assert.equal(report.protocolSummary, tr('demoSummary'));
    assert.equal(report.conspectTitle, tr('demoTopic'));
    assert.deepEqual(report.talkShare, { tutorSec: 1500, studentSec: 1800 });
    assert.deepEqual(report.tasks.map((x) => [x.ref, x.independence]), [[tr('demoTask1'), 'solo'], [tr('demoTask2'), 'hint']]);
    assert.deepEqual(report.strengths.map((x) => x.t), ['12:40', '31:05']);
    assert.deepEqual(report.problems.map((x) => [x.skill, x.correctAnswer, x.severity, x.count]),
      [[tr('demoProblem1'), tr('demoProblem1Correct'), 'high', 3], [tr('demoProblem2'), tr('demoProblem2Correct'), 'medium', 1]]);
    assert.deepEqual([report.misconceptions, report.planSuggestions], [[], []]);
    assert.deepEqual(report.homework, [tr('demoHomework1'), tr('demoHomework2')]);
    assert.deepEqual(report.preLesson, { recapitulate: [tr('demoRecap')], newTopicSuggestions: [tr('demoNewTopic')], tutorNotes: '' });
    assert.equal(report.conspectLatex, ['\\documentclass{article}', '\\usepackage[utf8]{inputenc}',
      '\\usepackage[T2A]{fontenc}', '\\usepackage[russian]{babel}', '\\usepackage{amsmath,amssymb}', '\\begin{document}',
      `\\section*{${tr('demoTopic')}}`, tr('demoConspectIntro'),
      '\\[ax^2 + bx + c = 0, \\quad D = b^2 - 4ac, \\quad x_{1,2} = \\frac{-b \\pm \\sqrt{D}}{2a}\\]',
      `\\subsection*{${tr('demoConspectExample')}}`, '$x^2 - 5x + 6 = 0$: $D = 25 - 24 = 1$, $x_1 = 2$, $x_2 = 3$.',
      `\\subsection*{${tr('demoConspectMistakes')}}`, tr('demoConspectMistakesText'), '\\end{document}', ''].join('\n'));
  }
  // A fresh record each time: a caller that edits its copy leaves the next one alone.
  const tr = (key) => key;
  const a = D.demoReport(tr);
  a.homework.push('x');
  assert.equal(D.demoReport(tr).homework.length, 2);
});
