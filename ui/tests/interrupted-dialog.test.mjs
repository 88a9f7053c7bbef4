// The interrupted-lessons dialog in Chromium with the fake shell and a fake clock: the check after
// 4 s and on the native event, quiet cancels of markers the server does not list, the count as each
// lesson is answered, markers cleared only for this computer's lessons, the still-uploading retries,
// an account change stopping them, hostile titles as text, and accessibility in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, IDLE } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const env = useBrowser();
const en = (key, vars) => I18N.t('en', key, vars);

const NOW = '2026-03-10T09:00:00Z';
const HOSTILE = '<img src=x id=evil>';
const LESSONS = [
  { lessonId: 'm1', studentName: HOSTILE, lessonContext: 'Algebra', startedAt: '2026-03-09T15:30:00Z', recordedSec: 299, tooShort: true },
  { lessonId: 'm2', studentName: 'Boris', lessonContext: '', startedAt: '2026-03-09T17:00:00Z', recordedSec: 1800, tooShort: false },
  { lessonId: 'other-pc', studentName: '', lessonContext: '', startedAt: '2026-03-08T10:00:00Z', recordedSec: 2400 },
  { lessonId: 'up1', studentName: 'Still sending', startedAt: '2026-03-09T18:00:00Z', recordedSec: 900 },
];
const ok = (body = {}) => ({ value: { status: 200, body } });

function answers(route = {}, overrides = {}) {
  return bootAnswers({
    interrupted_recordings: { value: { ready: ['m1', 'm2', 'gone'], uploading: ['up1'] } },
    clear_interrupted_recording: { value: null },
    calendar_api: {
      route: {
        '/api/v1/': ok([]),
        '/api/v1/sessions/interrupted': ok({ lessons: LESSONS }),
        '/api/v1/sessions/gone/discard': { value: { status: 404, body: { detail: 'not_found' } } },
        '/api/v1/sessions/': ok({}),
        ...route,
      },
    },
    ...overrides,
  });
}

const shown = (p) => p.page.evaluate(() => !document.getElementById('interrupted-scrim').classList.contains('hidden'));
const text = (p, id) => p.page.textContent(`#${id}`);
const relayed = async (p, method) => (await p.calls('calendar_api'))
  .filter((c) => !method || c.args.method === method).map((c) => c.args.path);
const cleared = async (p) => (await p.calls('clear_interrupted_recording')).map((c) => c.args.sessionId);
const sessionPosts = async (p) => (await relayed(p, 'POST')).filter((x) => x.startsWith('/api/v1/sessions/'));

