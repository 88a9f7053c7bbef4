// The beta survey window in Chromium with the fake shell and a fake clock: the check at 8 s and
// every 30 minutes, "Later" for 4 hours, opening the survey through the system browser, waiting
// for the interrupted-lessons dialog, nothing during a lesson or for a foreign address, and axe.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { animationsDone, useBrowser, bootAnswers, IDLE } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const B = require('../beta-state.js');
const env = useBrowser();
const en = (key, vars) => I18N.t('en', key, vars);

const NOW = '2026-03-10T10:00:00Z';
const MIN = 60 * 1000;
const URL2 = `${B.FORMS_PREFIX}week-1?id=7`;
const ME = {
  participant: true, pendingSurvey: 2, recordedMinutes: 119, requiredMinutes: 600,
  surveys: [{ no: 1, completedAt: '2026-03-01T10:00:00Z', available: true, url: `${B.FORMS_PREFIX}first` },
    { no: 2, completedAt: null, available: true, url: URL2 }],
};

function answers({ me = ME, lessons = [], overrides = {} } = {}) {
  return bootAnswers({
    interrupted_recordings: { value: { ready: [], uploading: [] } },
    open_system_url: { value: null },
    calendar_api: { route: {
      '/api/v1/': { value: { status: 200, body: [] } },
      '/api/v1/beta/': { value: { status: 200, body: {} } },
      '/api/v1/beta/me': { value: { status: 200, body: me } },
      '/api/v1/sessions/interrupted': { value: { status: 200, body: { lessons } } },
    } },
    ...overrides,
  });
}
const shown = (p, id = 'beta-scrim') => p.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);
const paths = async (p, prefix) => (await p.calls('calendar_api')).map((c) => `${c.args.method} ${c.args.path}`)
  .filter((x) => x.includes(prefix));

test('asked at 8 s; Later hides it for 4 hours; Take the survey opens the forms address', async () => {
  const p = await env.open({ clock: NOW, answers: answers() });
  await p.page.clock.runFor(7800);
  assert.deepEqual(await paths(p, '/beta/'), []);
  await p.page.clock.runFor(300);
  await p.settle();
  assert.equal(await shown(p), true);
  assert.deepEqual(await paths(p, '/beta/'), ['GET /api/v1/beta/me', 'POST /api/v1/beta/surveys/2/shown']);
  assert.equal(await p.page.textContent('#beta-title'), en('betaSurveyTitle2'));
  assert.equal(await p.page.textContent('#beta-body'), en('betaSurveyBody2'));
  assert.equal(await p.page.textContent('#beta-why'), en('betaSurveyWhy'));
  assert.equal(await p.page.textContent('#beta-progress'),
    en('betaProgress', { hours: 1, hoursNeeded: 10, surveys: 1, surveysNeeded: 3 }));

  await p.page.click('#beta-later-btn');
  await p.settle();
  assert.equal(await shown(p), false);
  await p.page.clock.runFor(4 * 60 * MIN - 2 * MIN);
  await p.settle();
  assert.equal(await shown(p), false, 'still snoozed before 14:00');
  await p.page.clock.runFor(32 * MIN);
  await p.settle();
  assert.equal(await shown(p), true, 'asked again after 14:00');

  await p.page.click('#beta-go-btn');
  await p.settle();
  assert.deepEqual((await p.calls('open_system_url')).map((c) => c.args), [{ target: URL2 }]);
  assert.equal(await shown(p), false);
  await p.page.clock.runFor(90 * MIN);
  await p.settle();
  assert.equal(await shown(p), false, 'two hours for the answer to arrive');
  await p.finish();
});

test('waits for the interrupted-lessons dialog; nothing during a lesson or for a foreign address', async () => {
  const lessons = [{ lessonId: 'x1', studentName: 'Ann', startedAt: NOW, recordedSec: 900 }];
  const p = await env.open({ clock: NOW, answers: answers({ lessons }) });
  await p.page.clock.runFor(8100);
  await p.settle();
  assert.equal(await shown(p, 'interrupted-scrim'), true);
  assert.equal(await shown(p), false);
  assert.deepEqual(await paths(p, '/beta/'), [], 'no check while another dialog is open');
  await p.page.click('#intr-later-btn');
  await p.page.clock.runFor(30 * MIN);
  await p.settle();
  assert.equal(await shown(p), true, 'the next check after it closed');
  await p.finish();

  const foreign = { ...ME, surveys: [ME.surveys[0], { ...ME.surveys[1], url: 'https://evil.example/s' }] };
  for (const [label, opts] of [
    ['lesson active', { overrides: { session_state: { value: { ...IDLE, active: true, sessionId: 's-1' } } } }],
    ['foreign address', { me: foreign }],
    ['completed', { me: { ...ME, surveys: [ME.surveys[0], { ...ME.surveys[1], completedAt: NOW }] } }],
  ]) {
    const q = await env.open({ clock: NOW, answers: answers(opts) });
    await q.page.clock.runFor(8100);
    await q.settle();
    assert.equal(await shown(q), false, label);
    assert.deepEqual((await paths(q, '/beta/')).filter((x) => x.startsWith('POST')), [], label);
    assert.equal((await q.calls('open_system_url')).length, 0, label);
    await q.finish();
  }
});

test('an account change clears the snooze and checks 6 s later', async () => {
  const p = await env.open({ clock: NOW, answers: answers() });
  await p.page.clock.runFor(8100);
  await p.settle();
  await p.page.click('#beta-later-btn');
  await p.page.evaluate(() => window.KAVRO_HOST.refreshAfterAccountChange());
  await p.page.clock.runFor(5800);
  await p.settle();
  assert.equal(await shown(p), false);
  await p.page.clock.runFor(300);
  await p.settle();
  assert.equal(await shown(p), true);
  await p.finish();
});

test('the window passes axe in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await env.open({ clock: NOW, answers: answers(), colorScheme: theme, storage: { 'kavro-theme': theme } });
    await p.page.clock.runFor(8100);
    await p.settle();
    assert.equal(await shown(p), true, theme);
    // axe waits on timers of its own; contrast is judged once the window has faded in.
    await p.page.clock.resume();
    await animationsDone(p.page);
    assert.deepEqual(await env.axe(p.page), [], theme);
    await env.shot(p.page, `beta-window-${theme}`);
    await p.finish();
  }
});
