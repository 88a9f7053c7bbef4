// The lesson form and the student tools of the calendar panel: unfolding times, a new lesson from
// the grid, editing and series scope, subjects, saving (guarded, with a new student), overlap notes,
// the lesson cancel, rename and erase.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';
import { NOW, STUDENTS, row, ok, calRoutes, openCalendar, relayed } from './support/calendar.mjs';

const env = useBrowser();
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const form = (p) => p.page.evaluate(() => {
  const v = (id) => document.getElementById(id).value;
  const shown = (id) => !document.getElementById(id).classList.contains('hidden');
  return {
    open: document.getElementById('cal-add').open, date: v('cal-date'), from: v('cal-from'), to: v('cal-to'),
    student: v('cal-student'), subject: v('cal-subject'), subjectShown: shown('cal-subject'), scopeRow: shown('cal-reschedule-row'),
    tools: shown('cal-student-tools'), newName: shown('cal-student-new'), note: document.getElementById('cal-note').textContent,
  };
});
const at = (hhmm) => Date.parse(`2026-03-10T${hhmm}:00Z`) - 1000;

test('unfolding with an empty start proposes the next half hour, capped at 23:00 to 23:59', async () => {
  const cases = [['10:00', '10:30', '11:30'], ['10:29', '10:30', '11:30'], ['10:30', '11:00', '12:00'], ['23:10', '23:00', '23:59']];
  for (const [now, from, to] of cases) {
    const p = await openCalendar(env, { clock: at(now) });
    await p.page.click('#cal-add > summary');
    await p.settle();
    const f = await form(p);
    assert.deepEqual([f.open, f.date, f.from, f.to], [true, '2026-03-10', from, to], `at ${now}`);
    await p.finish();
  }
});

test('a grid click starts a new lesson at the snapped minute; at 23:30 it ends at 23:59', async () => {
  const p = await openCalendar(env);
  const clickAt = async (day, minute) => {
    await p.page.evaluate((m) => { document.querySelector('.cal-wk-body').scrollTop = m * 0.8 - 100; }, minute);
    await p.page.locator(`.cal-wk-col[data-day="${day}"]`).click({ position: { x: 20, y: minute * 0.8 + 0.2 } });
    await p.settle();
  };
  await clickAt(3, 14 * 60 + 20);
  let f = await form(p);
  assert.deepEqual([f.open, f.date, f.from, f.to], [true, '2026-03-12', '14:00', '15:00']);
  await clickAt(6, 23 * 60 + 46);
  f = await form(p);
  assert.deepEqual([f.date, f.from, f.to], ['2026-03-15', '23:30', '23:59']);
  await p.finish();
});

