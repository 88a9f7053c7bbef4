// The first start in Chromium with the fake shell: the onboarding card step by step on Linux, what it
// stores, its sound step, Skip, the sign-in card after it; the first-run language screen and the
// account language sync; accessibility of every step in both themes and screenshots per language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN, LINUX } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const env = useBrowser();
const t = (lang, key, vars) => I18N.t(lang, key, vars);

const FRESH = {
  serverUrl: '', authToken: '', accountEmail: '', accountName: '', language: 'ru', languageConfirmed: false,
  tutorDevice: 'default', studentSource: 'system', onboarded: false,
};
const CHECK_REPLY = { tutorDevice: 'alsa_input.mic', studentEngine: 'pulse-monitor', outputIsBluetooth: false, warnings: [] };

function freshAnswers(overrides = {}) {
  return bootAnswers({
    get_settings: { value: FRESH },
    get_platform_info: { value: { ...LINUX, localConsoleSession: true } },
    get_permissions_status: { value: { mic: 'granted', screen: 'granted' } },
    update_settings: { value: FRESH },
    audio_check_start: { value: CHECK_REPLY },
    ...overrides,
  });
}

const shown = (p, id) => p.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);
const text = (p, sel) => p.page.textContent(sel);
const step = (p) => p.page.getAttribute('#onboard-card', 'data-step');
const patches = async (p) => (await p.calls('update_settings')).map((c) => c.args.patch);

test('a first start: language, welcome, the Linux permission step, the sound step, Skip, then sign-in', async () => {
  // The program answers a settings write with the settings it stored.
  const p = await env.open({ answers: freshAnswers({ update_settings: { value: { ...FRESH, language: 'en' } } }),
    clock: Date.parse('2026-03-02T09:00:00Z') });
  await p.settle();
  assert.equal(await shown(p, 'onboard-scrim'), true);
  assert.equal(await shown(p, 'auth-scrim'), false);
  assert.equal(await step(p), 'language');
  // The language has to be chosen: no Skip, no Back.
  assert.equal(await shown(p, 'ob-skip-btn'), false);
  assert.equal(await shown(p, 'ob-back-btn'), false);
  assert.equal(await text(p, '#ob-next-btn'), t('ru', 'langPickContinue'));
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'ob-next-btn');
  assert.deepEqual(await p.page.$$eval('#ob-body [data-lang]', (l) => l.map((b) => [b.dataset.lang, b.getAttribute('aria-pressed')])),
    [['ru', 'true'], ['en', 'false'], ['es', 'false'], ['pt-BR', 'false']]);
  assert.equal(await p.page.getAttribute('#ob-dots', 'aria-label'), t('ru', 'tourStepOf', { n: 1, total: 4 }));

  // A pick switches the whole window at once and stores it; Next confirms it.
  await p.page.click('#ob-body [data-lang="en"]');
  await p.settle();
  assert.equal(await text(p, '#ob-title'), t('en', 'langPickTitle'));
  assert.equal(await text(p, '#settings-btn') === null, false);
  assert.equal(await p.page.getAttribute('html', 'lang'), 'en');
  assert.equal(await p.page.getAttribute('#ob-body [data-lang="en"]', 'aria-pressed'), 'true');
  await p.page.click('#ob-next-btn');
  await p.settle();
  assert.deepEqual(await patches(p), [{ language: 'en' }, { language: 'en', languageConfirmed: true }]);
  assert.equal(await step(p), 'welcome');
  assert.equal(await shown(p, 'ob-skip-btn'), true);
  assert.equal(await shown(p, 'ob-back-btn'), true);
  assert.equal(await text(p, '#ob-title'), t('en', 'obWelcomeTitle'));
  assert.equal(await p.page.$$eval('#ob-body li', (l) => l.length), 3);

  // Back and forth.
  await p.page.click('#ob-back-btn');
  assert.equal(await step(p), 'language');
  await p.page.click('#ob-next-btn');
  await p.page.click('#ob-next-btn');
  await p.settle();
  assert.equal(await step(p), 'permissions');
  assert.equal(await text(p, '#ob-title'), t('en', 'obPermTitleLinux'));
  assert.equal(await text(p, '#ob-body p'), t('en', 'obPermBodyLinux'));
  assert.deepEqual(await p.page.$$eval('.perm-row', (rows) => rows.map((r) => [r.dataset.state, r.querySelector('.perm-name').textContent,
    r.querySelector('.perm-state').textContent, r.querySelectorAll('button').length])),
  [['granted', t('en', 'permRowMic'), t('en', 'permState_granted'), 0]]);
  // No remote-session note on the local console.
  assert.equal(await p.page.$$eval('#ob-body .s-note', (l) => l.length), 0);
  assert.equal((await p.calls('audio_check_start')).length, 0);

  await p.page.click('#ob-next-btn');
  await p.settle();
  assert.equal(await step(p), 'sound');
  assert.equal(await text(p, '#ob-next-btn'), t('en', 'obNext'));
  // The bold words of the text are elements; no asterisk is left.
  assert.deepEqual(await p.page.$$eval('#ob-body > p strong', (l) => l.map((s) => s.textContent)),
    ['Microphone', 'Play test sound', 'Student audio']);
  assert.equal((await text(p, '#ob-body > p')).includes('*'), false);
  // The onboarding's check uses the stored settings: no device arguments.
  assert.deepEqual((await p.calls('audio_check_start')).map((c) => c.args), [{}]);
  assert.equal(await text(p, '#ob-body .sc-status[data-ch="tutor"]'), t('en', 'acMicPrompt'));
  await p.emit('audio-check-level', { tutor: 0.6, student: 0, tutorOpen: true, studentOpen: true, studentReceiving: true });
  assert.equal(await text(p, '#ob-body .sc-status[data-ch="tutor"]'), t('en', 'acMicOk'));
  assert.equal(await p.page.$eval('#ob-body .sc-meter[data-ch="tutor"] .vu-fill', (e) => e.style.width), '60%');

  // Skip on the sound step: onboarded, the check stopped, the sign-in card.
  await p.page.click('#ob-skip-btn');
  await p.settle();
  assert.equal(await shown(p, 'onboard-scrim'), false);
  assert.deepEqual((await patches(p)).at(-1), { onboarded: true });
  assert.equal((await p.calls('audio_check_stop')).length, 1);
  // The guided tour comes first; the sign-in card follows it.
  assert.equal(await shown(p, 'tour'), true);
  assert.equal(await shown(p, 'auth-scrim'), false);
  await p.page.click('#tour-skip');
  assert.equal(await shown(p, 'auth-scrim'), true);
  await p.finish();
});

