/* Decisions of the first start and the tutor's dialogs. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  // What the main page opens at start: nothing when signed in; the sign-in card after the device was
  // onboarded; the onboarding card before that.
  function bootGate(state) {
    var s = state || {};
    if (s.signedIn === true) return 'none';
    return s.onboarded === true ? 'auth' : 'onboarding';
  }

  // ---- Support form ----

  var SUPPORT_TOPICS = Object.freeze(['interface', 'report', 'recording', 'feature', 'other']);
  var SUPPORT_WARNINGS = 10;
  // Characters without white space or at sign, an at sign, more such characters, a full stop and at
  // least one more (one letter after the last full stop is accepted here).
  var SUPPORT_EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

  function supportFormError(form) {
    var f = form || {};
    if (SUPPORT_TOPICS.indexOf(f.topic) < 0) return 'supErrTopic';
    var message = typeof f.message === 'string' ? f.message.trim() : '';
    if (message.length < 3) return 'supErrMessage';
    var email = typeof f.email === 'string' ? f.email.trim() : '';
    if (email !== '' && !SUPPORT_EMAIL.test(email)) return 'supErrEmail';
    return null;
  }

  function textOr(value) {
    return typeof value === 'string' ? value : '';
  }

  // What a support message carries about this installation: no token, audio or screenshots.
  function buildDiagnostics(input) {
    var i = input || {};
    var settings = i.settings || {};
    var platform = i.platform || {};
    var telemetry = i.telemetry || {};
    var osParts = [textOr(platform.platform), textOr(platform.arch)];
    // The build number means something only on Windows; elsewhere it is a stand-in.
    if (platform.platform === 'windows' && Number(platform.winBuild) > 0) osParts.push(String(platform.winBuild));
    var warnings = Array.isArray(telemetry.audioWarnings) ? telemetry.audioWarnings.slice(-SUPPORT_WARNINGS) : [];
    return {
      appVersion: textOr(i.appVersion) || textOr(platform.appVersion),
      os: osParts.filter(function (p) { return p !== ''; }).join(' '),
      language: textOr(settings.language),
      serverUrl: textOr(settings.serverUrl),
      tutorDevice: textOr(settings.tutorDevice),
      studentSource: textOr(settings.studentSource),
      screenshotsEnabled: settings.screenshotsEnabled === true,
      sessionActive: telemetry.active === true,
      lastSessionId: textOr(telemetry.sessionId),
      warnings: warnings,
    };
  }

  var api = Object.freeze({
    bootGate: bootGate,
    SUPPORT_TOPICS: SUPPORT_TOPICS,
    supportFormError: supportFormError,
    buildDiagnostics: buildDiagnostics,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_TUTOR_STATE = api;
})(typeof window !== 'undefined' ? window : this);
