// The dashboard with the fake shell and a fake clock: today's lessons and the students, the lesson
// the pane shows by default, lesson actions and the inline cancel, the consent badge, answers that
// arrive late, the signed-out page, the turn of the day, and a language switch while typing in the
// pane.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const MIN = 60 * 1000;
const at = (minutes) => new Date(NOW + 1000 + minutes * MIN).toISOString();
const EVIL = '<img src=x onerror="window.__pwned=1">';

const STUDENTS = [
  { id: 's1', name: `Zoe ${EVIL}`, consentActive: true },
  { id: 's2', name: 'anna', consentActive: false },
  { id: 's3', name: 'Boris', consentActive: true },
];
const slot = (id, studentId, from, to, extra = {}) =>
  ({ id, studentId, studentName: `Name ${id}`, startsAt: at(from), endsAt: at(to), status: 'scheduled', ...extra });

function dayAnswers({ slots = [], students = STUDENTS, lessons = [], extra = {} } = {}) {
  return bootAnswers({
    calendar_api: {
      route: {
        '/api/v1/appointments': { value: { status: 200, body: slots } },
        '/api/v1/students': { value: { status: 200, body: students } },
        '/api/v1/lessons': { value: { status: 200, body: lessons } },
        ...extra,
      },
    },
  });
}
// The test student is gone for both accounts here; its own tests are with the guided tour's.
const DEMO_DONE = { [`kavro-demo-done:${SIGNED_IN.accountTutorId}`]: '1', 'kavro-demo-done': '1' };
async function openDash(options = {}) {
  const p = await env.open({ clock: NOW, answers: options.answers ?? dayAnswers(options), storage: DEMO_DONE, ...options.open });
  await p.settle();
  return p;
}
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const dash = (p) => p.page.evaluate(() => ({
  cards: [...document.querySelectorAll('#dash-slots-list .dash-slot-card')].map((c) => ({
    name: c.querySelector('.dash-slot-name').textContent,
    on: c.classList.contains('on'),
    time: c.querySelector('.dash-slot-time')?.textContent ?? null,
    chip: c.querySelector('.cal-chip')?.className ?? null,
    rec: !!c.querySelector('.dash-slot-rec'),
    consent: !!c.querySelector('.dash-consent-badge'),
  })),
  slotsNote: document.querySelector('#dash-slots-list .cal-empty')?.textContent ?? null,
  students: [...document.querySelectorAll('#dash-students-list .dash-student-item')].map((b) => [b.textContent, b.classList.contains('on')]),
  studentsNote: document.querySelector('#dash-students-list .cal-empty')?.textContent ?? null,
  paneName: document.querySelector('#dash-context-pane .dash-student-name')?.textContent ?? null,
  warm: document.querySelector('#dash-context-pane .dash-warm-title')?.textContent ?? null,
  actions: [...document.querySelectorAll('#dash-context-pane .dash-slot-actions > *')].map((b) => b.className.replace('dash-slot-act ', '')),
  link: !!document.querySelector('#dash-context-pane .dash-student-link'),
  foreign: document.querySelectorAll('#dashboard img, #dashboard script').length,
}));
const pickCard = (p, name) => p.page.locator('#dash-slots-list .dash-slot-card', { hasText: name }).locator('.dash-slot-main').click();

test('the lesson shown by default', async () => {
  const cases = [
    ['a recording lesson first', [slot('a', 's1', -180, -120, { status: 'done', lessonId: 'L' }), slot('b', 's3', 60, 120), slot('c', 's3', -10, 50, { status: 'recording' })], 'Name c'],
    ['else the earliest scheduled or missed by start', [slot('a', 's1', -180, -120, { status: 'done' }), slot('b', 's3', 60, 120), slot('c', 's3', -120, -60)], 'Name c'],
    ['else the first', [slot('a', 's1', -180, -120, { status: 'done' }), slot('b', 's3', -100, -60, { status: 'done' })], 'Name a'],
  ];
  for (const [label, slots, expected] of cases) {
    const p = await openDash({ slots });
    const d = await dash(p);
    assert.deepEqual(d.cards.filter((c) => c.on).map((c) => c.name), [expected], label);
    assert.equal(d.paneName, expected, label);
    await p.finish();
  }
});