test('Next on the last step finishes; the check of a step left behind stops; failures keep the flow', async () => {
  const p = await env.open({ answers: freshAnswers({
    update_settings: { error: 'disk full' },
    get_permissions_status: { error: 'no probe' },
    get_platform_info: { value: { ...LINUX, localConsoleSession: false } },
  }) });
  await p.settle();
  await p.page.click('#ob-next-btn');
  await p.page.click('#ob-next-btn');
  await p.settle();
  // A failed permission read leaves the state unknown; a remote session gets its note.
  assert.equal(await p.page.getAttribute('.perm-row', 'data-state'), 'unknown');
  assert.equal(await text(p, '#ob-body .s-note'), t('ru', 'obRemoteSessionLinux'));
  await p.page.click('#ob-next-btn');
  await p.settle();
  assert.equal((await p.calls('audio_check_start')).length, 1);
  // Back to the permissions step stops the onboarding's check; the sound step starts a fresh one.
  await p.page.click('#ob-back-btn');
  await p.settle();
  assert.equal((await p.calls('audio_check_stop')).length, 1);
  await p.page.click('#ob-next-btn');
  await p.settle();
  assert.equal((await p.calls('audio_check_start')).length, 2);
  await p.page.click('#ob-next-btn');
  await p.settle();
  assert.equal(await shown(p, 'onboard-scrim'), false);
  assert.equal((await p.calls('audio_check_stop')).length, 2);
  assert.equal(await shown(p, 'tour'), true);
  await p.page.keyboard.press('Escape');
  assert.equal(await shown(p, 'auth-scrim'), true);
  // The settings could not be written, the page's copy says so all the same: no second onboarding.
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getSettings().onboarded), true);
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getSettings().languageConfirmed), true);
  await p.finish();
});

