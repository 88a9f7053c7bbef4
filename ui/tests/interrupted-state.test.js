// Rules of the interrupted-lessons dialog: the list request, who is asked and who is cancelled
// quietly, which answers settle a marker, and what the dialog shows of a lesson.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const S = require('../interrupted-state.js');

test('listPath: at most the first 20 non-empty ids, each encoded', () => {
  assert.equal(S.listPath([]), '/api/v1/sessions/interrupted');
  assert.equal(S.listPath(undefined), '/api/v1/sessions/interrupted');
  assert.equal(S.listPath(['', null]), '/api/v1/sessions/interrupted');
  assert.equal(S.listPath(['a b', 'x,y', 'c&d=1']), '/api/v1/sessions/interrupted?include=a%20b,x%2Cy,c%26d%3D1');
  const ids = Array.from({ length: 25 }, (_, i) => `s${i}`);
  const listed = S.listPath(['', ...ids]).split('?include=')[1].split(',');
  assert.deepEqual(listed, ids.slice(0, 20));
});

test('actionPath: finish or discard, the id encoded', () => {
  assert.equal(S.actionPath('s-1', 'finish'), '/api/v1/sessions/s-1/finish-interrupted');
  assert.equal(S.actionPath('s-1', 'discard'), '/api/v1/sessions/s-1/discard');
  assert.equal(S.actionPath('s-1', 'anything'), '/api/v1/sessions/s-1/discard');
  assert.equal(S.actionPath('../x?y', 'finish'), '/api/v1/sessions/..%2Fx%3Fy/finish-interrupted');
});

test('plan: asks about listed lessons, cancels requested unlisted markers, leaves uploading ones', () => {
  const lesson = (id) => ({ lessonId: id, studentName: id });
  const cases = [
    // markers, server lessons, uploading, asked ids, quiet discards
    [['a', 'b'], [lesson('a')], [], ['a'], ['b']],
    [['a'], [lesson('a'), lesson('other-pc')], [], ['a', 'other-pc'], []],
    [['a', 'b'], [lesson('a')], ['a', 'b'], [], []],
    [[], [lesson('x'), { studentName: 'no id' }, null], [], ['x'], []],
    [['a', 'a'], [], [], [], ['a']],
  ];
  for (const [marks, lessons, uploading, ask, quiet] of cases) {
    const out = S.plan(marks, lessons, uploading);
    assert.deepEqual(out.ask.map((l) => l.lessonId), ask, JSON.stringify([marks, uploading]));
    assert.deepEqual(out.quietDiscard, quiet, JSON.stringify([marks, uploading]));
  }
  // Past 20 markers: only the requested ones may be judged by their absence.
  const ids = Array.from({ length: 23 }, (_, i) => `m${i}`);
  const out = S.plan(ids, [lesson('m21')], []);
  assert.deepEqual(out.quietDiscard, ids.slice(0, 20));
  assert.deepEqual(out.ask.map((l) => l.lessonId), ['m21']);
});

test('markerSettled and isStillUploading by status and detail', () => {
  const r = (status, detail) => ({ status, body: detail === undefined ? {} : { detail } });
  const cases = [
    // reply, settled, still uploading
    [r(200), true, false],
    [r(204), true, false],
    [r(299), true, false],
    [r(404), true, false],
    [r(409, 'lesson_already_sealed'), true, false],
    [r(409, 'lesson_discarded'), true, false],
    [r(409, 'lesson_still_uploading'), false, true],
    [r(409, 'something_else'), false, false],
    [r(409), false, false],
    [r(400, 'lesson_discarded'), false, false],
    [r(401), false, false],
    [r(500), false, false],
    [{ status: 409, body: null }, false, false],
    [null, false, false],
  ];
  for (const [reply, settled, uploading] of cases) {
    assert.equal(S.markerSettled(reply), settled, JSON.stringify(reply));
    assert.equal(S.isStillUploading(reply), uploading, JSON.stringify(reply));
  }
});

test('recordedMinutes, hintKey and the lesson title', () => {
  for (const [sec, min] of [[299, 4], [300, 5], [59, 0], [0, 0], [-5, 0], [undefined, 0], ['600', 10]]) {
    assert.equal(S.recordedMinutes({ recordedSec: sec }), min, String(sec));
  }
  assert.equal(S.hintKey({ tooShort: true }), 'intrHintShort');
  assert.equal(S.hintKey({ tooShort: false }), 'intrHint');
  assert.equal(S.hintKey({}), 'intrHint');
  assert.equal(S.lessonTitle({ studentName: 'Ann', lessonContext: 'Algebra' }), 'Ann · Algebra');
  assert.equal(S.lessonTitle({ studentName: ' Ann ' }), 'Ann');
  assert.equal(S.lessonTitle({ lessonContext: 'Algebra', studentName: 7 }), 'Algebra');
  assert.equal(S.lessonTitle({}), '');
  assert.equal(Array.from(S.lessonTitle({ studentName: '😀'.repeat(100) })).length, 80);
  // A longer title ends at a word, with "…", within the 80 characters; one long word is cut.
  const cases = [
    [{ studentName: 'Анна Петрова', lessonContext: 'Квадратные уравнения, теорема Виета и разбор домашнего задания по алгебре за прошлую неделю' },
      'Анна Петрова · Квадратные уравнения, теорема Виета и разбор домашнего задания…'],
    [{ studentName: 'Ann', lessonContext: 'word '.repeat(20) }, `Ann · ${'word '.repeat(14).trim()}…`],
    [{ studentName: 'Ann', lessonContext: 'a'.repeat(77) }, `Ann · ${'a'.repeat(73)}…`],
    [{ studentName: 'Ann', lessonContext: 'x'.repeat(74) }, `Ann · ${'x'.repeat(74)}`],
  ];
  for (const [lesson, title] of cases) {
    assert.equal(S.lessonTitle(lesson), title);
    assert.ok(Array.from(title).length <= 80);
  }
});
