// @ts-check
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

  // A lesson of a student may start only under an active recording consent; anything but exactly
  // true (missing, "true", 1) asks first.
  function needsConsent(student) {
    return !!student && typeof student === 'object' && student.consentActive !== true;
  }

  // The tick may confirm only a template that was shown: ticked, nothing in flight, a version loaded.
  function canConfirmConsent(state) {
    var s = state || {};
    var loaded = (typeof s.version === 'string' && s.version !== '') || (typeof s.version === 'number' && Number.isFinite(s.version));
    return s.checked === true && s.busy !== true && loaded;
  }


  // ---- Onboarding, permissions and the account's language ----

  var ONBOARDING_STEPS = Object.freeze(['language', 'welcome', 'permissions', 'sound']);
  var KEPT_PERM_STATES = ['granted', 'denied', 'restricted'];

  function onboardingSteps() {
    return ONBOARDING_STEPS.slice();
  }

  // macOS asks for screen recording as well (its way to the student's audio); Windows and Linux take
  // the student from an output's loopback and need the microphone only.
  function permKinds(platform) {
    return platform === 'macos' ? ['mic', 'screen'] : ['mic'];
  }

  // "notDetermined" exists only where the system asks the user once (macOS); elsewhere an unlisted
  // value is simply not known.
  function permState(raw, platform) {
    if (KEPT_PERM_STATES.indexOf(raw) >= 0) return raw;
    return platform === 'macos' ? 'notDetermined' : 'unknown';
  }

  // What a permission row offers. Windows has its microphone privacy page, which the program can
  // open but not flip; Linux has no per-program permission at all, so nothing is offered there.
  function permActions(platform, kind, state) {
    if (platform === 'windows') return kind === 'mic' && state !== 'granted' ? ['open'] : [];
    if (platform !== 'macos') return [];
    if (state === 'granted') return [];
    return state === 'notDetermined' ? ['ask'] : ['open'];
  }

  // Device language versus account language. An unconfirmed language takes the account's (the
  // program forgot it, for example after a reinstall) or asks; a confirmed one is the truth and is
  // pushed to an account that says otherwise. An unknown account language never adopts or pushes.
  function languageSyncAction(input) {
    var s = input || {};
    var server = typeof s.serverLanguage === 'string' && s.serverLanguage !== '' ? s.serverLanguage : null;
    var signedIn = s.signedIn === true;
    if (s.confirmed !== true) {
      return signedIn && server ? { action: 'adopt', language: server } : { action: 'ask' };
    }
    if (signedIn && server && server !== s.localLanguage) return { action: 'push', language: s.localLanguage };
    return { action: 'none' };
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

  // ---- Guided tour ----

  // The test student's step only while it is shown.
  function tourSteps(state) {
    var s = state || {};
    var steps = ['top', 'calendar'];
    if (s.demo === true) steps.push('demo');
    return steps.concat(['notes', 'cornerStart', 'cornerEnd']);
  }

  var TOUR_MARGIN = 12;
  var TOUR_INSIDE_INSET = 16;

  function num(value) {
    var n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  // Where the tour card goes beside its target, all in viewport pixels: the first side with room in
  // the order below, right, left, above; with room nowhere, inside the target's bottom-right corner.
  // The result is clamped into the viewport; when the card is larger than the viewport, its top-left
  // margin wins.
  function placeTourCard(target, card, view, gap) {
    var t = target || {};
    var left0 = num(t.left);
    var top0 = num(t.top);
    var right0 = t.right !== undefined ? num(t.right) : left0 + num(t.width);
    var bottom0 = t.bottom !== undefined ? num(t.bottom) : top0 + num(t.height);
    var cw = num(card && card.width);
    var ch = num(card && card.height);
    var vw = num(view && view.width);
    var vh = num(view && view.height);
    var g = num(gap);
    var m = TOUR_MARGIN;
    var room = {
      below: vh - bottom0 - g - m,
      right: vw - right0 - g - m,
      left: left0 - g - m,
      above: top0 - g - m,
    };
    var fits = {
      below: room.below >= ch,
      right: room.right >= cw,
      left: room.left >= cw,
      above: room.above >= ch,
    };
    var side = ['below', 'right', 'left', 'above'].filter(function (s) { return fits[s]; })[0] || 'inside';
    var x;
    var y;
    if (side === 'below') {
      x = left0;
      y = bottom0 + g;
    } else if (side === 'above') {
      x = left0;
      y = top0 - g - ch;
    } else if (side === 'right') {
      x = right0 + g;
      y = top0;
    } else if (side === 'left') {
      x = left0 - g - cw;
      y = top0;
    } else {
      x = right0 - TOUR_INSIDE_INSET - cw;
      y = bottom0 - TOUR_INSIDE_INSET - ch;
    }
    x = Math.max(m, Math.min(x, vw - m - cw));
    y = Math.max(m, Math.min(y, vh - m - ch));
    return { left: Math.round(x), top: Math.round(y), side: side };
  }

  var api = Object.freeze({
    bootGate: bootGate,
    onboardingSteps: onboardingSteps,
    permKinds: permKinds,
    permState: permState,
    permActions: permActions,
    languageSyncAction: languageSyncAction,
    needsConsent: needsConsent,
    canConfirmConsent: canConfirmConsent,
    SUPPORT_TOPICS: SUPPORT_TOPICS,
    supportFormError: supportFormError,
    buildDiagnostics: buildDiagnostics,
    tourSteps: tourSteps,
    placeTourCard: placeTourCard,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_TUTOR_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