test('cards, students and the pane: text stays text, picks move, the consent badge keeps the pick', async () => {
  const slots = [slot('a', 's1', 60, 120, { studentName: `Zoe ${EVIL}` }), slot('b', 's2', 180, 240, { recurrence: 'weekly' })];
  const p = await openDash({ slots });
  let d = await dash(p);
  assert.equal(d.foreign, 0);
  assert.deepEqual(d.cards.map((c) => [c.name, c.on, c.rec, c.consent]), [[`Zoe ${EVIL}`, true, false, false], ['Name b', false, true, true]]);
  assert.match(d.cards[0].time, /^\d\d:\d\d–\d\d:\d\d$/);
  assert.match(d.cards[0].chip, /cal-chip soon/);
  assert.deepEqual(d.students.map((s) => s[0]), ['anna', 'Boris', `Zoe ${EVIL}`]);
  assert.equal(d.link, true);
  // The consent badge runs the consent step and leaves the pick alone.
  await p.page.evaluate(() => {
    window.KAVRO_TUTOR_UI = { openConsent: (s) => Promise.resolve({ ...s, consentActive: true }) };
  });
  await p.page.click('.dash-consent-badge');
  await p.settle();
  d = await dash(p);
  assert.deepEqual(d.cards.map((c) => [c.on, c.consent]), [[true, false], [false, false]]);
  // A card picks its lesson; a student picks the student and lets the lesson card go.
  await pickCard(p, 'Name b');
  await p.settle();
  d = await dash(p);
  assert.deepEqual(d.cards.map((c) => c.on), [false, true]);
  assert.equal(d.paneName, 'Name b');
  await p.page.click('#dash-students-list .dash-student-item:nth-child(2)');
  await p.settle();
  d = await dash(p);
  assert.deepEqual(d.cards.map((c) => c.on), [false, false]);
  assert.deepEqual(d.students.map((s) => s[1]), [false, true, false]);
  // The header's link picks the lesson's student.
  await pickCard(p, 'Zoe');
  await p.settle();
  await p.page.click('#dash-context-pane .dash-student-link');
  await p.settle();
  d = await dash(p);
  assert.deepEqual(d.students.map((s) => s[1]), [false, false, true]);
  for (const theme of ['light', 'dark']) {
    await p.page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await pickCard(p, 'Zoe');
    await p.settle();
    await p.page.clock.runFor(1000);
    await env.shot(p.page, `dashboard-signed-in-${theme}`);
  }
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
  await p.finish();
});

