// The calendar panel with the fake shell, its clock and scripted server replies: the stored view,
// the five-request load, range labels, the day list, the radar, the week grid and its blocks,
// dragging, starting from a slot, the two-click delete, events and stale replies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser } from './support/browser.mjs';
import { NOW, HOSTILE, row, ok, calRoutes, openCalendar, relayed } from './support/calendar.mjs';

const env = useBrowser();

// A student id of each block colour, so that the looks show every colour.
const CAL = createRequire(import.meta.url)('../calendar-state.js');
const ID_OF_COLOUR = Object.fromEntries(CAL.STUDENT_COLORS.map((colour) => {
  for (let i = 0; ; i++) if (CAL.studentColor(`c${i}`) === colour) return [colour, `c${i}`];
}));

test('looks: the week grid and the day list in both themes and several languages, every kind of block', async () => {
  const rows = [
    row('a1', 's1', 10, '09:00', '10:00', { status: 'missed' }),
    row('a2', 's2', 10, '09:30', '10:30', { overlapsWith: ['a1'] }),
    row('a3', 's2', 11, '14:00', '15:00', { recurrence: 'weekly', seriesId: 'ser1' }),
    row('a4', 's1', 9, '08:00', '09:00', { status: 'done' }),
    row('a5', 'x9', 12, '11:00', '12:00', { source: 'ics', studentName: 'Imported Ivan' }),
    row('a6', 's1', 10, '11:30', '12:30', { status: 'recording' }),
    // Scheduled on Friday and done on Monday in each colour.
    ...Object.entries(ID_OF_COLOUR).flatMap(([colour, id], i) => [
      row(`f-${colour}`, id, 13, `${String(8 + i * 2).padStart(2, '0')}:00`, `${String(9 + i * 2).padStart(2, '0')}:00`, { studentName: colour }),
      row(`d-${colour}`, id, 9, `${String(10 + i).padStart(2, '0')}:00`, `${String(10 + i).padStart(2, '0')}:45`, { studentName: colour, status: 'done' }),
    ]),
  ];
  for (const [lang, theme] of [['en', 'light'], ['en', 'dark'], ['ru', 'light'], ['es', 'dark']]) {
    const p = await openCalendar(env, { rows, lang, theme, fixed: true });
    const kinds = await p.page.evaluate(() => [...new Set([...document.querySelectorAll('.cal-ev')]
      .flatMap((b) => [...b.classList].filter((c) => /^(st|c)-/.test(c))))].sort());
    assert.deepEqual(kinds, ['c-olive', 'c-plum', 'c-sand', 'c-sky', 'c-teal', 'c-terracotta', 'st-done', 'st-missed', 'st-recording',
      'st-scheduled'].sort());
    await env.shot(p.page, `calendar-week-${lang}-${theme}`);
    assert.deepEqual(await env.axeThrough(p.page, ['.cal-ev']), [], `axe week ${lang} ${theme}`);
    await p.page.click('#cal-view-day');
    await p.settle();
    await env.shot(p.page, `calendar-day-${lang}-${theme}`);
    assert.deepEqual(await env.axeThrough(p.page, ['.cal-row']), [], `axe day ${lang} ${theme}`);
    await p.finish();
  }
});

const panel = (p) => p.page.evaluate(() => ({
  label: document.getElementById('cal-today').textContent,
  week: !document.getElementById('cal-week').classList.contains('hidden'),
  list: !document.getElementById('cal-list').classList.contains('hidden'),
  note: document.getElementById('cal-note').textContent,
  noteClass: document.getElementById('cal-note').className,
  blocks: [...document.querySelectorAll('.cal-ev')].map((b) => b.querySelector('.cal-ev-name').textContent),
  rows: [...document.querySelectorAll('.cal-row .cal-name')].map((n) => n.textContent),
  formOpen: document.getElementById('cal-add').open,
  editing: document.getElementById('cal-add').classList.contains('editing'),
}));
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);