test('editing: scope only for a series row, "series" only when chosen; cancel with "?scope=series" only then', async () => {
  const rows = [
    row('one', 's1', 11, '09:00', '10:00', { subjectSlug: 'math' }),
    row('ser', 's2', 12, '09:00', '10:00', { recurrence: 'weekly', seriesId: 'S1' }),
  ];
  const p = await openCalendar(env, { rows });
  const editAndSave = async (title, series) => {
    await p.page.click(`.cal-ev[title$="${title}"] .cal-ev-name`);
    await p.settle();
    if (series) await p.page.click('#cal-scope-series');
    await p.clearCalls();
    await p.page.click('#cal-submit');
    await p.settle();
    return (await relayed(p, 'PATCH')).map((a) => [a.path, a.body]);
  };
  await p.page.click('.cal-ev .cal-ev-name >> nth=0');
  await p.settle();
  let f = await form(p);
  assert.deepEqual([f.date, f.from, f.to, f.student, f.scopeRow, f.subject], ['2026-03-11', '09:00', '10:00', 's1', false, 'math']);
  await p.page.click('#cal-cancel');
  await p.settle();
  let patches = await editAndSave('Boris 09:00–10:00', false);
  assert.equal(patches.length, 1);
  assert.equal(patches[0][0], '/api/v1/appointments/ser');
  assert.equal(patches[0][1].rescheduleScope, 'single');
  assert.equal(patches[0][1].recurrence, 'weekly');
  patches = await editAndSave('Boris 09:00–10:00', true);
  assert.equal(patches[0][1].rescheduleScope, 'series');
  // A row outside a series sends no scope.
  await p.page.click('.cal-ev .cal-ev-name >> nth=0');
  await p.settle();
  await p.clearCalls();
  await p.page.click('#cal-submit');
  await p.settle();
  patches = (await relayed(p, 'PATCH')).map((a) => a.body);
  assert.equal('rescheduleScope' in patches[0], false);
  assert.deepEqual(patches[0], { studentId: 's1', startsAt: '2026-03-11T09:00:00.000Z', endsAt: '2026-03-11T10:00:00.000Z', subjectSlug: 'math', recurrence: 'one_shot' });

  // The lesson cancel: armed for 4 s, then the series delete only with the scope chosen.
  const cancel = async (series) => {
    await p.page.click('.cal-ev[title$="Boris 09:00–10:00"] .cal-ev-name');
    await p.settle();
    if (series) await p.page.click('#cal-scope-series');
    await p.page.click('#cal-cancel-lesson');
    assert.equal(await p.page.textContent('#cal-cancel-lesson'), await tr(p, 'calCancelLessonSure'));
    await p.clearCalls();
    await p.page.click('#cal-cancel-lesson');
    await p.settle();
    return (await relayed(p, 'DELETE')).map((a) => a.path);
  };
  assert.deepEqual(await cancel(false), ['/api/v1/appointments/ser']);
  assert.equal((await form(p)).note, await tr(p, 'calCancelled'));
  assert.deepEqual(await cancel(true), ['/api/v1/appointments/ser?scope=series']);
  assert.equal((await form(p)).note, await tr(p, 'calCancelledSeries'));
  await p.finish();
});

test('subjects: one taught subject hides the picker and is saved; a student\'s own subject stays selectable', async () => {
  const p = await openCalendar(env, { slugs: ['phys'] });
  await p.page.click('#cal-add > summary');
  await p.settle();
  await p.page.selectOption('#cal-student', 's2');
  let f = await form(p);
  assert.equal(f.subjectShown, false);
  await p.clearCalls();
  await p.page.click('#cal-submit');
  await p.settle();
  assert.equal((await relayed(p, 'POST'))[0].body.subjectSlug, 'phys');
  await p.finish();

  const q = await openCalendar(env, { slugs: ['phys', 'chem'] });
  await q.page.click('#cal-add > summary');
  await q.settle();
  // Anna's own subject (math) is not taught but stays a choice for her.
  f = await form(q);
  assert.equal(f.subject, 'math');
  const options = await q.page.evaluate(() => [...document.querySelectorAll('#cal-subject option')].map((o) => o.value));
  assert.deepEqual(options, ['', 'chem', 'math', 'phys']);
  await q.finish();
});

test('save: invalid times and a missing name never reach the server; the overlap note lists the peers', async () => {
  const rows = [row('a1', 's1', 10, '14:00', '15:00')];
  const p = await openCalendar(env, { rows });
  await p.page.click('#cal-add > summary');
  await p.settle();
  await p.page.fill('#cal-from', '15:00');
  await p.page.fill('#cal-to', '14:00');
  await p.clearCalls();
  await p.page.click('#cal-submit');
  await p.settle();
  assert.equal((await form(p)).note, await tr(p, 'calErr_end_before_start'));
  await p.page.selectOption('#cal-student', '__new__');
  await p.page.fill('#cal-to', '16:00');
  await p.page.click('#cal-submit');
  await p.settle();
  assert.equal((await form(p)).note, await tr(p, 'calNeedStudent'));
  assert.deepEqual(await relayed(p, 'POST'), []);

  await p.page.selectOption('#cal-student', 's2');
  const saved = row('b1', 's2', 10, '14:30', '15:30', { overlapsWith: ['a1'] });
  await p.answer('calendar_api', calRoutes({ rows, more: { '/api/v1/appointments': [ok(saved), ok(rows)] } }));
  await p.page.fill('#cal-from', '14:30');
  await p.page.fill('#cal-to', '15:30');
  await p.page.click('#cal-submit');
  await p.settle();
  const f = await form(p);
  assert.equal(f.note, await tr(p, 'calOverlapWarn', { list: `${STUDENTS[0].name} 14:00–15:00` }));
  assert.equal(f.open, false);
  await p.finish();
});