test('the permission step on Windows and macOS: rows, buttons and what they do', async () => {
  const WINDOWS = { platform: 'windows', winBuild: 22631, contentProtectionSupported: true, localConsoleSession: false };
  const MACOS = { platform: 'macos', winBuild: 0, contentProtectionSupported: true };
  const rowsOf = (p) => p.page.$$eval('.perm-row', (rows) => rows.map((r) => [r.dataset.state,
    [...r.querySelectorAll('button')].map((b) => b.textContent)]));
  const toPermissions = async (p) => {
    await p.settle();
    await p.page.click('#ob-next-btn');
    await p.page.click('#ob-next-btn');
    await p.settle();
  };
  let p = await env.open({ answers: freshAnswers({ get_platform_info: { value: WINDOWS },
    get_permissions_status: { value: { mic: 'denied', screen: 'granted' } } }) });
  await toPermissions(p);
  assert.equal(await text(p, '#ob-title'), t('ru', 'obPermTitleWin'));
  assert.deepEqual(await rowsOf(p), [['denied', [t('ru', 'permOpenSettings')]]]);
  assert.equal(await text(p, '#ob-body .s-note'), t('ru', 'obRemoteSessionWin'));
  await p.page.click('.perm-row button');
  await p.settle();
  assert.deepEqual((await p.calls('open_system_url')).map((c) => c.args.target), ['ms-settings:privacy-microphone']);
  await p.finish();

  p = await env.open({ answers: freshAnswers({ get_platform_info: { value: { ...WINDOWS, localConsoleSession: true } } }) });
  await toPermissions(p);
  assert.deepEqual(await rowsOf(p), [['granted', []]]);
  assert.equal(await p.page.$$eval('#ob-body .s-note', (l) => l.length), 0);
  await p.finish();

  p = await env.open({ answers: freshAnswers({ get_platform_info: { value: MACOS },
    get_permissions_status: { value: { mic: 'notDetermined', screen: 'denied' } },
    request_permissions: { value: { mic: 'granted', screen: 'denied' } } }) });
  await toPermissions(p);
  assert.equal(await text(p, '#ob-title'), t('ru', 'obPermTitleMac'));
  assert.deepEqual(await rowsOf(p), [['notDetermined', [t('ru', 'permAsk')]], ['denied', [t('ru', 'permOpenSettings')]]]);
  assert.equal(await text(p, '#ob-body .s-note'), t('ru', 'obPermNoteMac'));
  await p.page.click('.perm-row[data-state="notDetermined"] button');
  await p.settle();
  assert.deepEqual(await rowsOf(p), [['granted', []], ['denied', [t('ru', 'permOpenSettings')]]]);
  await p.page.click('.perm-row[data-state="denied"] button');
  await p.settle();
  assert.deepEqual((await p.calls('open_system_url')).map((c) => c.args.target),
    ['x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture']);
  await p.finish();
});

test('Skip on the sound step while the devices still open: the check is closed after the late reply', async () => {
  const p = await env.open({ answers: freshAnswers({ audio_check_start: { hold: true } }) });
  await p.settle();
  for (let i = 0; i < 3; i++) await p.page.click('#ob-next-btn');
  await p.settle();
  assert.equal(await step(p), 'sound');
  await p.page.click('#ob-skip-btn');
  await p.settle();
  assert.equal((await p.calls('audio_check_stop')).length, 0);
  await p.release('audio_check_start', { value: CHECK_REPLY });
  await p.settle();
  assert.equal((await p.calls('audio_check_stop')).length, 1);
  await p.finish();
});

test('signed out and onboarded: the sign-in card only', async () => {
  const p = await env.open({ answers: freshAnswers({ get_settings: { value: { ...FRESH, onboarded: true } } }) });
  await p.settle();
  assert.equal(await shown(p, 'auth-scrim'), true);
  assert.equal(await shown(p, 'onboard-scrim'), false);
  assert.equal(await shown(p, 'lang-scrim'), false);
  assert.equal((await p.calls('calendar_api')).filter((c) => c.args.path === '/api/v1/tutors/me').length, 0);
  await p.finish();
});

function accountAnswers(settings, accountReply) {
  return bootAnswers({
    get_settings: { value: settings },
    update_settings: { value: settings },
    calendar_api: { route: { '/api/v1/tutors/me': accountReply, '/': { value: { status: 200, body: [] } } } },
  });
}
const accountCalls = async (p) => (await p.calls('calendar_api')).filter((c) => c.args.path === '/api/v1/tutors/me')
  .map((c) => [c.args.method, c.args.body]);