test('the view: stored under kavro-cal-view, anything but "week" is the day view, storage off falls back', async () => {
  const cases = [
    [{}, true],
    [{ storage: { 'kavro-cal-view': 'week' } }, true],
    [{ storage: { 'kavro-cal-view': 'day' } }, false],
    [{ storage: { 'kavro-cal-view': 'month' } }, false],
    [{ storageThrows: true }, true],
  ];
  for (const [options, week] of cases) {
    const p = await openCalendar(env, options);
    assert.equal((await panel(p)).week, week, JSON.stringify(options));
    assert.equal((await panel(p)).list, !week);
    await p.page.click(week ? '#cal-view-day' : '#cal-view-week');
    await p.settle();
    assert.equal((await panel(p)).week, !week);
    if (!options.storageThrows) {
      assert.equal(await p.page.evaluate(() => localStorage.getItem('kavro-cal-view')), week ? 'day' : 'week');
    }
    await p.finish();
  }
});

test('a load sends the five requests together, for the shown week or day', async () => {
  const p = await openCalendar(env);
  const calls = await p.calls();
  const paths = calls.filter((c) => c.cmd === 'calendar_api').map((c) => `${c.args.method} ${c.args.path}`);
  const from = encodeURIComponent('2026-03-09T00:00:00.000Z');
  const to = encodeURIComponent('2026-03-16T00:00:00.000Z');
  for (const want of ['GET /api/v1/students', `GET /api/v1/appointments?from=${from}&to=${to}`, 'GET /api/v1/subjects', 'GET /api/v1/tutors/me']) {
    assert.ok(paths.includes(want), `${want} in ${paths.join(', ')}`);
  }
  assert.ok(calls.filter((c) => c.cmd === 'session_state').length >= 2, 'session_state with the load');
  await p.clearCalls();
  await p.page.click('#cal-view-day');
  await p.settle();
  const dayPaths = (await relayed(p, 'GET')).map((a) => a.path);
  assert.ok(dayPaths.includes(`/api/v1/appointments?from=${encodeURIComponent('2026-03-10T00:00:00.000Z')}&to=${encodeURIComponent('2026-03-11T00:00:00.000Z')}`));
  await p.finish();
});

test('range labels by language and view, inside one month and across two', async () => {
  const cases = [
    ['en', NOW, 'week', '9–15 March'],
    ['en', Date.parse('2026-03-31T10:00:00Z'), 'week', '30 Mar – 5 Apr'],
    ['ru', NOW, 'week', '9–15 марта'],
    ['pt-BR', Date.parse('2026-03-31T10:00:00Z'), 'week', '30 de mar. – 5 de abr.'],
    ['en', NOW, 'day', 'Today · Tue 10 March'],
  ];
  for (const [lang, clock, view, want] of cases) {
    const p = await openCalendar(env, { lang, clock, storage: { 'kavro-cal-view': view } });
    assert.equal((await panel(p)).label, want, `${lang} ${view}`);
    await p.finish();
  }
  const p = await openCalendar(env, { storage: { 'kavro-cal-view': 'day' } });
  await p.page.click('#cal-next');
  await p.settle();
  assert.equal((await panel(p)).label, 'Wed 11 March');
  await p.finish();
});

test('server text goes in as text: a hostile name in rows, blocks, tooltips and the picker', async () => {
  const p = await openCalendar(env, { rows: [row('a1', 's1', 10, '13:00', '14:00')] });
  const seen = await p.page.evaluate(() => ({
    injected: document.querySelectorAll('#pwned, #calendar-card img').length,
    block: document.querySelector('.cal-ev-name').textContent,
    title: document.querySelector('.cal-ev').title,
    option: document.querySelector('#cal-student option').textContent,
    radar: document.getElementById('cal-radar-body').textContent,
  }));
  assert.equal(seen.injected, 0);
  assert.equal(seen.block, HOSTILE);
  assert.equal(seen.title, `${HOSTILE} 13:00–14:00`);
  assert.equal(seen.option, HOSTILE);
  assert.ok(seen.radar.startsWith(`${HOSTILE} · 13:00–14:00. `));
  await p.page.click('#cal-view-day');
  await p.settle();
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#pwned').length), 0);
  assert.deepEqual((await panel(p)).rows, [HOSTILE]);
  await p.finish();
});

