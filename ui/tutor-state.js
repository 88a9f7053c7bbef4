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

  var api = Object.freeze({ bootGate: bootGate, needsConsent: needsConsent, canConfirmConsent: canConfirmConsent });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_TUTOR_STATE = api;
})(typeof window !== 'undefined' ? window : this);
