// The settings dialog, the interface language and the update banner in Chromium with the fake shell:
// device lists and the permission line per platform, what closing saves (also when the lists never
// loaded), launch at login, the theme, the language from the toolbar and the segment, the last tab,
// the banner across a lesson, accessibility of every tab in both themes and screenshots per language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN, IDLE, LINUX } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const env = useBrowser();

const DEVICES = {
  inputs: [{ id: 'alsa_input.usb-mic', label: 'USB <b>Mic</b>' }, { id: 'alsa_input.builtin', label: 'Built-in' }],
  outputs: [{ id: 'alsa_output.speakers', label: 'Speakers' }, { id: 'kavro_student.monitor', label: 'Call app' }],
};
const GRANTED = { mic: 'granted', screen: 'granted' };
const WINDOWS = { platform: 'windows', arch: 'x86_64', winBuild: 22631, contentProtectionSupported: true, appVersion: '0.1.11' };
const MACOS = { platform: 'macos', winBuild: 0, contentProtectionSupported: true, appVersion: '0.1.11' };
const ACTIVE = { ...IDLE, active: true, sessionId: 's-1', elapsedSec: 10, capMinutes: 90 };
const en = (key, vars) => I18N.t('en', key, vars);

function answers(overrides = {}) {
  return bootAnswers({
    list_devices: { value: DEVICES },
    get_permissions_status: { value: GRANTED },
    get_autostart: { value: false },
    update_settings: { value: SIGNED_IN },
    ...overrides,
  });
}

async function openDialog(p) {
  await p.page.click('#settings-btn');
  await p.settle();
}
const options = (p, id) => p.page.$$eval(`#${id} option`, (os) => os.map((o) => [o.value, o.textContent]));
const shown = (p, id) => p.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);
const patches = async (p) => (await p.calls('update_settings')).map((c) => c.args.patch);

test('device lists and the permission line by platform', async () => {
  const loopbacks = [
    ['system', en('devSystemLoopback')],
    ['alsa_output.speakers', en('devLoopback', { label: 'Speakers' })],
    ['kavro_student.monitor', en('devLoopback', { label: 'Call app' })],
  ];
  const inputs = [
    ['input:alsa_input.usb-mic', en('devInput', { label: 'USB <b>Mic</b>' })],
    ['input:alsa_input.builtin', en('devInput', { label: 'Built-in' })],
    ['off', en('devStudentOff')],
  ];
  const mac = [['system', en('devSystemLoopback')], ['coreaudio_tap', en('devMacCoreAudioTap')], ['sck', en('devMacSck')]];
  const cases = [
    // platform, permissions, student list, permission line, mic button, screen button
    [LINUX, { mic: 'granted', screen: 'granted' }, [...loopbacks, ...inputs],
      en('permStatusLineWin', { mic: en('permGranted') }), false, false],
    [LINUX, { mic: 'denied', screen: 'granted' }, [...loopbacks, ...inputs],
      en('permStatusLineWin', { mic: en('permDenied') }), false, false],
    [WINDOWS, { mic: 'restricted', screen: 'granted' }, [...loopbacks, ...inputs],
      en('permStatusLineWin', { mic: en('permDenied') }), true, false],
    [MACOS, { mic: 'granted', screen: 'denied' }, [...mac, ...inputs],
      en('permStatusLine', { mic: en('permGranted'), screen: en('permDenied') }), true, true],
  ];
  for (const [platform, perms, student, line, micButton, screenButton] of cases) {
    const label = `${platform.platform} ${JSON.stringify(perms)}`;
    const p = await env.open({ answers: answers({ get_platform_info: { value: platform }, get_permissions_status: { value: perms } }) });
    await openDialog(p);
    assert.deepEqual(await options(p, 'cfg-tutor-device'), [
      ['default', en('devDefaultMic')], ['alsa_input.usb-mic', 'USB <b>Mic</b>'], ['alsa_input.builtin', 'Built-in'],
    ], label);
    assert.deepEqual(await options(p, 'cfg-student-source'), student, label);
    assert.equal(await p.page.textContent('#perm-status-text'), line, label);
    assert.equal(await shown(p, 'btn-open-mic-os'), micButton, label);
    assert.equal(await shown(p, 'btn-open-screen-os'), screenButton, label);
    assert.equal(await shown(p, 'btn-request-perms'), true, label);
    // A device label with mark-up characters is text.
    assert.equal(await p.page.$$eval('#settings-card option b', (l) => l.length), 0);
    await p.finish();
  }
});

