'use strict';
// Verdicts of the sound check with an injected clock: when a channel counts as heard, the prompts,
// the 3 s windows and the hint for a silent channel per platform.
const test = require('node:test');
const assert = require('node:assert/strict');
const AC = require('../audio-check-state.js');

const OPEN = { tutorDevice: 'alsa_input.mic', studentEngine: 'pulse-monitor', outputIsBluetooth: false };
const T0 = 1000000;

test('a start reply gives what was opened', () => {
  const s = AC.create(T0, OPEN);
  assert.deepEqual(s.info, { tutorOpen: true, studentOpen: true, outputIsBluetooth: false });
  assert.deepEqual(AC.create(T0, { tutorDevice: null, studentEngine: '', outputIsBluetooth: true }).info,
    { tutorOpen: false, studentOpen: false, outputIsBluetooth: true });
  assert.deepEqual(AC.create(T0, null).info, { tutorOpen: false, studentOpen: false, outputIsBluetooth: false });
});

test('0.3 counts as heard, 0.29 does not', () => {
  const s = AC.create(T0, OPEN);
  assert.equal(AC.channelStatus(AC.applyLevel(s, { tutor: 0.3, student: 0 }, T0 + 10), 'tutor', T0 + 10), 'ok');
  assert.equal(AC.channelStatus(AC.applyLevel(s, { tutor: 0.29, student: 0 }, T0 + 10), 'tutor', T0 + 10), 'waiting');
  const student = AC.applyLevel(AC.markTone(s, T0), { tutor: 0, student: 0.3 }, T0 + 10);
  assert.equal(AC.channelStatus(student, 'student', T0 + 10), 'ok');
  // The given state is left as it was.
  assert.equal(s.tutor.lastSignalAt, null);
});

test('tutor line: prompt, hint after 3 s of silence, tick, then prompt again', () => {
  const ctx = { platform: 'linux', studentSource: 'system', perms: null };
  const s = AC.create(T0, OPEN);
  const rows = [
    [s, T0, ['acMicPrompt', null]],
    [s, T0 + 2999, ['acMicPrompt', null]],
    [s, T0 + 3000, ['acHintMicQuiet', 'err']],
  ];
  const loud = AC.applyLevel(s, { tutor: 0.8 }, T0 + 4000);
  rows.push([loud, T0 + 4000, ['acMicOk', 'ok']], [loud, T0 + 7000, ['acMicOk', 'ok']],
    [loud, T0 + 7001, ['acMicPrompt', null]]);
  for (const [state, now, want] of rows) assert.deepEqual(AC.statusLine(state, 'tutor', now, ctx), want, String(now - T0));
  assert.equal(AC.channelStatus(loud, 'tutor', T0 + 7001), 'idle');
});

test('student line: prompt until the test sound, listening, then tick or hint', () => {
  const ctx = { platform: 'linux', studentSource: 'system', perms: null };
  const s = AC.create(T0, OPEN);
  assert.deepEqual(AC.statusLine(s, 'student', T0 + 60000, ctx), ['acSysPrompt', null]);
  const tone = AC.markTone(s, T0 + 1000);
  assert.deepEqual(AC.statusLine(tone, 'student', T0 + 1000, ctx), ['acSysListening', null]);
  assert.deepEqual(AC.statusLine(tone, 'student', T0 + 3999, ctx), ['acSysListening', null]);
  assert.deepEqual(AC.statusLine(tone, 'student', T0 + 4000, ctx), ['acHintSysOutput', 'err']);
  const heard = AC.applyLevel(tone, { student: 0.5, studentReceiving: true }, T0 + 1500);
  assert.deepEqual(AC.statusLine(heard, 'student', T0 + 1500, ctx), ['acSysOk', 'ok']);
  // Heard after the last test sound, quiet since: nothing is expected any more.
  assert.deepEqual(AC.statusLine(heard, 'student', T0 + 9000, ctx), ['acSysPrompt', null]);
  // A second test sound expects a new signal.
  assert.deepEqual(AC.statusLine(AC.markTone(heard, T0 + 9000), 'student', T0 + 12000, ctx), ['acHintSysOutput', 'err']);
  assert.equal(AC.channelStatus(null, 'student', T0), 'idle');
});

