// @ts-check
/* Verdicts of the sound check: whether each channel was heard, is still awaited or stayed silent, and
   which hint explains a silent one. Pure: the caller passes the clock (`now`, milliseconds). */
(function (root) {
  'use strict';

  // The meter level (0..1 over -60..-10 dBFS) that counts as heard: about -45 dBFS.
  var LEVEL_THRESHOLD = 0.3;
  // A tick lasts this long after the last loud level; silence this long since the start, or since
  // the test sound, becomes a hint.
  var WINDOW_MS = 3000;

  // Hints for a silent channel per platform family. Linux has no per-program permissions: an
  // unopened microphone points at the desktop's sound settings, an unopened student source at the
  // output's monitor.
  var HINTS = {
    windows: { micClosed: 'acHintMicPermWin', studentClosed: 'acHintSysDeviceWin' },
    linux: { micClosed: 'acHintMicPermLinux', studentClosed: 'acHintSysDeviceLinux' },
    macos: { micClosed: 'acHintMicPermMac', studentClosed: 'acHintSysPermMac' },
  };

  function isTime(value) {
    return typeof value === 'number' && isFinite(value);
  }

  function create(now, info) {
    var reply = info && typeof info === 'object' ? info : {};
    var named = function (v) { return typeof v === 'string' && v !== ''; };
    return {
      startedAt: now,
      info: {
        tutorOpen: named(reply.tutorDevice),
        studentOpen: named(reply.studentEngine),
        outputIsBluetooth: reply.outputIsBluetooth === true,
      },
      tutor: { lastSignalAt: null, everHeard: false },
      student: { lastSignalAt: null, everHeard: false, toneAt: null, everReceived: false },
    };
  }

  function heard(level) {
    return typeof level === 'number' && level >= LEVEL_THRESHOLD;
  }

  // Returns the state after one level event; the given state is not changed.
  function applyLevel(state, ev, now) {
    if (!state) return state;
    var e = ev && typeof ev === 'object' ? ev : {};
    var next = {
      startedAt: state.startedAt,
      info: Object.assign({}, state.info),
      tutor: Object.assign({}, state.tutor),
      student: Object.assign({}, state.student),
    };
    if (heard(e.tutor)) {
      next.tutor.lastSignalAt = now;
      next.tutor.everHeard = true;
    }
    if (heard(e.student)) {
      next.student.lastSignalAt = now;
      next.student.everHeard = true;
    }
    if (e.studentReceiving === true) next.student.everReceived = true;
    if (typeof e.tutorOpen === 'boolean') next.info.tutorOpen = e.tutorOpen;
    if (typeof e.studentOpen === 'boolean') next.info.studentOpen = e.studentOpen;
    return next;
  }

  function markTone(state, now) {
    if (!state) return state;
    return Object.assign({}, state, { student: Object.assign({}, state.student, { toneAt: now }) });
  }

  // "ok", "waiting", "idle" or "silent".
  function channelStatus(state, channel, now) {
    if (!state) return 'idle';
    var ch = channel === 'student' ? state.student : state.tutor;
    if (isTime(ch.lastSignalAt) && now - ch.lastSignalAt <= WINDOW_MS) return 'ok';
    if (channel !== 'student') {
      if (!state.info.tutorOpen) return 'silent';
      if (ch.everHeard) return 'idle';
      return now - state.startedAt >= WINDOW_MS ? 'silent' : 'waiting';
    }
    if (!state.info.studentOpen) return 'silent';
    if (!isTime(ch.toneAt)) return 'idle';
    if (isTime(ch.lastSignalAt) && ch.lastSignalAt >= ch.toneAt) return 'idle';
    return now - ch.toneAt >= WINDOW_MS ? 'silent' : 'waiting';
  }

  function platformHints(platform) {
    return HINTS[platform] || HINTS.windows;
  }

  // The hint of a silent channel; ctx is {platform, studentSource, perms}.
  function hintKey(state, channel, ctx) {
    var c = ctx || {};
    var mac = c.platform === 'macos';
    var hints = platformHints(c.platform);
    var info = state ? state.info : { tutorOpen: false, studentOpen: false, outputIsBluetooth: false };
    if (channel !== 'student') {
      var mic = c.perms && typeof c.perms === 'object' ? c.perms.mic : undefined;
      if (mac && typeof mic === 'string' && mic !== 'granted') return 'acHintMicPermMac';
      if (!info.tutorOpen && info.outputIsBluetooth) return 'acHintMicBluetooth';
      if (!info.tutorOpen) return hints.micClosed;
      return 'acHintMicQuiet';
    }
    if (c.studentSource === 'off') return 'acHintStudentOff';
    if (!info.studentOpen) return hints.studentClosed;
    if (mac && !(state && state.student.everReceived)) return 'acHintSysPermMac';
    if (info.outputIsBluetooth) return 'acHintSysBluetooth';
    return 'acHintSysOutput';
  }

  // [message key, style] with style "ok", "err" or null.
  function statusLine(state, channel, now, ctx) {
    var status = channelStatus(state, channel, now);
    var student = channel === 'student';
    if (status === 'ok') return [student ? 'acSysOk' : 'acMicOk', 'ok'];
    if (status === 'silent') return [hintKey(state, channel, ctx), 'err'];
    if (!student) return ['acMicPrompt', null];
    return [status === 'waiting' ? 'acSysListening' : 'acSysPrompt', null];
  }

  var api = Object.freeze({
    LEVEL_THRESHOLD: LEVEL_THRESHOLD,
    WINDOW_MS: WINDOW_MS,
    create: create,
    applyLevel: applyLevel,
    markTone: markTone,
    channelStatus: channelStatus,
    hintKey: hintKey,
    statusLine: statusLine,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_AUDIO_CHECK_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