test('the permission buttons: a fresh reading repaints the line; system pages only where they exist', async () => {
  const p = await env.open({ answers: answers({ get_platform_info: { value: WINDOWS }, request_permissions: { value: { mic: 'denied', screen: 'granted' } } }) });
  await openDialog(p);
  await p.page.click('#tab-btn-audio');
  await p.page.click('#btn-request-perms');
  await p.settle();
  assert.equal(await p.page.textContent('#perm-status-text'), en('permStatusLineWin', { mic: en('permDenied') }));
  await p.page.click('#btn-open-mic-os');
  await p.settle();
  assert.deepEqual((await p.calls('open_system_url')).map((c) => c.args.target), ['ms-settings:privacy-microphone']);
  await p.finish();
});

test('what closing saves: the picks, the default for a missing device, nothing of lists that never loaded', async () => {
  const listsFail = { error: 'Connection refused (pulse)' };
  const cases = [
    // saved settings, list_devices answers per opening, patches expected per closing
    [{ tutorDevice: 'alsa_input.builtin', studentSource: 'input:alsa_input.usb-mic' }, [{ value: DEVICES }],
      [{ language: 'en', tutorDevice: 'alsa_input.builtin', studentSource: 'input:alsa_input.usb-mic' }]],
    [{ tutorDevice: 'gone-mic', studentSource: 'gone-output' }, [{ value: DEVICES }],
      [{ language: 'en', tutorDevice: 'default', studentSource: 'system' }]],
    [{ tutorDevice: '', studentSource: '' }, [{ value: DEVICES }],
      [{ language: 'en', tutorDevice: 'default', studentSource: 'system' }]],
    [{ tutorDevice: 'alsa_input.builtin', studentSource: 'off' }, [listsFail],
      [{ language: 'en' }]],
    // Failed at first, loaded at the second opening.
    [{ tutorDevice: 'alsa_input.builtin', studentSource: 'alsa_output.speakers' }, [listsFail, { value: DEVICES }],
      [{ language: 'en' }, { language: 'en', tutorDevice: 'alsa_input.builtin', studentSource: 'alsa_output.speakers' }]],
  ];
  for (const [saved, lists, expected] of cases) {
    const label = JSON.stringify([saved, lists]);
    const stored = { value: { ...SIGNED_IN, ...saved } };
    const p = await env.open({ answers: answers({ get_settings: stored, update_settings: stored, list_devices: lists }) });
    for (let i = 0; i < expected.length; i++) {
      await openDialog(p);
      if (i === 0 && lists[0].value) {
        assert.equal(await p.page.inputValue('#cfg-tutor-device'), expected[0].tutorDevice, label);
        assert.equal(await p.page.inputValue('#cfg-student-source'), expected[0].studentSource, label);
      }
      await p.page.click('#s-done-btn');
      await p.settle();
      assert.equal(await shown(p, 'settings-scrim'), false);
    }
    assert.deepEqual(await patches(p), expected, label);
    await p.finish();
  }
});

test('opening an open dialog fills nothing again; the last tab is kept; Escape, the scrim and the key save and close', async () => {
  const p = await env.open({ answers: answers() });
  await openDialog(p);
  await p.page.evaluate(() => window.KAVRO_HOST.openSettings());
  await p.settle();
  assert.equal((await p.calls('get_autostart')).length, 1);
  assert.equal((await p.calls('list_devices')).length, 1);
  assert.equal(await shown(p, 'acct-box'), true);
  await p.page.click('#tab-btn-view');
  const tabs = () => p.page.evaluate(() => ({
    on: [...document.querySelectorAll('.s-tab.on')].map((t) => t.dataset.tab),
    panes: [...document.querySelectorAll('#settings-card .s-pane:not(.hidden)')].map((x) => x.dataset.pane),
  }));
  assert.deepEqual(await tabs(), { on: ['view'], panes: ['view'] });
  await p.page.keyboard.press('Escape');
  await p.settle();
  assert.equal(await shown(p, 'settings-scrim'), false);
  await p.page.keyboard.press('Control+Comma');
  await p.settle();
  assert.deepEqual(await tabs(), { on: ['view'], panes: ['view'] });
  await p.page.mouse.click(5, 630);
  await p.settle();
  assert.equal(await shown(p, 'settings-scrim'), false);
  assert.equal((await patches(p)).length, 2);
  await p.finish();
});

