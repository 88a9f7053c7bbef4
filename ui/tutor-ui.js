/* The tutor's own dialogs: recording consent, the first-run language screen, onboarding and the
   sound check. Reaches the native side only through KAVRO_HOST. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  if (!HOST) return;
  var api = {};

  // ---- Recording consent ----

  // ---- First-run language, onboarding and the sound check ----

  window.KAVRO_TUTOR_UI = api;
})();