test('week grid geometry: 0.8 px a minute, full-height columns, lanes, the body limit by window height', async () => {
  const rows = [row('a1', 's1', 10, '09:00', '10:00'), row('a2', 's2', 10, '09:30', '10:15'), row('a3', 's2', 12, '13:05', '13:10')];
  for (const [height, maxBody] of [[600, 312], [1400, 460]]) {
    const p = await openCalendar(env, { rows, height });
    const g = await p.page.evaluate(() => {
      const body = document.querySelector('.cal-wk-body');
      const style = (sel) => { const e = document.querySelector(sel); return { top: e.style.top, height: e.style.height, left: e.style.left, width: e.style.width }; };
      return {
        bodyMax: parseFloat(getComputedStyle(body).maxHeight),
        bodyHeight: body.getBoundingClientRect().height,
        colHeight: document.querySelector('.cal-wk-col').getBoundingClientRect().height,
        gutterHeight: document.querySelector('.cal-wk-gutter').getBoundingClientRect().height,
        hours: document.querySelectorAll('.cal-wk-hour').length,
        lastHour: [...document.querySelectorAll('.cal-wk-hour')].pop().textContent,
        a1: style('.cal-ev[title$="09:00–10:00"]'), a2: style('.cal-ev[title$="09:30–10:15"]'), a3: style('.cal-ev[title$="13:05–13:10"]'),
        now: document.querySelector('.cal-wk-col.today .cal-wk-now').style.top,
        todayCol: document.querySelector('.cal-wk-col.today').getAttribute('data-day'),
        scrollTop: body.scrollTop,
      };
    });
    assert.equal(g.bodyMax, maxBody, `window ${height}`);
    assert.ok(g.bodyHeight <= maxBody + 0.5);
    assert.equal(g.colHeight, 1152);
    assert.equal(g.gutterHeight, 1152);
    assert.equal(g.hours, 24);
    assert.equal(g.lastHour, '23:00');
    assert.deepEqual(g.a1, { top: '432px', height: '46px', left: 'calc(0% + 2px)', width: 'calc(50% - 4px)' });
    assert.deepEqual(g.a2, { top: '456px', height: '34px', left: 'calc(50% + 2px)', width: 'calc(50% - 4px)' });
    assert.equal(g.a3.height, '18px', 'a short lesson is at least 18 px');
    assert.equal(g.now, '576px');
    assert.equal(g.todayCol, '1');
    // Half an hour above the week's earliest lesson (09:00).
    assert.equal(g.scrollTop, 408);
    await p.finish();
  }
});

// Presses the block's middle, moves by (dx, dy) in steps and releases.
async function dragBlock(p, selector, dx, dy) {
  const box = await p.page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + 8;
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  await p.page.mouse.move(x + dx / 2, y + dy / 2);
  await p.page.mouse.move(x + dx, y + dy);
  await p.page.mouse.up();
  await p.settle();
}

test('dragging: 3 px opens the form, 4 px moves with snapped times, clamped to 00:00 and 23:45', async () => {
  const rows = [row('a1', 's1', 11, '09:00', '10:00')];
  const cases = [
    { dy: 3, patch: null },
    { dy: 4, patch: { startsAt: '2026-03-11T09:00:00.000Z', endsAt: '2026-03-11T10:00:00.000Z' } },
    { dy: 40, patch: { startsAt: '2026-03-11T09:45:00.000Z', endsAt: '2026-03-11T10:45:00.000Z' } },
    { dy: -41, patch: { startsAt: '2026-03-11T08:15:00.000Z', endsAt: '2026-03-11T09:15:00.000Z' } },
    { dy: -2000, patch: { startsAt: '2026-03-11T00:00:00.000Z', endsAt: '2026-03-11T01:00:00.000Z' } },
    { dy: 3000, patch: { startsAt: '2026-03-11T23:45:00.000Z', endsAt: '2026-03-12T00:45:00.000Z' } },
  ];
  for (const { dy, patch } of cases) {
    const p = await openCalendar(env, { rows, height: 3000 });
    await p.page.evaluate(() => { document.querySelector('.cal-wk-body').style.maxHeight = 'none'; });
    await p.clearCalls();
    await dragBlock(p, '.cal-ev', 0, dy);
    const patches = (await relayed(p, 'PATCH')).map((a) => [a.path, a.body]);
    const state = await panel(p);
    if (patch === null) {
      assert.deepEqual(patches, [], `dy ${dy}`);
      assert.equal(state.formOpen, true, 'the click opens the form');
      assert.equal(state.editing, true);
    } else {
      assert.deepEqual(patches, [['/api/v1/appointments/a1', { ...patch, rescheduleScope: 'single' }]], `dy ${dy}`);
      assert.equal(state.formOpen, false, 'the click after a drag is ignored');
      assert.equal(state.note, await tr(p, 'calMoved', { time: patch.startsAt.slice(11, 16) }));
    }
    await p.finish();
  }
  // Sideways into the next day's column.
  const p = await openCalendar(env, { rows, height: 3000 });
  const width = await p.page.evaluate(() => document.querySelector('.cal-wk-col').getBoundingClientRect().width);
  await p.clearCalls();
  await dragBlock(p, '.cal-ev', width, 0);
  assert.deepEqual((await relayed(p, 'PATCH')).map((a) => a.body.startsAt), ['2026-03-12T09:00:00.000Z']);
  await p.finish();
});