test('lesson actions only for a lesson ahead made here; the cancel asks inline by scope', async () => {
  const slots = [
    slot('single', 's1', 60, 120), slot('series', 's1', 130, 190, { seriesId: 'S1' }), slot('weekly', 's1', 200, 260, { recurrence: 'weekly' }),
    slot('ics', 's1', 270, 300, { source: 'ics' }), slot('rec', 's1', 310, 320, { lessonId: 'L1' }),
    slot('going', 's1', -10, 50, { status: 'recording' }), slot('done', 's1', -200, -100, { status: 'done' }),
    slot('missed', 's1', -100, -60),
  ];
  const p = await openDash({ slots, extra: { '/api/v1/appointments/': [{ value: { status: 500, body: { detail: 'boom <b>' } } }, { value: { status: 204, body: null } }] } });
  const actionsOf = async (name) => {
    await pickCard(p, name);
    await p.settle();
    return (await dash(p)).actions;
  };
  for (const name of ['Name ics', 'Name rec', 'Name going', 'Name done']) assert.deepEqual(await actionsOf(name), [], name);
  assert.deepEqual(await actionsOf('Name missed'), ['resched', 'cancel']);
  assert.deepEqual(await actionsOf('Name single'), ['resched', 'cancel']);
  await p.page.click('#dash-context-pane .dash-slot-act.cancel');
  assert.deepEqual((await dash(p)).actions, ['dash-slot-ask', 'yes', 'keep']);
  await p.page.click('#dash-context-pane .dash-slot-act.keep');
  assert.deepEqual((await dash(p)).actions, ['resched', 'cancel']);
  for (const name of ['Name series', 'Name weekly']) {
    await actionsOf(name);
    await p.page.click('#dash-context-pane .dash-slot-act.cancel');
    assert.deepEqual((await dash(p)).actions, ['dash-slot-ask', 'single', 'series', 'keep'], name);
  }
  // A refused cancel: the banner, the default buttons back, the lesson still there.
  await p.page.click('#dash-context-pane .dash-slot-act.series');
  await p.settle();
  const banner = await p.page.evaluate(() => document.getElementById('status-banner').textContent);
  assert.equal(banner, await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 500, body: {} })));
  assert.deepEqual((await dash(p)).actions, ['resched', 'cancel']);
  await p.page.click('#dash-context-pane .dash-slot-act.cancel');
  await p.page.click('#dash-context-pane .dash-slot-act.series');
  await p.settle();
  const deletes = (await p.calls('calendar_api')).filter((c) => c.args.method === 'DELETE').map((c) => c.args.path);
  assert.deepEqual(deletes, ['/api/v1/appointments/weekly?scope=series', '/api/v1/appointments/weekly?scope=series']);
  assert.equal(await p.page.evaluate(() => document.getElementById('toast').textContent), await tr(p, 'calCancelledSeries'));
  // The dashboard's own loads ask for today; the calendar panel's module reloads its week as well.
  const loads = (await p.calls('calendar_api')).map((c) => c.args.path).filter((path) => path.startsWith('/api/v1/appointments?'));
  assert.equal(loads.filter((path) => path === loads[0]).length, 2, 'the dashboard reloads after the cancel ' + JSON.stringify(loads));
  await p.finish();
});

test('two loads overlapping, the older answering last: the newer is painted', async () => {
  const p = await openDash({ slots: [slot('a', 's1', 60, 120)] });
  await p.answer('calendar_api', { hold: true });
  await p.emit('calendar:changed', {});
  await p.emit('calendar:changed', {});
  await p.settle();
  const held = await p.held();
  assert.equal(held.length, 6);
  const ok = (body) => ({ value: { status: 200, body } });
  // The newer load's three answers first, then the older's.
  await p.release('calendar_api', ok([slot('new', 's1', 60, 120)]), 3);
  await p.release('calendar_api', ok(STUDENTS), 3);
  await p.release('calendar_api', ok([]), 3);
  await p.settle();
  await p.release('calendar_api', ok([slot('old', 's1', 60, 120)]), 0);
  await p.release('calendar_api', ok(STUDENTS), 0);
  await p.release('calendar_api', ok([]), 0);
  await p.settle();
  assert.deepEqual((await dash(p)).cards.map((c) => c.name), ['Name new']);
  await p.finish();
});