test('the check 4 s after start: quiet cancels, the dialog with its count, and each answer', async () => {
  const p = await env.open({ clock: NOW, answers: answers() });
  await p.page.clock.runFor(3800);
  assert.equal((await p.calls('interrupted_recordings')).length, 0, 'nothing before 4 s');
  await p.page.clock.runFor(300);
  await p.settle();
  assert.ok((await relayed(p, 'GET')).includes('/api/v1/sessions/interrupted?include=m1,m2,gone'));
  // The marker the server does not list is cancelled without asking and cleared on its 404;
  // the uploading lesson is neither asked about nor cancelled.
  assert.deepEqual(await sessionPosts(p), ['/api/v1/sessions/gone/discard']);
  assert.deepEqual(await cleared(p), ['gone']);
  assert.equal(await shown(p), true);
  assert.equal(await text(p, 'intr-title'), en('intrTitle'));
  const when = await p.page.evaluate(() => new Date('2026-03-09T15:30:00Z')
    .toLocaleString('en', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }));
  assert.equal(await text(p, 'intr-body'), en('intrBody', { lesson: `${HOSTILE} · Algebra`, when, min: 4 }));
  assert.equal(await p.page.$$eval('#interrupted-card img, #evil', (l) => l.length), 0, 'a name is text');
  assert.equal(await text(p, 'intr-hint'), en('intrHintShort'));
  assert.equal(await text(p, 'intr-count'), en('intrCount', { n: 2 }));
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'intr-finish-btn');

  await p.page.click('#intr-finish-btn');
  await p.settle();
  assert.deepEqual((await sessionPosts(p)).slice(1), ['/api/v1/sessions/m1/finish-interrupted']);
  assert.deepEqual(await cleared(p), ['gone', 'm1']);
  assert.equal(await text(p, 'status-banner'), en('intrFinished'));
  assert.equal(await text(p, 'intr-body'), en('intrBody', {
    lesson: 'Boris', when: await p.page.evaluate(() => new Date('2026-03-09T17:00:00Z')
      .toLocaleString('en', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' })), min: 30 }));
  assert.equal(await text(p, 'intr-hint'), en('intrHint'));
  assert.equal(await text(p, 'intr-count'), en('intrCount', { n: 1 }));

  await p.page.click('#intr-cancel-btn');
  await p.settle();
  assert.match(await text(p, 'intr-body'), new RegExp(`^${en('intrBody').split('“')[0]}“${en('repUntitled')}”`));
  assert.equal(await text(p, 'intr-count'), '');
  assert.equal(await text(p, 'status-banner'), en('intrCancelled'));

  // A lesson of another computer: answered, no marker to clear.
  await p.page.click('#intr-cancel-btn');
  await p.settle();
  assert.deepEqual((await sessionPosts(p)).slice(1), [
    '/api/v1/sessions/m1/finish-interrupted', '/api/v1/sessions/m2/discard', '/api/v1/sessions/other-pc/discard']);
  assert.deepEqual(await cleared(p), ['gone', 'm1', 'm2']);
  assert.equal(await shown(p), false);
  await p.finish();
});

test('a finish still uploading: five requests over 80 s ending in the hint; an account change stops the loop', async () => {
  const still = { value: { status: 409, body: { detail: 'lesson_still_uploading' } } };
  const route = { '/api/v1/sessions/m1/': still };
  const p = await env.open({ clock: NOW, answers: answers(route) });
  await p.emit('session:interrupted-check', {});
  await p.settle();
  assert.equal(await shown(p), true, 'the event starts a check before the timer');
  const finishes = async () => (await sessionPosts(p)).filter((x) => x.startsWith('/api/v1/sessions/m1/'));
  await p.page.click('#intr-finish-btn');
  await p.settle();
  assert.equal(await text(p, 'intr-status'), en('intrWaiting'));
  assert.equal(await p.page.isDisabled('#intr-finish-btn'), true);
  for (let i = 0; i < 4; i += 1) await p.page.clock.runFor(20000);
  await p.settle();
  assert.equal((await finishes()).length, 5);
  assert.equal(await text(p, 'intr-status'), en('intrStillUploading'));
  assert.equal(await p.page.$eval('#intr-status', (e) => e.classList.contains('error')), true);
  assert.equal(await p.page.isDisabled('#intr-finish-btn'), false, 'the tutor can press again');
  assert.equal(await text(p, 'intr-body').then((t) => t.includes(HOSTILE)), true, 'the lesson stays first');
  await p.page.clock.runFor(60000);
  assert.equal((await finishes()).length, 5, 'no sixth request');

  // Pressed again, then the account changes during the wait: no further attempt.
  await p.page.click('#intr-finish-btn');
  await p.settle();
  assert.equal((await finishes()).length, 6);
  await p.answer('interrupted_recordings', { value: { ready: [], uploading: [] } });
  await p.answer('calendar_api', ok({ lessons: [] }));
  await p.page.evaluate(() => window.KAVRO_HOST.refreshAfterAccountChange());
  await p.settle();
  assert.equal(await shown(p), false);
  await p.page.clock.runFor(100000);
  assert.equal((await finishes()).length, 6);
  assert.ok((await cleared(p)).every((id) => id === 'gone'), 'no lesson marker cleared');
  await p.finish();
});

test('failures and refusals keep the lesson; nothing is checked signed out or during a lesson', async () => {
  const route = {
    '/api/v1/sessions/m1/finish-interrupted': { value: { status: 409, body: { detail: 'lesson_not_interrupted' } } },
    '/api/v1/sessions/m1/discard': { error: 'network' },
  };
  const p = await env.open({ clock: NOW, answers: answers(route) });
  await p.page.clock.runFor(4100);
  await p.settle();
  await p.page.click('#intr-finish-btn');
  await p.settle();
  assert.equal(await p.page.$eval('#intr-status', (e) => e.classList.contains('error')), true);
  assert.notEqual(await text(p, 'intr-status'), '');
  await p.page.click('#intr-cancel-btn');
  await p.settle();
  assert.equal(await p.page.$eval('#intr-status', (e) => e.classList.contains('error')), true);
  assert.notEqual(await text(p, 'intr-status'), '');
  assert.equal(await p.page.isDisabled('#intr-cancel-btn'), false);
  assert.deepEqual(await cleared(p), ['gone']);
  // Decide later: nothing sent, the dialog hides.
  const before = (await p.calls('calendar_api')).length;
  await p.page.click('#intr-later-btn');
  await p.settle();
  assert.equal(await shown(p), false);
  assert.equal((await p.calls('calendar_api')).length, before);
  await p.finish();

  for (const [label, overrides] of [
    ['signed out', { get_settings: { value: { language: 'en', onboarded: true, languageConfirmed: true } } }],
    ['lesson active', { session_state: { value: { ...IDLE, active: true, sessionId: 's-9' } } }],
  ]) {
    const q = await env.open({ clock: NOW, answers: answers({}, overrides) });
    await q.page.clock.runFor(4100);
    await q.emit('session:interrupted-check', {});
    await q.settle();
    assert.equal((await q.calls('interrupted_recordings')).length, 0, label);
    assert.equal(await shown(q), false, label);
    await q.finish();
  }
});

test('a long title ends at a word with "…"; a 403 on an action does not ask a signed-in tutor to sign in', async () => {
  const long = { lessonId: 'm1', studentName: 'Анна Петрова', lessonContext: 'Квадратные уравнения, теорема Виета и разбор домашнего задания по алгебре за прошлую неделю',
    startedAt: '2026-03-09T15:30:00Z', recordedSec: 1800 };
  const route = {
    '/api/v1/sessions/interrupted': ok({ lessons: [long] }),
    '/api/v1/sessions/m1/finish-interrupted': { value: { status: 403, body: { detail: 'Forbidden' } } },
    '/api/v1/sessions/m1/discard': { value: { status: 403, body: { detail: 'not_your_lesson' } } },
  };
  const p = await env.open({ clock: NOW, answers: answers(route) });
  await p.page.clock.runFor(4100);
  await p.settle();
  const title = 'Анна Петрова · Квадратные уравнения, теорема Виета и разбор домашнего задания…';
  assert.ok((await text(p, 'intr-body')).includes(`“${title}”`), await text(p, 'intr-body'));
  for (const button of ['#intr-finish-btn', '#intr-cancel-btn']) {
    await p.page.click(button);
    await p.settle();
    assert.equal(await text(p, 'intr-status'), en('intrErrForbidden'), button);
    assert.notEqual(await text(p, 'intr-status'), en('apiErr_auth'));
  }
  assert.equal(await shown(p), true);
  await p.finish();
});

// axe runs on real timers: the dialog is opened by the native event here.
test('the dialog passes axe in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await env.open({ answers: answers(), colorScheme: theme, storage: { 'kavro-theme': theme } });
    await p.emit('session:interrupted-check', {});
    await p.settle();
    assert.equal(await shown(p), true);
    assert.deepEqual(await env.axe(p.page), [], theme);
    await env.shot(p.page, `interrupted-dialog-${theme}`);
    await p.finish();
  }
});
