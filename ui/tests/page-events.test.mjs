// Native events, the boot sequence, the day check and the loading of today's lessons and students.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bootAnswers, IDLE, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const ACTIVE = { active: true, sessionId: 'sess-1', elapsedSec: 10, capMinutes: 60 };
const MIN = 60 * 1000;

function answersWith({ slots = [], students = [], overrides = {} } = {}) {
  return bootAnswers({
    calendar_api: {
      route: {
        '/api/v1/appointments': { value: { status: 200, body: slots } },
        '/api/v1/students': { value: { status: 200, body: students } },
        '/api/v1/lessons': { value: { status: 200, body: [] } },
      },
    },
    ...overrides,
  });
}

const loads = async (p) => (await p.calls('calendar_api')).filter((c) => c.args.path.startsWith('/api/v1/appointments'));
const pickerValues = (p) => p.page.evaluate(() => [...document.querySelectorAll('#session-student option')].map((o) => o.value));

test('lesson status events repaint the panel; only a change of active reloads the day', async () => {
  const p = await env.open({ clock: NOW, answers: answersWith() });
  await p.page.evaluate(() => {
    window.__done = [];
    window.KAVRO_DEMO_STATE = { markDone: (storage, account) => window.__done.push(account) };
  });
  await p.settle();
  assert.equal((await loads(p)).length, 1, 'the boot loads once');
  await p.emit('session:telemetry', { ...IDLE, elapsedSec: 3 });
  await p.settle();
  assert.equal((await loads(p)).length, 1);
  await p.emit('session:telemetry', ACTIVE);
  await p.settle();
  assert.equal((await loads(p)).length, 2);
  assert.equal(await p.page.evaluate(() => document.getElementById('session-btn').classList.contains('active')), true);
  await p.emit('session:telemetry', { ...ACTIVE, elapsedSec: 20 });
  await p.settle();
  assert.equal((await loads(p)).length, 2);
  assert.deepEqual(await p.page.evaluate(() => window.__done), []);
  await p.emit('session:telemetry', IDLE);
  await p.settle();
  assert.equal((await loads(p)).length, 3);
  assert.deepEqual(await p.page.evaluate(() => window.__done), [SIGNED_IN.accountTutorId], 'a stopped lesson ends the test student');
  await p.finish();
});

test('every "calendar:changed" reloads the day once', async () => {
  const p = await env.open({ clock: NOW, answers: answersWith() });
  await p.settle();
  for (let i = 0; i < 3; i++) await p.emit('calendar:changed', {});
  await p.settle();
  assert.equal((await loads(p)).length, 4);
  await p.finish();
});