test('while a lesson records: no start buttons or dragging, block clicks do nothing, the list still edits', async () => {
  const rows = [row('a1', 's1', 10, '14:00', '15:00'), row('a2', 's1', 10, '12:00', '13:00', { status: 'recording' })];
  const p = await openCalendar(env, { rows, overrides: { session_state: { value: { active: true, sessionId: 'x' } } } });
  const grid = await p.page.evaluate(() => ({
    play: document.querySelectorAll('.cal-ev-play').length,
    draggable: document.querySelectorAll('.cal-ev.draggable').length,
    recording: document.querySelectorAll('.cal-ev.st-recording').length,
  }));
  assert.deepEqual(grid, { play: 0, draggable: 0, recording: 1 });
  await p.page.click('.cal-ev[title$="14:00–15:00"]');
  await p.settle();
  assert.equal((await panel(p)).formOpen, false);
  await p.page.click('#cal-view-day');
  await p.settle();
  const titles = await p.page.evaluate(() => [...document.querySelectorAll('.cal-row')].map((r) =>
    [...r.querySelectorAll('.cal-act, .cal-delete-confirm')].map((b) => b.title)));
  assert.deepEqual(titles, [[await tr(p, 'calEditTitle'), await tr(p, 'calDeleteTitle')], []]);
  await p.finish();
});

test('imported rows: no edit, no delete while scheduled, deletable once done; a click explains', async () => {
  const rows = [
    row('i1', 's1', 10, '14:00', '15:00', { source: 'ics' }),
    row('i2', 's1', 9, '14:00', '15:00', { source: 'ics', status: 'done' }),
  ];
  const p = await openCalendar(env, { rows });
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('.cal-ev.draggable').length), 0);
  await p.page.click('.cal-ev[title$="14:00–15:00"] .cal-ev-name >> nth=1');
  await p.settle();
  const s = await panel(p);
  assert.equal(s.note, await tr(p, 'icsBadgeTitle'));
  assert.match(s.noteClass, /\bwarn\b/);
  assert.equal(s.formOpen, false);
  await p.page.click('#cal-view-day');
  await p.settle();
  const rowsSeen = await p.page.evaluate(() => [...document.querySelectorAll('.cal-row')].map((r) => ({
    ext: !!r.querySelector('.cal-ext-badge'),
    acts: [...r.querySelectorAll('.cal-act')].map((b) => b.title),
  })));
  assert.deepEqual(rowsSeen, [
    { ext: true, acts: [await tr(p, 'calStartTitle')] },
    { ext: true, acts: [await tr(p, 'calDeleteTitle')] },
  ]);
  await p.finish();
});