test('a failed students request keeps the last good list in the list and the picker, and says the load failed', async () => {
  const p = await openDash({ slots: [slot('a', 's1', 60, 120)] });
  const picker = () => p.page.evaluate(() => [...document.querySelectorAll('#session-student option')].map((o) => o.value));
  const note = () => p.page.evaluate(() => document.querySelector('#dash-students-list .dash-students-err')?.textContent ?? null);
  const before = (await dash(p)).students;
  assert.equal(before.length, 3);
  assert.deepEqual(await picker(), ['', 's1', 's2', 's3', '__none__']);
  assert.equal(await note(), null);
  // The appointments answer, the students fail: nothing is lost, and the list says the load failed.
  await p.answer('calendar_api', { route: {
    '/api/v1/appointments': { value: { status: 200, body: [slot('b', 's2', 60, 120)] } },
    '/api/v1/students': { value: { status: 503, body: { detail: 'down' } } },
    '/api/v1/lessons': { value: { status: 200, body: [] } },
  } });
  await p.emit('calendar:changed', {});
  await p.settle();
  let d = await dash(p);
  assert.deepEqual(d.cards.map((c) => c.name), ['Name b']);
  assert.deepEqual(d.students, before);
  assert.equal(d.studentsNote, null);
  assert.deepEqual(await picker(), ['', 's1', 's2', 's3', '__none__']);
  assert.equal(await note(), await tr(p, 'stuListLoadFailed'));
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  await env.shot(p.page, 'dashboard-students-failed-light');
  // The next good load takes its list and drops the note.
  await p.answer('calendar_api', { route: {
    '/api/v1/appointments': { value: { status: 200, body: [] } },
    '/api/v1/students': { value: { status: 200, body: STUDENTS.slice(0, 1) } },
    '/api/v1/lessons': { value: { status: 200, body: [] } },
  } });
  await p.emit('calendar:changed', {});
  await p.page.waitForFunction(() => document.querySelectorAll('#dash-students-list .dash-student-item').length === 1);
  assert.equal(await note(), null);
  await p.finish();
});

test('a late answer for a pick the tutor has left writes nothing into the pane', async () => {
  const p = await openDash({ slots: [slot('a', 's1', 60, 120), slot('b', 's3', 130, 190)] });
  // A student card whose answer is held until the test lets it go.
  await p.page.evaluate(() => {
    window.__cardRenders = [];
    window.KAVRO_STUDENT_UI = {
      render(pane, id, isStale) {
        const done = new Promise((resolve) => window.__cardRenders.push(resolve));
        return done.then(() => {
          if (isStale()) return;
          const card = document.createElement('div');
          card.className = 'fake-card';
          card.textContent = `card ${id}`;
          pane.appendChild(card);
        });
      },
    };
  });
  await p.page.click('#dash-students-list .dash-student-item:nth-child(1)');
  await pickCard(p, 'Name b');
  await p.settle();
  await p.page.evaluate(() => window.__cardRenders.forEach((r) => r()));
  await p.settle();
  const d = await dash(p);
  assert.equal(d.paneName, 'Name b');
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('.fake-card').length), 0);
  // Picked and left alone, the card is painted.
  await p.page.click('#dash-students-list .dash-student-item:nth-child(1)');
  await p.settle();
  await p.page.evaluate(() => window.__cardRenders.forEach((r) => r()));
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('.fake-card')].map((c) => c.textContent)), ['card s2']);
  await p.finish();
});

test('signed out: no notes in the lists and the sign-in invitation; signed in with an empty day', async () => {
  for (const theme of ['light', 'dark']) {
    const out = await openDash({
      answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, serverUrl: '', authToken: '', language: 'es' } }, calendar_api: { error: 'no_server' } }),
      open: { storage: { ...DEMO_DONE, 'kavro-theme': theme } },
    });
    await out.page.evaluate(() => document.getElementById('auth-scrim').classList.add('hidden'));
    const d = await dash(out);
    assert.deepEqual([d.cards, d.slotsNote, d.students, d.studentsNote], [[], null, [], null]);
    assert.equal(d.warm, await tr(out, 'dashSignInTitle'));
    await out.page.clock.resume();
    assert.deepEqual(await env.axe(out.page), [], theme);
    await env.shot(out.page, `dashboard-signed-out-es-${theme}`);
    await out.finish();
  }
  const p = await openDash({ students: [] });
  const d = await dash(p);
  assert.equal(d.slotsNote, await tr(p, 'dashNoSlots'));
  assert.equal(d.studentsNote, await tr(p, 'stuListEmpty'));
  assert.equal(d.warm, await tr(p, 'dashNoSlots'));
  await p.finish();
});