test('"consent:needed" starts the appointment\'s lesson once consent is there', async () => {
  const slots = [
    { id: 'a1', studentId: 's1', startsAt: new Date(NOW).toISOString(), endsAt: new Date(NOW + 60 * MIN).toISOString(), status: 'scheduled' },
    { id: 'a2', studentId: 's2', startsAt: new Date(NOW).toISOString(), endsAt: new Date(NOW + 60 * MIN).toISOString(), status: 'scheduled' },
    { id: 'a3', studentId: null, startsAt: new Date(NOW).toISOString(), endsAt: new Date(NOW + 60 * MIN).toISOString(), status: 'scheduled' },
  ];
  const students = [{ id: 's1', name: 'Anna', consentActive: true }, { id: 's2', name: 'Boris', consentActive: false }];
  const p = await env.open({ clock: NOW, answers: answersWith({ slots, students, overrides: { session_state: [{ value: IDLE }, { value: ACTIVE }] } }) });
  await p.settle();
  await p.page.evaluate(() => {
    window.__asked = [];
    window.KAVRO_TUTOR_UI = { openConsent: (s) => { window.__asked.push(s.id); return Promise.resolve(null); } };
  });
  const lessonCalls = async () => (await p.calls()).filter((c) => ['calendar_start', 'session_state', 'calendar_api'].includes(c.cmd))
    .map((c) => (c.cmd === 'calendar_api' ? 'load' : `${c.cmd}${c.args && c.args.appointmentId ? ` ${c.args.appointmentId}` : ''}`))
    .filter((c, i, all) => c !== 'load' || all[i - 1] !== 'load');

  for (const id of ['nope', 'a3', 'a2']) {
    await p.clearCalls();
    await p.emit('consent:needed', { appointmentId: id });
    await p.settle();
    assert.deepEqual(await lessonCalls(), [], id);
  }
  assert.deepEqual(await p.page.evaluate(() => window.__asked), ['s2'], 'the dialog was asked, and declined');

  await p.clearCalls();
  await p.emit('consent:needed', { appointmentId: 'a1' });
  await p.settle();
  assert.deepEqual(await lessonCalls(), ['calendar_start a1', 'session_state', 'load']);
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getTelemetry().active), true);

  await p.clearCalls();
  await p.answer('calendar_start', { error: 'already_recording' });
  await p.emit('consent:needed', { appointmentId: 'a1' });
  await p.settle();
  assert.deepEqual(await lessonCalls(), ['calendar_start a1', 'load'], 'a failed start still reloads');
  assert.equal(await p.page.textContent('#status-banner'), await p.page.evaluate(() => window.KAVRO_HOST.tr('calErr_already_recording')));
  await p.page.clock.runFor(5800);
  assert.equal(await p.page.isVisible('#status-banner'), true);
  await p.page.clock.runFor(300);
  assert.equal(await p.page.isVisible('#status-banner'), false);
  await p.finish();
});

test('the day turns at local midnight within a minute, or at once on focus or when shown', async () => {
  // 23:59:30 in Tokyo.
  const lateEvening = new Date('2026-03-10T14:59:30Z').getTime();
  const dayOf = (call) => call.args.path.match(/from=([^&]+)/)[1];
  let p = await env.open({ clock: lateEvening, timezoneId: 'Asia/Tokyo', answers: answersWith() });
  await p.settle();
  assert.deepEqual((await loads(p)).map(dayOf), [encodeURIComponent('2026-03-09T15:00:00.000Z')]);
  await p.page.clock.runFor(61000);
  await p.settle();
  assert.deepEqual((await loads(p)).map(dayOf), [encodeURIComponent('2026-03-09T15:00:00.000Z'), encodeURIComponent('2026-03-10T15:00:00.000Z')]);
  assert.ok((await loads(p))[1].args.path.includes(`to=${encodeURIComponent('2026-03-11T15:00:00.000Z')}`));
  // Nothing more that day.
  await p.page.clock.runFor(5 * MIN);
  assert.equal((await loads(p)).length, 2);
  await p.finish();

  for (const trigger of ['focus', 'visible']) {
    p = await env.open({ clock: new Date('2026-03-10T14:59:50Z').getTime(), timezoneId: 'Asia/Tokyo', answers: answersWith() });
    await p.settle();
    await p.page.clock.runFor(15000);
    assert.equal((await loads(p)).length, 1, 'not yet: the minute check has not come');
    await p.page.evaluate((t) => {
      if (t === 'focus') window.dispatchEvent(new Event('focus'));
      else document.dispatchEvent(new Event('visibilitychange'));
    }, trigger);
    await p.settle();
    assert.equal((await loads(p)).length, 2, trigger);
    await p.finish();
  }
});