test('a lesson past midnight is saved as it is and can be changed; the form still creates none', async () => {
  // Moved by a drag to 23:30 with its hour kept, so it ends at 00:30 the next day.
  const late = row('late', 's2', 11, '23:30', '23:59', { endsAt: '2026-03-12T00:30:00.000Z' });
  const p = await openCalendar(env, { rows: [late] });
  const editAndSave = async (change) => {
    await p.page.click('.cal-ev .cal-ev-name');
    await p.settle();
    await change();
    await p.clearCalls();
    await p.page.click('#cal-submit');
    await p.settle();
    return (await relayed(p, 'PATCH')).map((a) => a.body);
  };
  let sent = await editAndSave(async () => {
    assert.deepEqual(await form(p).then((f) => [f.date, f.from, f.to, f.student]), ['2026-03-11', '23:30', '00:30', 's2']);
  });
  assert.deepEqual(sent.map((b) => [b.startsAt, b.endsAt, b.studentId]), [[late.startsAt, late.endsAt, 's2']]);
  assert.equal((await form(p)).note, '');
  // Another student and a weekly repeat: the times stay where they were.
  sent = await editAndSave(async () => {
    await p.page.selectOption('#cal-student', 's1');
    await p.page.click('#cal-rec-weekly');
  });
  assert.deepEqual(sent.map((b) => [b.startsAt, b.endsAt, b.studentId, b.recurrence]), [[late.startsAt, late.endsAt, 's1', 'weekly']]);
  // A shorter end that still falls after the start keeps it on the start's day.
  sent = await editAndSave(() => p.page.fill('#cal-to', '23:50'));
  assert.deepEqual(sent.map((b) => [b.startsAt, b.endsAt]), [[late.startsAt, '2026-03-11T23:50:00.000Z']]);

  // Slips while the row is edited: an end that would make it most of a day long is refused.
  for (const [from, to] of [['23:30', '23:00'], ['22:00', '21:00'], ['10:00', '09:59']]) {
    await p.page.click('.cal-ev .cal-ev-name');
    await p.settle();
    await p.page.fill('#cal-from', from);
    await p.page.fill('#cal-to', to);
    await p.clearCalls();
    await p.page.click('#cal-submit');
    await p.settle();
    assert.equal((await form(p)).note, await tr(p, 'calErr_end_before_start'), `${from}–${to}`);
    assert.deepEqual(await relayed(p, 'PATCH'), [], `${from}–${to}`);
  }

  // Past the edit, a new lesson with the same times is refused.
  await p.page.click('.cal-ev .cal-ev-name');
  await p.settle();
  await p.page.click('#cal-cancel');
  await p.settle();
  await p.page.click('#cal-add > summary');
  await p.settle();
  await p.page.fill('#cal-date', '2026-03-11');
  await p.page.fill('#cal-from', '23:30');
  await p.page.fill('#cal-to', '00:30');
  await p.clearCalls();
  await p.page.click('#cal-submit');
  await p.settle();
  assert.equal((await form(p)).note, await tr(p, 'calErr_end_before_start'));
  assert.deepEqual(await relayed(p, 'POST'), []);
  await p.finish();
});

