'use strict';
// Report rules shared by the notes panel, the report sections and the dashboard's report view.
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../reports-state.js');
const I18N = require('../i18n.js');

const en = (key, vars) => I18N.t('en', key, vars);

test('processing states: pending, label key, skipped note', () => {
  const rows = [
    ['waiting_chunks', true, 'repStatusWaitingChunks', null], ['QUEUED', true, 'repStatusQueued', null],
    ['running', true, 'repStatusRunning', null], ['done', false, 'repStatusDone', null],
    ['failed', false, 'repStatusFailed', null], ['too_short', false, 'repStatusTooShort', 'repTooShortNote'],
    ['no_content', false, 'repStatusNoContent', 'repNoContentNote'], ['Discarded', false, 'repStatusDiscarded', 'repDiscardedNote'],
    ['none', false, 'repStatusNone', null], [undefined, false, 'repStatusNone', null], ['toString', false, 'repStatusNone', null],
    ['odd', false, 'repStatusNone', null], [42, false, 'repStatusNone', null],
  ];
  for (const [status, pending, label, skipped] of rows) {
    assert.equal(R.isPending(status), pending, String(status));
    assert.equal(R.statusLabelKey(status), label, String(status));
    assert.equal(R.skippedNoteKey(status), skipped, String(status));
  }
});

test('line under a pending report', () => {
  const rows = [
    [{ postprocessStatus: 'queued', queue: { etaMin: 3.7 } }, 'Lesson notes are in the queue, about 3 min.'],
    [{ postprocessStatus: 'queued', queue: { etaMin: 0 } }, en('repQueuedNote')],
    [{ postprocessStatus: 'queued' }, en('repQueuedNote')],
    [{ postprocessStatus: 'queued', queue: { etaMin: 'x' } }, en('repQueuedNote')],
    [{ postprocessStatus: 'running', queue: { etaMin: 5 } }, en('repWaiting')],
  ];
  for (const [detail, line] of rows) assert.equal(R.pendingNote(detail, en), line);
  assert.equal(R.pendingNote({ postprocessStatus: 'queued', queue: { etaMin: 2 } }), 'repQueuedEta');
  assert.equal(R.pendingNote(null), 'repWaiting');
});

test('poll timing grows by 1.4 and stops at 15 s', () => {
  const got = [0, 1, 2, 3, 4, 5, 6, 7, 20].map(R.nextPollMs);
  const want = [2000, 2800, 3920, 5488, 7683.2, 10756.48, 15000, 15000, 15000];
  got.forEach((ms, i) => assert.ok(Math.abs(ms - want[i]) < 1e-6, `${i}: ${ms}`));
  assert.equal(R.nextPollMs(-3), 2000);
  assert.equal(R.nextPollMs('x'), 2000);
});

test('lesson titles', () => {
  const long = 'Я'.repeat(100);
  const rows = [
    [{ studentName: ' Anna ', lessonContext: 'Fractions' }, en, 'Anna · Fractions'],
    [{ studentName: 'Anna' }, en, 'Anna'],
    [{ lessonContext: 'Topic ' }, en, 'Topic'],
    [{ studentName: long }, en, 'Я'.repeat(80)],
    [{ id: 'abcdefghijklmnop' }, en, 'Lesson'],
    [{ id: 'abcdefghijklmnop' }, undefined, 'abcdefghijkl'],
    [{}, undefined, '—'],
  ];
  for (const [lesson, tr, title] of rows) assert.equal(R.lessonTitle(lesson, tr), title);
});

test('dates in the interface language\'s locale', () => {
  // What cannot be read as a date shows no date, never the server's text or a number taken for a year.
  for (const value of ['', null, undefined, 'not a date', 'garbage', 7, 1741165620000, {}, ['2026-03-05']]) {
    assert.equal(R.formatWhen(value, 'en'), '', JSON.stringify(value));
  }
  for (const [locale, date] of [['en', 'en-GB'], ['es', 'es-419'], ['pt-BR', 'pt-BR'], ['ru', 'ru-RU'],
    ['pt_PT', 'pt-BR'], ['en@x', 'en-GB'], ['de', 'ru-RU'], ['', 'ru-RU']]) {
    assert.equal(R.dateLocale(locale), date, locale);
  }
  const iso = '2026-03-05T09:07:00Z';
  const expected = new Date(iso).toLocaleString('en-GB', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
  assert.equal(R.formatWhen(iso, 'en'), expected);
});

test('severity, independence, talk share, counts', () => {
  for (const [s, c] of [['high', 'high'], ['low', 'low'], ['medium', 'medium'], ['odd', 'medium'], [undefined, 'medium']]) {
    assert.equal(R.severityClass(s), c);
  }
  for (const [v, k] of [['solo', 'repIndepSolo'], ['hint', 'repIndepHint'], ['guided', 'repIndepGuided'],
    ['unsolved', 'repIndepUnsolved'], ['x', null], [undefined, null], ['constructor', null]]) {
    assert.equal(R.independenceKey(v), k);
  }
  const shares = [
    [{ tutorSec: 1500, studentSec: 1800 }, { tutor: 45, student: 55 }],
    [{ tutorSec: -5, studentSec: 10 }, { tutor: 0, student: 100 }],
    [{ tutorSec: 10 }, { tutor: 100, student: 0 }],
    [{ tutorSec: 0, studentSec: 0 }, null],
    [null, null],
  ];
  for (const [share, pct] of shares) assert.deepEqual(R.talkSharePct(share), pct);
  for (const [count, label] of [[3, '×3'], [2.9, '×2'], [1, ''], [0, ''], [undefined, ''], ['4', '×4']]) {
    assert.equal(R.problemCountLabel({ count }), label);
  }
});

test('plan suggestion lines', () => {
  assert.equal(R.planSuggestionLine({ kind: 'status', title: 'Fractions', status: 'in_progress' }, en),
    `«Fractions» → ${en('repPlanInProgress')}`);
  assert.equal(R.planSuggestionLine({ kind: 'status', title: 'F', status: 'weird' }, en), `«F» → ${en('repPlanPlanned')}`);
  assert.equal(R.planSuggestionLine({ kind: 'topic', title: 'Ratios' }, en), `${en('repPlanAdd')} «Ratios»`);
});
