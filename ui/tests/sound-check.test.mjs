// The sound check of the settings window's Audio tab in Chromium with the fake shell and Playwright's
// clock: which tab runs it, the one start in flight against a stop or a newer start, the status lines
// over time, the test sound, the events, a lesson that starts, and its look in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN, IDLE } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const env = useBrowser();
const en = (key, vars) => I18N.t('en', key, vars);
const T0 = Date.parse('2026-03-02T09:00:00Z');

const DEVICES = {
  inputs: [{ id: 'alsa_input.usb-mic', label: 'USB Mic' }],
  outputs: [{ id: 'alsa_output.speakers', label: 'Speakers' }],
};
const CHECK_REPLY = { tutorDevice: 'alsa_input.usb-mic', studentEngine: 'pulse-monitor', outputIsBluetooth: false, warnings: [] };

function answers(overrides = {}) {
  return bootAnswers({
    list_devices: { value: DEVICES },
    get_permissions_status: { value: { mic: 'granted', screen: 'granted' } },
    get_autostart: { value: false },
    update_settings: { value: SIGNED_IN },
    audio_check_start: { value: CHECK_REPLY },
    ...overrides,
  });
}

async function openAudio(p) {
  await p.page.click('#settings-btn');
  await p.settle();
  await p.page.click('#tab-btn-audio');
  await p.settle();
}
const cmds = async (p) => (await p.calls()).map((c) => c.cmd).filter((c) => c.startsWith('audio_check'));
const line = (p, ch) => p.page.textContent(`#sound-check .sc-status[data-ch="${ch}"]`);
const lineClass = (p, ch) => p.page.getAttribute(`#sound-check .sc-status[data-ch="${ch}"]`, 'class');

test('the Audio tab runs the check: its devices, a tab switch stops it, coming back starts a new one', async () => {
  const p = await env.open({ answers: answers() });
  await p.page.click('#settings-btn');
  await p.settle();
  // The Account tab is shown first: no check.
  assert.deepEqual(await cmds(p), []);
  await p.page.click('#tab-btn-audio');
  await p.settle();
  assert.deepEqual((await p.calls('audio_check_start')).map((c) => c.args), [{ tutorDevice: 'default', studentSource: 'system' }]);
  assert.equal(await p.page.isDisabled('#sound-check .sc-play'), false);
  await p.page.click('#tab-btn-view');
  await p.settle();
  assert.deepEqual(await cmds(p), ['audio_check_start', 'audio_check_stop']);
  assert.equal(await p.page.isDisabled('#sound-check .sc-play'), true);
  await p.page.click('#tab-btn-audio');
  await p.settle();
  // A change of either list restarts the check with the new choice.
  await p.page.selectOption('#cfg-student-source', 'off');
  await p.settle();
  assert.deepEqual((await p.calls('audio_check_start')).map((c) => c.args).at(-1), { tutorDevice: 'default', studentSource: 'off' });
  // Closing the window stops it.
  await p.page.click('#s-done-btn');
  await p.settle();
  assert.deepEqual(await cmds(p), ['audio_check_start', 'audio_check_stop', 'audio_check_start', 'audio_check_start', 'audio_check_stop']);
  await p.finish();
});

test('one start in flight: a stop during a pending start ends with a stop after the late reply', async () => {
  const p = await env.open({ answers: answers({ audio_check_start: { hold: true } }) });
  await openAudio(p);
  assert.deepEqual(await cmds(p), ['audio_check_start']);
  // Leaving the tab while the devices open sends nothing yet: a stop now would find no check.
  await p.page.click('#tab-btn-server');
  await p.settle();
  assert.deepEqual(await cmds(p), ['audio_check_start']);
  await p.release('audio_check_start', { value: CHECK_REPLY });
  await p.settle();
  // The late reply is dropped by the page and the check it opened is closed.
  assert.deepEqual(await cmds(p), ['audio_check_start', 'audio_check_stop']);
  assert.equal(await line(p, 'tutor'), '');

  // Away and back while a start is pending: the second start waits for the first reply, and no stop
  // comes between them (the newer start replaces the check natively).
  await p.clearCalls();
  await p.page.click('#tab-btn-audio');
  await p.settle();
  await p.page.click('#tab-btn-view');
  await p.page.click('#tab-btn-audio');
  await p.settle();
  assert.deepEqual(await cmds(p), ['audio_check_start']);
  await p.release('audio_check_start', { value: CHECK_REPLY });
  await p.settle();
  assert.deepEqual(await cmds(p), ['audio_check_start', 'audio_check_start']);
  await p.release('audio_check_start', { value: CHECK_REPLY });
  await p.settle();
  assert.deepEqual(await cmds(p), ['audio_check_start', 'audio_check_start']);
  assert.equal(await line(p, 'tutor'), en('acMicPrompt'));
  // A failed start needs no stop.
  await p.page.click('#tab-btn-view');
  await p.settle();
  await p.clearCalls();
  await p.page.click('#tab-btn-audio');
  await p.page.click('#tab-btn-view');
  await p.settle();
  await p.release('audio_check_start', { error: 'no device' });
  await p.settle();
  assert.deepEqual(await cmds(p), ['audio_check_start']);
  await p.finish();
});