test('a typed date outlives every background redraw of the day view, and Save posts it', async () => {
  const rows = [row('a1', 's1', 10, '14:00', '15:00')];
  const p = await openCalendar(env, { rows, storage: { 'kavro-cal-view': 'day' } });
  await p.page.click('#cal-add > summary');
  await p.settle();
  assert.equal((await form(p)).date, '2026-03-10');
  await p.page.fill('#cal-date', '2026-03-13');
  // A schedule change, a lesson starting and ending, the delete confirmation running out, and a
  // change of language: each redraws the form.
  await p.emit('calendar:changed', {});
  await p.page.clock.runFor(400);
  await p.emit('session:telemetry', { active: true, sessionId: 'L1', elapsedSec: 1, capMinutes: 60, audioWarnings: [] });
  await p.settle();
  await p.emit('session:telemetry', { active: false, sessionId: null, elapsedSec: 0, capMinutes: 0, audioWarnings: [] });
  await p.settle();
  await p.page.click('.cal-act.danger');
  await p.page.clock.runFor(4100);
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('es'));
  await p.settle();
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('en'));
  await p.settle();
  assert.equal((await form(p)).date, '2026-03-13');
  await p.clearCalls();
  await p.page.click('#cal-submit');
  await p.settle();
  const posts = await relayed(p, 'POST');
  assert.equal(posts.length, 1);
  assert.deepEqual([posts[0].body.startsAt, posts[0].body.endsAt], ['2026-03-13T12:30:00.000Z', '2026-03-13T13:30:00.000Z']);
  // Once saved the form is reset and follows the shown day again.
  assert.equal((await form(p)).date, '2026-03-10');
  await p.finish();
});

test('a double press saves once; a new student created before a failed save stays picked for the retry', async () => {
  const p = await openCalendar(env);
  await p.page.click('#cal-add > summary');
  await p.settle();
  await p.page.selectOption('#cal-student', '__new__');
  await p.page.fill('#cal-student-new', 'Clara');
  const created = { id: 's3', name: 'Clara', consentActive: false };
  await p.answer('calendar_api', calRoutes({
    more: {
      '/api/v1/students': [{ hold: true }, ok([...STUDENTS, created])],
      '/api/v1/appointments': [{ value: { status: 500, body: { detail: 'boom' } } }, ok([])],
    },
  }));
  await p.clearCalls();
  await p.page.click('#cal-submit');
  await p.page.press('#cal-student-new', 'Enter');
  await p.page.click('#cal-submit');
  await p.settle();
  assert.equal((await relayed(p, 'POST')).length, 1, 'one student request while the save runs');
  await p.release('calendar_api', ok(created));
  await p.settle();
  let posts = (await relayed(p, 'POST')).map((a) => a.path);
  assert.deepEqual(posts, ['/api/v1/students', '/api/v1/appointments']);
  let f = await form(p);
  assert.equal(f.student, 's3', 'the picker holds the created student');
  assert.equal(f.newName, false);
  assert.notEqual(f.note, '');
  // The retry saves the lesson for Clara without creating her again.
  await p.answer('calendar_api', calRoutes({ students: [...STUDENTS, created], more: { '/api/v1/appointments': [ok(row('c1', 's3', 10, '13:00', '14:00')), ok([])] } }));
  await p.clearCalls();
  await p.page.click('#cal-submit');
  await p.settle();
  posts = (await relayed(p, 'POST')).map((a) => [a.path, a.body.studentId]);
  assert.deepEqual(posts, [['/api/v1/appointments', 's3']]);
  await p.finish();
});

