// The support form in Chromium with the fake shell: opening from the toolbar with the account's
// e-mail, the checks, what a send carries (trimmed text, null e-mail, diagnostics without secrets),
// success closing the form, failure keeping it, a signed-out tutor, and axe in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN, IDLE, LINUX } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const env = useBrowser();
const en = (key, vars) => I18N.t('en', key, vars);
const shown = (p) => p.page.evaluate(() => !document.getElementById('support-scrim').classList.contains('hidden'));
const sends = async (p) => (await p.calls('calendar_api')).filter((c) => c.args.path === '/api/v1/support').map((c) => c.args);

test('the support form: checks, what a send carries, success and failure', async () => {
  const warnings = Array.from({ length: 12 }, (_, i) => `w${i}`);
  const p = await env.open({ answers: bootAnswers({
    session_state: { value: { ...IDLE, audioWarnings: warnings } },
    get_platform_info: { value: { ...LINUX, arch: 'x86_64', winBuild: 19045 } },
  }) });
  await p.page.click('#support-btn');
  await p.settle();
  assert.equal(await shown(p), true);
  assert.equal(await p.page.textContent('#support-title'), en('supTitle'));
  assert.equal(await p.page.inputValue('#support-email'), SIGNED_IN.accountEmail);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'support-message');
  assert.deepEqual(await p.page.$$eval('#support-topic option', (os) => os.map((o) => [o.value, o.textContent])),
    ['interface', 'report', 'recording', 'feature', 'other'].map((v) => [v, en(`supTopic_${v}`)]));

  await p.page.fill('#support-message', '  ab ');
  await p.page.click('#support-send-btn');
  await p.settle();
  assert.equal(await p.page.textContent('#support-status'), en('supErrMessage'));
  assert.deepEqual(await sends(p), []);

  await p.page.fill('#support-message', '  <b>abc</b>  ');
  await p.page.fill('#support-email', '  ');
  await p.page.selectOption('#support-topic', 'recording');
  await p.answer('calendar_api', { value: { status: 500, body: { detail: 'boom' } } });
  await p.page.click('#support-send-btn');
  await p.settle();
  assert.equal(await p.page.textContent('#support-status'), en('supFailed'));
  assert.equal(await shown(p), true);
  assert.equal(await p.page.isDisabled('#support-send-btn'), false);
  await env.shot(p.page, 'support-form-failed');
  const [sent] = await sends(p);
  assert.deepEqual(sent.body, {
    topic: 'recording', message: '<b>abc</b>', replyEmail: null,
    diagnostics: {
      appVersion: '0.1.11', os: 'linux x86_64', language: 'en', serverUrl: SIGNED_IN.serverUrl,
      tutorDevice: 'default', studentSource: 'system', screenshotsEnabled: false, sessionActive: false,
      lastSessionId: '', warnings: warnings.slice(2),
    },
  });
  assert.doesNotMatch(JSON.stringify(sent), /kvs1/);

  await p.answer('calendar_api', { value: { status: 200, body: {} } });
  await p.page.click('#support-send-btn');
  await p.settle();
  assert.equal(await p.page.textContent('#support-status'), en('supSent'));
  assert.equal(await p.page.inputValue('#support-message'), '');
  // The form closes by itself a moment later.
  await p.page.waitForFunction(() => document.getElementById('support-scrim').classList.contains('hidden'));
  assert.equal(await shown(p), false);

  // Opened for a failed report: the topic is chosen; Escape closes without sending.
  await p.page.evaluate(() => window.KAVRO_TUTOR_UI.openSupport('report'));
  await p.settle();
  assert.equal(await p.page.inputValue('#support-topic'), 'report');
  await p.page.keyboard.press('Escape');
  await p.settle();
  assert.equal(await shown(p), false);
  assert.equal((await sends(p)).length, 2);
  await p.finish();
});

test('a message in flight when the form closes: sent is told by a toast and the text cleared; a failure by a banner', async () => {
  const p = await env.open({ clock: Date.parse('2026-03-10T12:00:00Z') });
  await p.settle();
  const seen = () => p.page.evaluate(() => ({
    toast: document.getElementById('toast').classList.contains('show') ? document.getElementById('toast').textContent : null,
    banner: document.getElementById('status-banner').classList.contains('hidden') ? null : document.getElementById('status-banner').textContent,
    message: document.getElementById('support-message').value,
    status: document.getElementById('support-status').textContent,
    disabled: document.getElementById('support-send-btn').disabled,
  }));
  await p.page.click('#support-btn');
  await p.settle();
  await p.page.fill('#support-message', 'The meters stay flat');
  await p.answer('calendar_api', { hold: true });
  await p.page.click('#support-send-btn');
  await p.page.click('#support-close-btn');
  await p.settle();
  assert.equal(await shown(p), false);
  // Reopened while it is under way: the form waits for it and sends nothing twice.
  await p.page.click('#support-btn');
  await p.settle();
  let s = await seen();
  assert.deepEqual([s.status, s.disabled, s.message], [en('supSending'), true, 'The meters stay flat']);
  await p.page.click('#support-send-btn', { force: true });
  await p.page.click('#support-close-btn');
  await p.settle();
  assert.equal((await sends(p)).length, 1);
  await p.release('calendar_api', { value: { status: 200, body: {} } });
  await p.settle();
  s = await seen();
  assert.equal(s.toast, en('supSent'));
  assert.equal(s.message, '');
  await p.page.click('#support-btn');
  await p.settle();
  s = await seen();
  assert.deepEqual([s.status, s.disabled, s.message], ['', false, '']);

  // A failure after closing: a banner says so, and the reopened form keeps the text and the reason.
  await p.page.fill('#support-message', 'Second try');
  await p.answer('calendar_api', { hold: true });
  await p.page.click('#support-send-btn');
  await p.page.click('#support-close-btn');
  await p.release('calendar_api', { value: { status: 500, body: { detail: 'boom' } } });
  await p.settle();
  s = await seen();
  assert.equal(s.banner, en('supFailed'));
  await p.page.click('#support-btn');
  await p.settle();
  s = await seen();
  assert.deepEqual([s.status, s.disabled, s.message], [en('supFailed'), false, 'Second try']);
  assert.equal((await sends(p)).length, 2);
  await p.finish();
});

