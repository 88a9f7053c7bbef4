// @ts-check
/* The test student: a made-up finished lesson with a full report, shown on the dashboard and in the
   notes list until the tutor's first real lesson, so that a new tutor sees what a student's page
   holds. It lives only in the page: no server rows. Every text comes from the message table through
   the caller's `tr`. Pure: no elements, no native calls; storage is handed in. */
(function (root) {
  'use strict';

  var DEMO_ID = '__demo__';
  var DONE_KEY = 'kavro-demo-done';

  // The flag is kept per account, so a second tutor on the same computer still gets a test student.
  function doneKey(account) {
    var id = account === undefined || account === null ? '' : String(account).trim();
    return id === '' ? DONE_KEY : DONE_KEY + ':' + id;
  }

  function demoVisible(state) {
    var s = state || {};
    if (s.demoDone === true) return false;
    return !(typeof s.lessonsCount === 'number' && s.lessonsCount > 0);
  }

  // A storage that cannot be read counts as not done.
  function readDone(storage, account) {
    try {
      return !!storage && storage.getItem(doneKey(account)) === '1';
    } catch (e) {
      return false;
    }
  }

  function markDone(storage, account) {
    try {
      if (storage) storage.setItem(doneKey(account), '1');
    } catch (e) {
      // Storage is off or full: the test student simply shows again next time.
    }
  }

  function dateOf(now) {
    var d = now instanceof Date ? now : new Date(now === undefined ? Date.now() : now);
    return Number.isFinite(d.getTime()) ? d : new Date();
  }

  // Today 10:00-11:00 on the local clock, whatever the hour; the clock time is kept across a change
  // to or from summer time, since the local calendar fields are set, not an offset added.
  function lessonTimes(now) {
    var d = dateOf(now);
    var start = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 10, 0, 0, 0);
    var end = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 11, 0, 0, 0);
    return { start: start.toISOString(), end: end.toISOString() };
  }

  function demoSlot(now, tr) {
    var times = lessonTimes(now);
    return {
      id: DEMO_ID,
      demo: true,
      studentId: DEMO_ID,
      studentName: tr('demoStudentName'),
      startsAt: times.start,
      endsAt: times.end,
      status: 'done',
      lessonId: DEMO_ID,
      recurrence: 'one_shot',
      source: 'manual',
    };
  }

  function demoLesson(now, tr) {
    var times = lessonTimes(now);
    return {
      id: DEMO_ID,
      demo: true,
      studentId: DEMO_ID,
      studentName: tr('demoStudentName'),
      lessonContext: tr('demoTopic'),
      startedAt: times.start,
      endedAt: times.end,
      postprocessStatus: 'done',
      status: 'completed',
    };
  }

  function demoConspect(tr) {
    return [
      '\\documentclass{article}',
      '\\usepackage[utf8]{inputenc}',
      '\\usepackage[T2A]{fontenc}',
      '\\usepackage[russian]{babel}',
      '\\usepackage{amsmath,amssymb}',
      '\\begin{document}',
      '\\section*{' + tr('demoTopic') + '}',
      tr('demoConspectIntro'),
      '\\[ax^2 + bx + c = 0, \\quad D = b^2 - 4ac, \\quad x_{1,2} = \\frac{-b \\pm \\sqrt{D}}{2a}\\]',
      '\\subsection*{' + tr('demoConspectExample') + '}',
      '$x^2 - 5x + 6 = 0$: $D = 25 - 24 = 1$, $x_1 = 2$, $x_2 = 3$.',
      '\\subsection*{' + tr('demoConspectMistakes') + '}',
      tr('demoConspectMistakesText'),
      '\\end{document}',
    ].join('\n') + '\n';
  }

  // In the shape of a lesson's report as the server gives it.
  function demoReport(tr) {
    return {
      demo: true,
      protocolSummary: tr('demoSummary'),
      conspectLatex: demoConspect(tr),
      conspectTitle: tr('demoTopic'),
      talkShare: { tutorSec: 1500, studentSec: 1800 },
      tasks: [
        { ref: tr('demoTask1'), result: tr('demoTask1Result'), independence: 'solo' },
        { ref: tr('demoTask2'), result: tr('demoTask2Result'), independence: 'hint' },
      ],
      strengths: [
        { skill: tr('demoStrength1'), evidence: tr('demoStrength1Evidence'), t: '12:40' },
        { skill: tr('demoStrength2'), evidence: tr('demoStrength2Evidence'), t: '31:05' },
      ],
      problems: [
        { skill: tr('demoProblem1'), detail: tr('demoProblem1Detail'), correctAnswer: tr('demoProblem1Correct'), severity: 'high', count: 3 },
        { skill: tr('demoProblem2'), detail: tr('demoProblem2Detail'), correctAnswer: tr('demoProblem2Correct'), severity: 'medium', count: 1 },
      ],
      misconceptions: [],
      progressNote: tr('demoProgress'),
      planSuggestions: [],
      parentReport: tr('demoParent'),
      homework: [tr('demoHomework1'), tr('demoHomework2')],
      nextFocus: tr('demoNextFocus'),
      preLesson: { recapitulate: [tr('demoRecap')], newTopicSuggestions: [tr('demoNewTopic')], tutorNotes: '' },
    };
  }

  var api = Object.freeze({
    DEMO_ID: DEMO_ID,
    DONE_KEY: DONE_KEY,
    doneKey: doneKey,
    demoVisible: demoVisible,
    readDone: readDone,
    markDone: markDone,
    demoSlot: demoSlot,
    demoLesson: demoLesson,
    demoReport: demoReport,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_DEMO_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