test('after midnight the new day\'s lessons come without any other trigger', async () => {
  const late = new Date('2026-03-10T23:59:00Z').getTime();
  const p = await env.open({ clock: late, timezoneId: 'UTC', answers: dayAnswers({ slots: [] }), storage: DEMO_DONE });
  await p.settle();
  const ranges = async () => (await p.calls('calendar_api')).map((c) => c.args.path).filter((x) => x.startsWith('/api/v1/appointments?'));
  assert.deepEqual(await ranges(), [`/api/v1/appointments?from=${encodeURIComponent('2026-03-10T00:00:00.000Z')}&to=${encodeURIComponent('2026-03-11T00:00:00.000Z')}`]);
  await p.page.clock.runFor(61000);
  await p.settle();
  const after = await ranges();
  assert.equal(after.length, 2);
  assert.equal(after[1], `/api/v1/appointments?from=${encodeURIComponent('2026-03-11T00:00:00.000Z')}&to=${encodeURIComponent('2026-03-12T00:00:00.000Z')}`);
  await p.finish();
});

test('a language switch from the settings while typing in the pane: the lesson in the new language, the typing and its focus kept; nothing of it for another lesson', async () => {
  const slots = [slot('a', 's1', 60, 120), slot('b', 's3', 130, 190)];
  const p = await openDash({ slots, extra: { '/api/v1/students/s1/plan': { value: { status: 200, body: { items: [] } } } } });
  await pickCard(p, 'Name b');
  await p.settle();
  await pickCard(p, 'Name a');
  await p.settle();
  const pane = () => p.page.evaluate(() => {
    const root = document.getElementById('dash-context-pane');
    const field = (sel) => {
      const f = root.querySelector(sel);
      return f && { value: f.value, focused: document.activeElement === f, caret: [f.selectionStart, f.selectionEnd] };
    };
    return {
      parts: [...root.children].map((c) => c.className),
      chip: root.querySelector('.dash-pane-header .cal-chip').textContent,
      description: field('.sp-intake-text'),
      topic: field('.sp-add-input'),
    };
  });
  const before = await pane();
  assert.deepEqual(before.parts, ['dash-pane-header', 'dash-warm-empty', 'rep-section sp-block', 'rep-section gen-block']);
  await p.page.fill('#dash-context-pane .sp-intake-text', 'Grade 9, exam in May');
  await p.page.click('#dash-context-pane .sp-add-input');
  await p.page.keyboard.type('Ratios');
  await p.page.keyboard.press('ArrowLeft');
  // The settings key while typing, Russian in the dialog, Escape: the dialog gives the focus back.
  await p.answer('update_settings', { value: { ...SIGNED_IN, language: 'ru' } });
  await p.page.keyboard.press('Control+Comma');
  await p.settle();
  await p.page.click('#tab-btn-view');
  await p.page.click('#lang-seg [data-lang="ru"]');
  await p.settle();
  await p.page.keyboard.press('Escape');
  await p.settle();
  const after = await pane();
  assert.deepEqual(after, {
    parts: before.parts,
    chip: await tr(p, 'calStatusSoon'),
    description: { value: 'Grade 9, exam in May', focused: false, caret: [20, 20] },
    topic: { value: 'Ratios', focused: true, caret: [5, 5] },
  });
  assert.notEqual(after.chip, before.chip);
  await p.page.clock.resume();
  await env.shot(p.page, 'dashboard-typed-switched-ru');
  await p.page.evaluate(() => { document.querySelector('.dash-right').scrollTop = 0; });
  await env.shot(p.page, 'dashboard-typed-switched-ru-top');
  await p.page.click('#dash-context-pane .sp-add-input');
  assert.deepEqual(await env.axe(p.page), []);

  // Another lesson's pane starts empty, and stays so through a switch; so does the first lesson's,
  // painted anew when picked again.
  await pickCard(p, 'Name b');
  await p.settle();
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('en'));
  await p.settle();
  const other = await pane();
  assert.deepEqual([other.description?.value ?? '', other.topic.value], ['', '']);
  await pickCard(p, 'Name a');
  await p.settle();
  const again = await pane();
  assert.deepEqual([again.description.value, again.topic.value], ['', '']);
  await p.finish();
});
