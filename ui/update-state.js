// @ts-check
/* Rules of the update banner: what an offer, a "later", an installation and its failure do to the
   banner, and what it shows during a lesson. Every operation returns a new record and leaves its
   input as it was. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  /**
   * @typedef {{version: string, notes: string | null}} UpdateOffer
   * @typedef {{offer: UpdateOffer | null, dismissed: boolean, installing: boolean, failed: boolean}} UpdateState
   * @typedef {{textKey: string, vars: Record<string, string>, showInstall: boolean, showLater: boolean}} UpdateBannerView
   */

  /** @returns {UpdateState} */
  function initialUpdateState() {
    return { offer: null, dismissed: false, installing: false, failed: false };
  }

  /** @param {UpdateState | null | undefined} state @param {Partial<UpdateState>} change @returns {UpdateState} */
  function copy(state, change) {
    return Object.assign({}, state || initialUpdateState(), change);
  }

  // An offer replaces any earlier one and clears an earlier "later" and failure; an offer without a
  // version changes nothing.
  /** @param {UpdateState} state @param {unknown} info @returns {UpdateState} */
  function onUpdateOffered(state, info) {
    if (!info || typeof info !== 'object') return state;
    /** @type {{version?: unknown, notes?: unknown}} */
    var offer = info;
    var version = offer.version === undefined || offer.version === null ? '' : String(offer.version);
    if (version === '') return state;
    var notes = typeof offer.notes === 'string' && offer.notes !== '' ? offer.notes : null;
    return { offer: { version: version, notes: notes }, dismissed: false, installing: false, failed: false };
  }

  /** @param {UpdateState} state @returns {UpdateState} */
  function onUpdateDismissed(state) {
    return copy(state, { dismissed: true, failed: false });
  }

  /** @param {UpdateState} state @returns {UpdateState} */
  function onInstallStarted(state) {
    return copy(state, { installing: true, failed: false });
  }

  // A refusal because of a lesson is no failure: the offer waits and is offered again.
  /** @param {UpdateState} state @param {unknown} reason @returns {UpdateState} */
  function onInstallFailed(state, reason) {
    var text = reason === undefined || reason === null ? '' : String(reason);
    return copy(state, { installing: false, failed: text.indexOf('lesson_') !== 0 });
  }

  /** @param {UpdateState | null} state @param {boolean} lessonActive @returns {UpdateBannerView | null} */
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
})(typeof window !== 'undefined' ? window : globalThis);