test('the status line says its words again in the new language', async () => {
  const tr = (p, key) => p.page.evaluate((k) => window.KAVRO_HOST.tr(k), key);
  const cases = [
    // [case, the reply to a send, the message typed, the line's key]
    ['a message too short', { value: { status: 200, body: {} } }, 'ab', 'supErrMessage'],
    ['a message on its way', { hold: true }, 'The notes did not arrive', 'supSending'],
  ];
  for (const [label, reply, message, key] of cases) {
    const p = await env.open({ answers: bootAnswers({ calendar_api: reply }) });
    await p.page.click('#support-btn');
    await p.settle();
    await p.page.fill('#support-message', message);
    await p.page.click('#support-send-btn');
    await p.settle();
    assert.equal(await p.page.textContent('#support-status'), en(key), label);
    await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
    await p.settle();
    assert.equal(await shown(p), true, label);
    assert.equal(await p.page.textContent('#support-status'), await tr(p, key), `${label}, ru`);
    assert.notEqual(await tr(p, key), en(key));
    await p.finish();
  }
});

test('a signed-out tutor is told to sign in and nothing is sent', async () => {
  const p = await env.open({ answers: bootAnswers({
    get_settings: { value: { ...SIGNED_IN, authToken: '', accountEmail: '' } },
  }) });
  await p.page.evaluate(() => document.getElementById('auth-scrim').classList.add('hidden'));
  await p.page.evaluate(() => window.KAVRO_TUTOR_UI.openSupport());
  await p.settle();
  assert.equal(await p.page.textContent('#support-status'), en('supNeedSignIn'));
  await p.page.fill('#support-message', 'Something broke');
  await p.page.click('#support-send-btn');
  await p.settle();
  assert.equal(await p.page.textContent('#support-status'), en('supNeedSignIn'));
  assert.deepEqual(await sends(p), []);
  await p.finish();
});

test('the support form passes axe in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await env.open({ colorScheme: theme, storage: { 'kavro-theme': theme } });
    await p.page.click('#support-btn');
    await p.settle();
    assert.deepEqual(await env.axe(p.page), [], theme);
    await env.shot(p.page, `support-form-${theme}`);
    await p.finish();
  }
});

test('a failed report offers the support form with the topic "report"; the send carries it', async () => {
  const lesson = { id: 'L9', studentId: 's1', studentName: 'Boris', lessonContext: 'Ratios', startedAt: '2026-03-09T10:00:00Z', endedAt: '2026-03-09T11:00:00Z', postprocessStatus: 'failed' };
  const p = await env.open({ answers: bootAnswers({
    calendar_api: { route: {
      '/api/v1/appointments': { value: { status: 200, body: [] } },
      '/api/v1/students': { value: { status: 200, body: [] } },
      '/api/v1/lessons': { value: { status: 200, body: [lesson] } },
      '/api/v1/sessions/L9/report': { value: { status: 200, body: { postprocessStatus: 'failed', report: null } } },
      '/api/v1/support': { value: { status: 200, body: {} } },
    } },
  }) });
  await p.page.click('#reports-btn');
  await p.settle();
  await p.page.click('#rep-list .rep-row');
  await p.settle();
  assert.equal(await p.page.textContent('#rep-detail .cal-note.error'), en('repFailedGeneric'));
  await p.page.click('#rep-detail .rep-failed-help');
  await p.settle();
  assert.equal(await shown(p), true);
  assert.equal(await p.page.evaluate(() => document.getElementById('reports-scrim').classList.contains('hidden')), true,
    'one panel at a time: the notes panel gives way');
  assert.equal(await p.page.inputValue('#support-topic'), 'report');
  await p.page.fill('#support-message', 'The notes of L9 never came');
  await p.page.click('#support-send-btn');
  await p.settle();
  const [sent] = await sends(p);
  assert.equal(sent.body.topic, 'report');
  assert.equal(sent.body.message, 'The notes of L9 never came');
  await p.finish();
});
