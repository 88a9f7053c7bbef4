/* Rules of the update banner: what an offer, a "later", an installation and its failure do to the
   banner, and what it shows during a lesson. Every operation returns a new record and leaves its
   input as it was. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  function initialUpdateState() {
    return { offer: null, dismissed: false, installing: false, failed: false };
  }

  function copy(state, change) {
    return Object.assign({}, state || initialUpdateState(), change);
  }

  // An offer replaces any earlier one and clears an earlier "later" and failure; an offer without a
  // version changes nothing.
  function onUpdateOffered(state, info) {
    if (!info || typeof info !== 'object') return state;
    var version = info.version === undefined || info.version === null ? '' : String(info.version);
    if (version === '') return state;
    var notes = typeof info.notes === 'string' && info.notes !== '' ? info.notes : null;
    return { offer: { version: version, notes: notes }, dismissed: false, installing: false, failed: false };
  }

  function onUpdateDismissed(state) {
    return copy(state, { dismissed: true, failed: false });
  }

  function onInstallStarted(state) {
    return copy(state, { installing: true, failed: false });
  }

  // A refusal because of a lesson is no failure: the offer waits and is offered again.
  function onInstallFailed(state, reason) {
    var text = reason === undefined || reason === null ? '' : String(reason);
    return copy(state, { installing: false, failed: text.indexOf('lesson_') !== 0 });
  }

  function updateBannerView(state, lessonActive) {
    if (!state || !state.offer || state.dismissed) return null;
    if (lessonActive && !state.installing) return null;
    if (state.installing) return { textKey: 'updInstalling', vars: {}, showInstall: false, showLater: false };
    if (state.failed) return { textKey: 'updFailed', vars: {}, showInstall: false, showLater: true };
    return { textKey: 'updAvailable', vars: { version: state.offer.version }, showInstall: true, showLater: true };
  }

  var api = Object.freeze({
    initialUpdateState: initialUpdateState,
    onUpdateOffered: onUpdateOffered,
    onUpdateDismissed: onUpdateDismissed,
    onInstallStarted: onInstallStarted,
    onInstallFailed: onInstallFailed,
    updateBannerView: updateBannerView,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_UPDATE_STATE = api;
})(typeof window !== 'undefined' ? window : this);