test('level events replace what is open', () => {
  const s = AC.applyLevel(AC.create(T0, OPEN), { tutorOpen: false, studentOpen: 'no' }, T0);
  assert.deepEqual(s.info, { tutorOpen: false, studentOpen: true, outputIsBluetooth: false });
  assert.equal(AC.channelStatus(s, 'tutor', T0), 'silent');
});

test('hints for a silent channel by platform', () => {
  const closed = AC.create(T0, { tutorDevice: null, studentEngine: null, outputIsBluetooth: false });
  const closedBt = AC.create(T0, { tutorDevice: null, studentEngine: null, outputIsBluetooth: true });
  const open = AC.create(T0, OPEN);
  const openBt = AC.create(T0, { ...OPEN, outputIsBluetooth: true });
  const received = AC.applyLevel(open, { studentReceiving: true }, T0);
  const denied = { mic: 'denied', screen: 'granted' };
  const cases = [
    // state, channel, platform, student source, perms, key
    [closed, 'tutor', 'windows', 'system', null, 'acHintMicPermWin'],
    [closed, 'tutor', 'linux', 'system', null, 'acHintMicPermLinux'],
    [closed, 'tutor', 'macos', 'system', null, 'acHintMicPermMac'],
    [closedBt, 'tutor', 'windows', 'system', null, 'acHintMicBluetooth'],
    [closedBt, 'tutor', 'linux', 'system', null, 'acHintMicBluetooth'],
    [closedBt, 'tutor', 'macos', 'system', null, 'acHintMicBluetooth'],
    [open, 'tutor', 'macos', 'system', denied, 'acHintMicPermMac'],
    [open, 'tutor', 'windows', 'system', denied, 'acHintMicQuiet'],
    [open, 'tutor', 'linux', 'system', null, 'acHintMicQuiet'],
    [open, 'student', 'linux', 'off', null, 'acHintStudentOff'],
    [closed, 'student', 'windows', 'off', null, 'acHintStudentOff'],
    [closed, 'student', 'windows', 'system', null, 'acHintSysDeviceWin'],
    [closed, 'student', 'linux', 'system', null, 'acHintSysDeviceLinux'],
    [closed, 'student', 'macos', 'system', null, 'acHintSysPermMac'],
    [open, 'student', 'macos', 'system', null, 'acHintSysPermMac'],
    [received, 'student', 'macos', 'system', null, 'acHintSysOutput'],
    [openBt, 'student', 'windows', 'system', null, 'acHintSysBluetooth'],
    [openBt, 'student', 'linux', 'system', null, 'acHintSysBluetooth'],
    [open, 'student', 'linux', 'system', null, 'acHintSysOutput'],
  ];
  for (const [state, channel, platform, studentSource, perms, want] of cases) {
    assert.equal(AC.hintKey(state, channel, { platform, studentSource, perms }), want, `${channel} ${platform} ${studentSource}`);
  }
});

test('a closed microphone or student source is a hint at once; a Bluetooth output names itself', () => {
  const ctx = { platform: 'linux', studentSource: 'system', perms: null };
  const bt = AC.create(T0, { tutorDevice: null, studentEngine: 'monitor', outputIsBluetooth: true });
  assert.deepEqual(AC.statusLine(bt, 'tutor', T0, ctx), ['acHintMicBluetooth', 'err']);
  const off = AC.markTone(AC.create(T0, OPEN), T0);
  assert.deepEqual(AC.statusLine(off, 'student', T0 + 3000, { ...ctx, studentSource: 'off' }), ['acHintStudentOff', 'err']);
  const closed = AC.create(T0, { tutorDevice: 'mic', studentEngine: null });
  assert.deepEqual(AC.statusLine(closed, 'student', T0, ctx), ['acHintSysDeviceLinux', 'err']);
});