test('launch at login: read at opening, the refusal reverts the box', async () => {
  const cases = [
    // get_autostart, set_autostart, ticked after opening, ticked after the click
    [{ value: true }, { value: false }, true, false],
    [{ value: false }, { value: true }, false, true],
    [{ error: 'no autostart folder' }, { error: 'Permission denied' }, false, false],
    [{ value: true }, { error: 'Permission denied' }, true, true],
  ];
  for (const [get, set, before, afterClick] of cases) {
    const label = JSON.stringify([get, set]);
    const p = await env.open({ answers: answers({ get_autostart: get, set_autostart: set }) });
    await openDialog(p);
    assert.equal(await p.page.isChecked('#cfg-autostart'), before, label);
    await p.page.click('#cfg-autostart');
    await p.settle();
    assert.equal(await p.page.isChecked('#cfg-autostart'), afterClick, label);
    assert.deepEqual((await p.calls('set_autostart')).map((c) => c.args), [{ enabled: !before }], label);
    await p.finish();
  }
});

test('the language: the toolbar menu repaints at once and saves; the segment marks it; a failed save goes back to the stored one', async () => {
  const p = await env.open({
    answers: answers({ update_settings: [{ value: { ...SIGNED_IN, language: 'es' } }, { error: 'disk full' }, { value: SIGNED_IN }] }),
  });
  await p.page.click('#lang-btn');
  await p.page.click('#lang-menu [data-lang="es"]');
  await p.settle();
  assert.equal(await p.page.textContent('#session-label'), I18N.t('es', 'startLesson'));
  assert.equal(await p.page.textContent('#lang-btn'), 'ES');
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'es');
  assert.deepEqual(await patches(p), [{ language: 'es' }]);
  await p.answer('get_settings', { value: { ...SIGNED_IN, language: 'es' } });
  await openDialog(p);
  assert.deepEqual(await p.page.$$eval('#lang-seg .on', (l) => l.map((b) => b.dataset.lang)), ['es']);
  assert.equal(await p.page.textContent('#s-modal-title'), I18N.t('es', 'settingsModalTitle'));
  // A save of the segment's language that fails brings back the stored language and says why in it.
  await p.page.click('#tab-btn-view');
  await p.page.click('#lang-seg [data-lang="pt-BR"]');
  await p.settle();
  assert.equal(await p.page.textContent('#tab-btn-view'), I18N.t('es', 'tabView'));
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.lang()), 'es');
  assert.deepEqual(await p.page.$$eval('#lang-seg .on', (l) => l.map((b) => b.dataset.lang)), ['es']);
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getSettings().language), 'es');
  assert.equal(await p.page.textContent('#status-banner'), I18N.t('es', 'settingsSaveFailed', { detail: 'disk full' }));
  await p.page.click('#s-done-btn');
  await p.settle();
  assert.deepEqual((await patches(p)).at(-1), { language: 'es', tutorDevice: 'default', studentSource: 'system' });
  await p.finish();
});

test('a failed save still closes; the banner says why in the tutor\'s language and the page shows what is stored', async () => {
  for (const language of ['en', 'ru']) {
    const detail = 'Failed to write settings file: Read-only file system';
    const p = await env.open({ answers: answers({ get_settings: { value: { ...SIGNED_IN, language } }, update_settings: { error: detail } }) });
    await openDialog(p);
    await p.page.click('#tab-btn-audio');
    await p.page.selectOption('#cfg-tutor-device', 'alsa_input.builtin');
    await p.page.click('#s-done-btn');
    await p.settle();
    assert.equal(await shown(p, 'settings-scrim'), false);
    assert.equal(await p.page.textContent('#status-banner'), I18N.t(language, 'settingsSaveFailed', { detail }));
    assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getSettings().tutorDevice), 'default');
    await openDialog(p);
    assert.equal(await p.page.inputValue('#cfg-tutor-device'), 'default');
    await p.finish();
  }
});

