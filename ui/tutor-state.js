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

  var api = Object.freeze({ bootGate: bootGate });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_TUTOR_STATE = api;
})(typeof window !== 'undefined' ? window : this);