test('student tools: rename to the same name sends nothing, hidden while recording; erase re-arms after 5 s', async () => {
  const p = await openCalendar(env);
  await p.page.click('#cal-add > summary');
  await p.settle();
  await p.page.selectOption('#cal-student', 's2');
  assert.equal((await form(p)).tools, true);
  await p.page.click('#cal-rename-student');
  assert.equal(await p.page.inputValue('#cal-rename-input'), 'Boris');
  await p.clearCalls();
  await p.page.press('#cal-rename-input', 'Enter');
  await p.settle();
  assert.deepEqual(await relayed(p, 'PATCH'), []);
  assert.equal((await form(p)).tools, true, 'renaming ended');
  // Escape ends a rename without closing the panel.
  await p.page.click('#cal-rename-student');
  await p.page.press('#cal-rename-input', 'Escape');
  assert.equal(await p.page.evaluate(() => document.getElementById('calendar-scrim').classList.contains('hidden')), false);
  await p.page.click('#cal-rename-student');
  await p.page.fill('#cal-rename-input', '  Boris B.  ');
  await p.page.click('#cal-rename-save');
  await p.settle();
  assert.deepEqual((await relayed(p, 'PATCH')).map((a) => [a.path, a.body]), [['/api/v1/students/s2', { name: 'Boris B.' }]]);
  assert.equal((await form(p)).note, await tr(p, 'calRenamed', { name: 'Boris B.' }));

  await p.page.click('#cal-erase-student');
  assert.equal(await p.page.textContent('#cal-erase-student'), await tr(p, 'eraseStudentConfirm'));
  await p.page.clock.runFor(5100);
  assert.equal(await p.page.textContent('#cal-erase-student'), await tr(p, 'eraseStudent'));
  await p.clearCalls();
  await p.page.click('#cal-erase-student');
  assert.deepEqual(await relayed(p, 'POST'), [], 'the click after 5 s only arms again');
  await p.answer('calendar_api', calRoutes({ more: { '/api/v1/students/s2/erase': ok({ id: 'abcdef1234567890' }) } }));
  await p.page.click('#cal-erase-student');
  await p.settle();
  assert.deepEqual((await relayed(p, 'POST')).map((a) => [a.path, a.body]), [['/api/v1/students/s2/erase', { reason: 'consent_revoked' }]]);
  assert.equal((await form(p)).note, await tr(p, 'eraseStudentDone', { name: 'Boris', act: 'abcdef12' }));
  await p.finish();

  const q = await openCalendar(env, { overrides: { session_state: { value: { active: true, sessionId: 'x' } } } });
  await q.page.click('#cal-add > summary');
  await q.settle();
  assert.equal((await form(q)).tools, false);
  await q.finish();
});

test('the note says its words again in the new language, with their values', async () => {
  const cases = [
    // [case, what shows the note, its words in the page's language of the moment]
    ['a missing student', async (p) => {
      await p.page.click('#cal-add > summary');
      await p.settle();
      await p.page.selectOption('#cal-student', '__new__');
      await p.page.click('#cal-submit');
    }, (p) => tr(p, 'calNeedStudent')],
    ['a save the server refused', async (p) => {
      await p.page.click('#cal-add > summary');
      await p.settle();
      await p.page.selectOption('#cal-student', 's2');
      await p.answer('calendar_api', calRoutes({ more: { 'POST /api/v1/appointments': { value: { status: 500, body: { detail: 'boom' } } } } }));
      await p.page.click('#cal-submit');
    }, (p) => p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 500, body: null }))],
    ['a student renamed', async (p) => {
      await p.page.click('#cal-add > summary');
      await p.settle();
      await p.page.selectOption('#cal-student', 's2');
      await p.page.click('#cal-rename-student');
      await p.page.fill('#cal-rename-input', 'Boris B.');
      await p.page.click('#cal-rename-save');
    }, (p) => tr(p, 'calRenamed', { name: 'Boris B.' })],
  ];
  for (const [label, show, words] of cases) {
    const p = await openCalendar(env);
    await show(p);
    await p.settle();
    const english = (await form(p)).note;
    assert.equal(english, await words(p), label);
    await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
    await p.settle();
    const russian = (await form(p)).note;
    assert.notEqual(russian, english, label);
    assert.equal(russian, await words(p), `${label}, ru`);
    if (label === 'a student renamed') await env.shot(p.page, 'calendar-form-note-switched-ru');
    await p.finish();
  }
});

test('the form passes axe in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openCalendar(env, { fixed: true, theme, rows: [row('a1', 's2', 11, '09:00', '10:00', { recurrence: 'weekly' })] });
    await p.page.click('.cal-ev .cal-ev-name');
    await p.settle();
    await p.page.click('#cal-feeds > summary');
    await p.settle();
    await env.shot(p.page, `calendar-form-${theme}`);
    assert.deepEqual(await env.axe(p.page), [], theme);
    await p.finish();
  }
});