test('the account language sync at start', async () => {
  // Unconfirmed, the account says "es": the window switches without a screen.
  let p = await env.open({ answers: accountAnswers({ ...SIGNED_IN, language: 'ru', languageConfirmed: false },
    { value: { status: 200, body: { language: 'es-MX' } } }) });
  await p.settle();
  assert.equal(await p.page.getAttribute('html', 'lang'), 'es');
  assert.equal(await shown(p, 'lang-scrim'), false);
  assert.deepEqual(await patches(p), [{ language: 'es' }, { languageConfirmed: true }]);
  assert.deepEqual(await accountCalls(p), [['GET', null]]);
  await p.finish();

  // Confirmed "en", the account says "ru": the account is patched.
  p = await env.open({ answers: accountAnswers({ ...SIGNED_IN, language: 'en', languageConfirmed: true },
    { value: { status: 200, body: { language: 'ru' } } }) });
  await p.settle();
  assert.deepEqual(await accountCalls(p), [['GET', null], ['PATCH', { language: 'en' }]]);
  assert.equal(await p.page.getAttribute('html', 'lang'), 'en');
  await p.finish();

  // Confirmed and the same: nothing more.
  p = await env.open({ answers: accountAnswers({ ...SIGNED_IN, language: 'en', languageConfirmed: true },
    { value: { status: 200, body: { language: 'en' } } }) });
  await p.settle();
  assert.deepEqual(await accountCalls(p), [['GET', null]]);
  // A later change of language pushes it to the account.
  await p.page.click('#lang-btn');
  await p.page.click('#lang-menu [data-lang="pt-BR"]');
  await p.settle();
  assert.deepEqual((await accountCalls(p)).at(-1), ['PATCH', { language: 'pt-BR' }]);
  await p.finish();
});

test('the first-run language screen when the account does not know the language', async () => {
  for (const reply of [{ value: { status: 200, body: { name: 'Ann' } } }, { value: { status: 503, body: null } }, { error: 'offline' }]) {
    const label = JSON.stringify(reply);
    const p = await env.open({ answers: {
      ...accountAnswers({ ...SIGNED_IN, language: 'ru', languageConfirmed: false }, reply),
      update_settings: { value: { ...SIGNED_IN, language: 'pt-BR', languageConfirmed: true } },
    } });
    await p.settle();
    assert.equal(await shown(p, 'lang-scrim'), true, label);
    assert.equal(await text(p, '#lang-title'), t('ru', 'langPickTitle'));
    // Escape does not close it.
    await p.page.keyboard.press('Escape');
    assert.equal(await shown(p, 'lang-scrim'), true, label);
    await p.page.click('#lang-choices [data-lang="pt-BR"]');
    await p.settle();
    assert.equal(await text(p, '#lang-continue-btn'), t('pt-BR', 'langPickContinue'));
    assert.equal(await p.page.getAttribute('#lang-choices [data-lang="pt-BR"]', 'aria-pressed'), 'true');
    await p.page.click('#lang-continue-btn');
    await p.settle();
    assert.equal(await shown(p, 'lang-scrim'), false, label);
    assert.deepEqual((await patches(p)).at(-1), { language: 'pt-BR', languageConfirmed: true }, label);
    // Pushed to the account (the request is tried even when the read failed).
    assert.deepEqual((await accountCalls(p)).at(-1), ['PATCH', { language: 'pt-BR' }], label);
    p.problems.length = 0;
    await p.finish();
  }
});

test('every onboarding step and the language screen pass axe in both themes; screenshots', async () => {
  for (const scheme of ['light', 'dark']) {
    const p = await env.open({ answers: freshAnswers(), storage: { 'kavro-theme': scheme } });
    await p.settle();
    for (const name of ['language', 'welcome', 'permissions', 'sound']) {
      assert.equal(await step(p), name);
      if (name === 'sound') {
        await p.emit('audio-check-level', { tutor: 0.5, student: 0.2, tutorOpen: true, studentOpen: true, studentReceiving: true });
      }
      assert.deepEqual(await env.axe(p.page), [], `${name} ${scheme}`);
      await env.shot(p.page, `onboarding-${name}-${scheme}`);
      if (name !== 'sound') {
        await p.page.click('#ob-next-btn');
        await p.settle();
      }
    }
    await p.finish();
    const q = await env.open({ answers: accountAnswers({ ...SIGNED_IN, language: 'ru', languageConfirmed: false }, { value: { status: 404, body: null } }),
      storage: { 'kavro-theme': scheme } });
    await q.settle();
    assert.deepEqual(await env.axe(q.page), [], `language screen ${scheme}`);
    await env.shot(q.page, `language-screen-${scheme}`);
    await q.finish();
  }
  for (const language of ['en', 'es', 'pt-BR']) {
    const p = await env.open({ answers: freshAnswers({
      get_settings: { value: { ...FRESH, language } },
      update_settings: { value: { ...FRESH, language, languageConfirmed: true } },
    }) });
    await p.settle();
    await p.page.click('#ob-next-btn');
    await p.page.click('#ob-next-btn');
    await p.settle();
    await env.shot(p.page, `onboarding-permissions-${language}`);
    await p.page.click('#ob-next-btn');
    await p.settle();
    await env.shot(p.page, `onboarding-sound-${language}`);
    await p.finish();
  }
});
