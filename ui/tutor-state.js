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

  var api = Object.freeze({
    bootGate: bootGate,
    onboardingSteps: onboardingSteps,
    permKinds: permKinds,
    permState: permState,
    permActions: permActions,
    languageSyncAction: languageSyncAction,
    needsConsent: needsConsent,
    canConfirmConsent: canConfirmConsent,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_TUTOR_STATE = api;
})(typeof window !== 'undefined' ? window : this);