test('status lines over time, the test sound and the level events', async () => {
  const p = await env.open({ answers: answers(), clock: T0 });
  await openAudio(p);
  assert.equal(await line(p, 'tutor'), en('acMicPrompt'));
  assert.equal(await line(p, 'student'), en('acSysPrompt'));
  // Silence for 3 s: the microphone hint, in the error style; the 250 ms repaint shows it unasked
  // (up to one repaint later).
  await p.page.clock.runFor(3300);
  assert.equal(await line(p, 'tutor'), en('acHintMicQuiet'));
  assert.match(await lineClass(p, 'tutor'), /error/);
  await p.emit('audio-check-level', { tutor: 0.3, student: 0, tutorOpen: true, studentOpen: true, studentReceiving: true });
  assert.equal(await line(p, 'tutor'), en('acMicOk'));
  assert.match(await p.page.getAttribute('#sound-check .sc-meter[data-ch="tutor"]', 'class'), /speaking/);
  assert.equal(await p.page.$eval('#sound-check .sc-meter[data-ch="tutor"] .vu-fill', (e) => e.style.width), '30%');
  await p.page.clock.runFor(3300);
  assert.equal(await line(p, 'tutor'), en('acMicPrompt'));
  // The test sound: listening, then the hint after 3 s without a signal.
  await p.page.click('#sound-check .sc-play');
  assert.deepEqual((await cmds(p)).at(-1), 'audio_check_play_tone');
  assert.equal(await line(p, 'student'), en('acSysListening'));
  await p.page.clock.runFor(3300);
  assert.equal(await line(p, 'student'), en('acHintSysOutput'));
  await p.page.click('#sound-check .sc-play');
  await p.emit('audio-check-level', { tutor: 0, student: 1.7, tutorOpen: true, studentOpen: true, studentReceiving: true });
  assert.equal(await line(p, 'student'), en('acSysOk'));
  assert.equal(await p.page.$eval('#sound-check .sc-meter[data-ch="student"] .vu-fill', (e) => e.style.width), '100%');
  // The native side ended the check after its time limit.
  await p.emit('audio-check-stopped', null);
  assert.equal(await line(p, 'tutor'), '');
  assert.equal(await p.page.$eval('#sound-check .sc-meter[data-ch="student"] .vu-fill', (e) => e.style.width), '0%');
  await p.emit('audio-check-level', { tutor: 0.9, student: 0.9 });
  assert.equal(await line(p, 'tutor'), '');
  await p.finish();
});

test('Linux hints for devices that did not open; a failed tone goes to the banner; a lesson stops the check', async () => {
  const p = await env.open({ answers: answers({
    audio_check_start: { value: { tutorDevice: null, studentEngine: null, outputIsBluetooth: false, warnings: [] } },
    audio_check_play_tone: { error: 'paplay is missing' },
  }) });
  await openAudio(p);
  assert.equal(await line(p, 'tutor'), en('acHintMicPermLinux'));
  assert.equal(await line(p, 'student'), en('acHintSysDeviceLinux'));
  await p.page.click('#sound-check .sc-play');
  await p.settle();
  assert.equal(await p.page.textContent('#status-banner'), 'paplay is missing');
  await p.emit('session:telemetry', { ...IDLE, active: true, sessionId: 's-1' });
  await p.settle();
  assert.equal(await line(p, 'tutor'), en('acLessonActive'));
  assert.equal((await p.calls('audio_check_stop')).length, 1);
  // While the lesson runs, the tab shows the reason and sends nothing.
  await p.page.click('#tab-btn-view');
  await p.page.click('#tab-btn-audio');
  await p.settle();
  assert.equal(await line(p, 'tutor'), en('acLessonActive'));
  assert.equal((await p.calls('audio_check_start')).length, 1);
  await p.finish();

  // A start refused natively names its reason.
  const q = await env.open({ answers: answers({ audio_check_start: { error: 'Could not open the microphone' } }) });
  await openAudio(q);
  assert.equal(await line(q, 'tutor'), en('acStartFailed', { detail: 'Could not open the microphone' }));
  await q.finish();
});

test('the Audio tab with a running check passes axe in both themes; screenshots', async () => {
  for (const scheme of ['light', 'dark']) {
    const p = await env.open({ answers: answers(), storage: { 'kavro-theme': scheme } });
    await openAudio(p);
    await p.emit('audio-check-level', { tutor: 0.7, student: 0.4, tutorOpen: true, studentOpen: true, studentReceiving: true });
    assert.deepEqual(await env.axe(p.page), [], scheme);
    await env.shot(p.page, `sound-check-${scheme}`);
    await p.finish();
  }
});