test('a failed save whose reason is blank or not text says so without empty brackets', async () => {
  const cases = [
    // language, the refusal's value, the reason shown ('' for none)
    ['en', '', ''],
    ['ru', '', ''],
    ['en', ' \n\t', ''],
    ['ru', null, ''],
    ['en', { code: 'disk_full' }, ''],
    ['ru', ['disk full'], ''],
    ['en', { message: '  ' }, ''],
    ['ru', { message: 'disk full' }, 'disk full'],
  ];
  for (const [language, error, reason] of cases) {
    const label = JSON.stringify([language, error]);
    const p = await env.open({ answers: answers({ get_settings: { value: { ...SIGNED_IN, language } }, update_settings: { error } }) });
    await openDialog(p);
    await p.page.click('#s-done-btn');
    await p.settle();
    assert.equal(await shown(p, 'settings-scrim'), false, label);
    const expected = reason === ''
      ? I18N.t(language, 'settingsSaveFailedNoReason')
      : I18N.t(language, 'settingsSaveFailed', { detail: reason });
    assert.equal(await p.page.textContent('#status-banner'), expected, label);
    if (reason === '' && language === 'ru') await env.shot(p.page, 'settings-save-failed-no-reason-ru');
    await p.finish();
  }
});

test('settings that last for this run only: the dialog and the sign-in card say so, in the interface language', async () => {
  const noteOf = (p) => p.page.evaluate(() => ['s-not-kept', 'auth-not-kept'].map((id) => {
    const note = document.getElementById(id);
    return note.classList.contains('hidden') ? null : note.textContent;
  }));
  // Saved as usual (or an older reply without the member): no note.
  for (const saves of [true, undefined]) {
    const p = await env.open({ answers: answers({ get_settings: { value: { ...SIGNED_IN, savesChanges: saves } } }) });
    await openDialog(p);
    assert.deepEqual(await noteOf(p), [null, null], String(saves));
    await p.finish();
  }
  for (const scheme of ['light', 'dark']) {
    const stored = { ...SIGNED_IN, savesChanges: false };
    const p = await env.open({
      answers: answers({ get_settings: { value: stored }, update_settings: { value: { ...stored, language: 'ru' } } }),
      storage: { 'kavro-theme': scheme },
    });
    await openDialog(p);
    assert.deepEqual(await noteOf(p), [I18N.t('en', 'settingsNotKept'), I18N.t('en', 'authNotKept')]);
    assert.deepEqual(await env.axe(p.page), [], scheme);
    if (scheme === 'light') await env.shot(p.page, 'settings-not-kept-en');
    // A switch of the language repaints the notes; a changed setting keeps them.
    await p.page.click('#tab-btn-view');
    await p.page.click('#lang-seg [data-lang="ru"]');
    await p.settle();
    assert.deepEqual(await noteOf(p), [I18N.t('ru', 'settingsNotKept'), I18N.t('ru', 'authNotKept')]);
    if (scheme === 'light') await env.shot(p.page, 'settings-not-kept-ru');
    await p.page.click('#s-done-btn');
    await p.settle();
    await p.page.evaluate(() => window.KAVRO_HOST.openAuth('login'));
    await p.settle();
    assert.equal(await shown(p, 'auth-not-kept'), true);
    assert.deepEqual(await env.axe(p.page), [], `sign-in ${scheme}`);
    await env.shot(p.page, `auth-not-kept-ru-${scheme}`);
    await p.finish();
  }
});

test('the theme: the segment stores it; "system" follows the system, "light" and "dark" do not', async () => {
  const p = await env.open({ answers: answers() });
  await openDialog(p);
  await p.page.click('#tab-btn-view');
  const seen = () => p.page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    stored: localStorage.getItem('kavro-theme'),
    on: [...document.querySelectorAll('#theme-seg .on')].map((b) => b.dataset.theme),
  }));
  for (const [press, scheme, expected] of [
    ['system', 'light', 'light'], [null, 'dark', 'dark'], [null, 'light', 'light'],
    ['dark', 'light', 'dark'], [null, 'dark', 'dark'], ['light', 'dark', 'light'], [null, 'light', 'light'],
  ]) {
    if (press) await p.page.click(`#theme-btn-${press}`);
    await p.page.emulateMedia({ colorScheme: scheme });
    await p.settle();
    const now = await seen();
    assert.equal(now.theme, expected, `${press} ${scheme}`);
    if (press) assert.deepEqual([now.stored, now.on], [press, [press]]);
  }
  await p.page.click('#s-done-btn');
  await p.settle();
  assert.ok((await patches(p)).every((patch) => !('theme' in patch)));
  await p.finish();
});