test('two "calendar:changed" 100 ms apart give one reload 150 ms after the second; closed panels ignore it', async () => {
  const p = await openCalendar(env);
  await p.clearCalls();
  // The panel's load alone asks for the tutor record (the dashboard reloads on the event too).
  const loads = async () => (await relayed(p, 'GET')).filter((a) => a.path === '/api/v1/tutors/me').length;
  await p.emit('calendar:changed', {});
  await p.page.clock.runFor(100);
  await p.emit('calendar:changed', {});
  await p.page.clock.runFor(140);
  assert.equal(await loads(), 0);
  await p.page.clock.runFor(20);
  assert.equal(await loads(), 1);
  await p.page.click('#cal-done-btn');
  await p.clearCalls();
  await p.emit('calendar:changed', {});
  await p.page.clock.runFor(400);
  assert.equal(await loads(), 0);
  await p.finish();
});

test('delete asks by a second click within 4 s; later it asks again', async () => {
  const rows = [row('a1', 's1', 10, '14:00', '15:00')];
  const p = await openCalendar(env, { rows, storage: { 'kavro-cal-view': 'day' } });
  const confirmShown = () => p.page.evaluate(() => !!document.querySelector('.cal-delete-confirm'));
  await p.page.click('.cal-act.danger');
  assert.equal(await confirmShown(), true);
  await p.page.clock.runFor(4100);
  assert.equal(await confirmShown(), false, 'disarmed after 4 s');
  await p.page.click('.cal-act.danger');
  await p.clearCalls();
  await p.page.click('.cal-delete-confirm');
  await p.settle();
  assert.deepEqual((await relayed(p, 'DELETE')).map((a) => a.path), ['/api/v1/appointments/a1']);
  assert.equal((await panel(p)).note, await tr(p, 'calCancelled'));
  await p.finish();
});

test('the radar prefers a recording row over an earlier scheduled one', async () => {
  const rows = [row('a1', 's2', 10, '12:30', '13:30', { subjectSlug: 'phys' }), row('a2', 's1', 10, '11:30', '12:30', { status: 'recording', subjectSlug: 'math' })];
  const p = await openCalendar(env, { rows });
  assert.equal(await p.page.textContent('#cal-radar-body'), `${HOSTILE} · Mathematics · 11:30–12:30. ${await tr(p, 'calRadarHint')}`);
  await p.finish();
  const q = await openCalendar(env, { rows: rows.slice(0, 1) });
  assert.equal(await q.page.textContent('#cal-radar-body'), `Boris · Physics · 12:30–13:30. ${await tr(q, 'calRadarHint')}`);
  await q.finish();
});

test('a stale load is dropped: a quick week change never draws the old week under the new label', async () => {
  const p = await openCalendar(env);
  await p.answer('calendar_api', calRoutes({ more: { '/api/v1/appointments': { hold: true } } }));
  await p.page.click('#cal-next');
  await p.page.click('#cal-next');
  await p.settle();
  const held = await p.held();
  assert.equal(held.length, 2);
  // The newer week answers first, then the older one.
  await p.release('calendar_api', ok([row('n2', 's2', 24, '10:00', '11:00')]), 1);
  await p.settle();
  await p.release('calendar_api', ok([row('n1', 's1', 17, '10:00', '11:00')]), 0);
  await p.settle();
  const s = await panel(p);
  assert.equal(s.label, '23–29 March');
  assert.deepEqual(s.blocks, ['Boris']);
  await p.finish();
});

test('a failed load keeps the rows and shows the error; a start refusal shows its message', async () => {
  const rows = [row('a1', 's1', 10, '14:00', '15:00')];
  const p = await openCalendar(env, { rows, overrides: { calendar_start: { error: 'busy' } } });
  await p.answer('calendar_api', calRoutes({ rows, more: { '/api/v1/appointments': { value: { status: 500, body: { detail: 'boom' } } } } }));
  await p.page.click('#cal-view-day');
  await p.settle();
  let s = await panel(p);
  assert.deepEqual(s.rows, [HOSTILE]);
  assert.match(s.noteClass, /\berror\b/);
  assert.notEqual(s.note, '');
  await p.answer('calendar_api', calRoutes({ rows }));
  await p.page.click('.cal-act[title="Start lesson"]');
  await p.settle();
  s = await panel(p);
  assert.equal(s.note, await tr(p, 'calErr_busy'));
  await p.finish();
});