test('a failed first read leaves the defaults, and the boot still goes on', async () => {
  const p = await env.open({
    clock: NOW,
    answers: answersWith({ overrides: { get_settings: { error: 'settings store poisoned' }, session_state: { value: ACTIVE } } }),
  });
  await p.settle();
  const seen = await p.page.evaluate(() => {
    const h = window.KAVRO_HOST;
    return {
      lang: h.lang(), rootLang: document.documentElement.lang, signedIn: h.isSignedIn(),
      platform: h.getPlatform().platform, active: h.getTelemetry().active, onboarded: h.getSettings().onboarded,
      start: document.getElementById('session-label').textContent,
    };
  });
  assert.deepEqual(seen, {
    lang: 'ru', rootLang: 'ru', signedIn: false, platform: 'macos', active: false, onboarded: false, start: 'Начать урок',
  });
  assert.equal((await loads(p)).length, 1);
  await p.finish();
});

test('signed in, the boot settles the language through the tutor module (it waits for the module to load)', async () => {
  for (const [settings, expected] of [[SIGNED_IN, 1], [{ ...SIGNED_IN, authToken: '  ' }, 0]]) {
    const p = await env.open({ clock: NOW, answers: answersWith({ overrides: { get_settings: { value: settings } } }) });
    await p.settle();
    // The account's language is read once, only for a signed-in tutor.
    const reads = (await p.calls('calendar_api')).filter((c) => c.args.path === '/api/v1/tutors/me' && c.args.method === 'GET');
    assert.equal(reads.length, expected);
    await p.finish();
  }
});

test('the dashboard\'s two buttons open the calendar', async () => {
  const p = await env.open({ clock: NOW, answers: answersWith() });
  // Without the calendar module the add button presses the toolbar's calendar button.
  await p.page.evaluate(() => {
    window.__presses = [];
    window.KAVRO_CALENDAR_UI = undefined;
    document.getElementById('calendar-btn').addEventListener('click', () => window.__presses.push('calendar'));
  });
  await p.page.click('#dash-add-slot-btn');
  await p.page.click('#cal-done-btn');
  await p.page.click('#dash-open-cal-btn');
  await p.page.click('#cal-done-btn');
  assert.deepEqual(await p.page.evaluate(() => window.__presses), ['calendar', 'calendar']);
  await p.page.evaluate(() => { window.KAVRO_CALENDAR_UI = { openAdd: () => window.__presses.push('add') }; });
  await p.page.click('#dash-add-slot-btn');
  assert.deepEqual(await p.page.evaluate(() => window.__presses), ['calendar', 'calendar', 'add']);
  await p.finish();
});

test('the newest load wins; a failed appointments load keeps the students', async () => {
  const p = await env.open({ clock: NOW, answers: answersWith({ students: [{ id: 'old', name: 'Old' }] }) });
  await p.settle();
  assert.deepEqual(await pickerValues(p), ['', 'old', '__none__']);
  await p.answer('calendar_api', { hold: true });
  await p.page.evaluate(() => { window.KAVRO_HOST.reloadDashboard(); window.KAVRO_HOST.reloadDashboard(); });
  await p.settle();
  const held = await p.held();
  assert.equal(held.length, 6);
  const reply = (body) => ({ value: { status: 200, body } });
  // The newer load answers first, then the older one.
  for (let i = 5; i >= 3; i--) {
    const path = held[i].args.path;
    await p.release('calendar_api', path.startsWith('/api/v1/students') ? reply([{ id: 'b', name: 'B' }]) : reply([]), i);
  }
  await p.settle();
  for (let i = 2; i >= 0; i--) {
    const path = held[i].args.path;
    await p.release('calendar_api', path.startsWith('/api/v1/students') ? reply([{ id: 'a', name: 'A' }]) : reply([]), i);
  }
  await p.settle();
  assert.deepEqual(await pickerValues(p), ['', 'b', '__none__']);

  await p.answer('calendar_api', { route: {
    '/api/v1/appointments': { value: { status: 500, body: { detail: 'down' } } },
    '/api/v1/students': { value: { status: 200, body: [{ id: 'c', name: 'C' }] } },
  } });
  await p.emit('calendar:changed', {});
  await p.settle();
  assert.deepEqual(await pickerValues(p), ['', 'b', '__none__']);
  await p.finish();
});