test('the update banner across a lesson, an installation, its refusals and "later"', async () => {
  const p = await env.open({ answers: answers({ install_update: [{ error: 'lesson_sealing' }, { error: 'up_to_date' }, { hold: true }] }) });
  const banner = async () => p.page.evaluate(() => {
    const b = document.getElementById('update-banner');
    if (b.classList.contains('hidden')) return null;
    const visible = (id) => !document.getElementById(id).classList.contains('hidden');
    return [document.getElementById('update-text').textContent, visible('update-install-btn'), visible('update-later-btn')];
  });
  const offer = { version: '0.2.0', currentVersion: '0.1.11', notes: null };
  const available = [en('updAvailable', { version: '0.2.0' }), true, true];
  assert.equal(await banner(), null);
  // Offered during a lesson: shown once the lesson ends.
  await p.emit('session:telemetry', ACTIVE);
  await p.emit('updater:available', offer);
  await p.settle();
  assert.equal(await banner(), null);
  await p.emit('session:telemetry', IDLE);
  await p.settle();
  assert.deepEqual(await banner(), available);
  assert.equal(await p.page.textContent('#update-install-btn'), en('updInstall'));
  // Still finalising the lesson: the offer again, not a failure.
  await p.page.click('#update-install-btn');
  await p.settle();
  assert.deepEqual(await banner(), available);
  await p.page.click('#update-install-btn');
  await p.settle();
  assert.deepEqual(await banner(), [en('updFailed'), false, true]);
  await p.emit('updater:available', { version: '' });
  await p.settle();
  assert.deepEqual(await banner(), [en('updFailed'), false, true], 'an offer without a version is ignored');
  await p.page.click('#update-later-btn');
  await p.settle();
  assert.equal(await banner(), null);
  // The next periodic announcement brings it back with both buttons; installing stays shown in a lesson.
  await p.emit('updater:available', offer);
  await p.settle();
  assert.deepEqual(await banner(), available);
  await p.page.click('#update-install-btn');
  await p.settle();
  assert.deepEqual(await banner(), [en('updInstalling'), false, false]);
  await p.emit('session:telemetry', ACTIVE);
  await p.settle();
  assert.deepEqual(await banner(), [en('updInstalling'), false, false]);
  assert.equal((await p.calls('install_update')).length, 3);
  // The install press is ignored during a lesson.
  await p.page.evaluate(() => document.getElementById('update-install-btn').click());
  await p.settle();
  assert.equal((await p.calls('install_update')).length, 3);
  p.problems.length = 0;
  await p.finish();
});

test('every tab passes axe in both themes; screenshots per language', async () => {
  for (const scheme of ['light', 'dark']) {
    const p = await env.open({ answers: answers(), storage: { 'kavro-theme': scheme } });
    await openDialog(p);
    for (const tab of ['server', 'audio', 'view', 'partner']) {
      await p.page.click(`#tab-btn-${tab}`);
      assert.deepEqual(await env.axe(p.page), [], `${tab} ${scheme}`);
      if (tab !== 'partner') await env.shot(p.page, `settings-${tab}-${scheme}`);
    }
    await p.finish();
  }
  for (const language of ['en', 'es', 'pt-BR', 'ru']) {
    const stored = { value: { ...SIGNED_IN, language } };
    const p = await env.open({ answers: answers({ get_settings: stored, update_settings: stored }) });
    await p.emit('updater:available', { version: '0.2.0', currentVersion: '0.1.11', notes: null });
    await openDialog(p);
    await p.page.click('#tab-btn-audio');
    await env.shot(p.page, `settings-audio-${language}`);
    await p.page.click('#s-done-btn');
    await p.settle();
    await env.shot(p.page, `update-banner-${language}`);
    await p.finish();
  }
});
