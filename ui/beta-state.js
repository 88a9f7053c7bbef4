// @ts-check
/* Rules of the beta survey window: which survey to ask about now and the tester's progress.
   Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  var ME_PATH = '/api/v1/beta/me';
  var SNOOZE_MS = 4 * 60 * 60 * 1000;
  var AFTER_OPEN_MS = 2 * 60 * 60 * 1000;
  var CHECK_EVERY_MS = 30 * 60 * 1000;
  // The forms service that serves the surveys; no other address is ever opened.
  var FORMS_PREFIX = 'https://forms.kavro.app/';
  var DEFAULT_REQUIRED = Object.freeze([1, 2, 3]);
  var DEFAULT_HOURS_NEEDED = 10;

  /** @param {number} no @returns {string} */
  function shownPath(no) {
    return '/api/v1/beta/surveys/' + no + '/shown';
  }

  /** @param {unknown} value @returns {value is Record<string, any>} */
  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }
  /** @param {Record<string, any>} beta @returns {Record<string, any>[]} */
  function surveys(beta) {
    return Array.isArray(beta.surveys) ? beta.surveys.filter(isRecord) : [];
  }

  /**
   * The survey entry to ask about now, or null.
   * @param {unknown} beta the reply of ME_PATH @param {number} now @param {unknown} snoozedUntil
   * @returns {Record<string, any> | null}
   */
  function surveyToAsk(beta, now, snoozedUntil) {
    if (!isRecord(beta) || beta.participant !== true) return null;
    var due = beta.pendingSurvey;
    if (typeof due !== 'number' || due < 1 || due > 4 || Math.floor(due) !== due) return null;
    if (typeof snoozedUntil === 'number' && now < snoozedUntil) return null;
    var entry = surveys(beta).filter(function (s) { return s.no === due; })[0];
    if (!entry || entry.completedAt || entry.available !== true) return null;
    if (typeof entry.url !== 'string' || entry.url.indexOf(FORMS_PREFIX) !== 0) return null;
    return entry;
  }

  /** @param {Record<string, any>} beta @returns {ReadonlyArray<unknown>} */
  function requiredSurveys(beta) {
    return Array.isArray(beta.requiredSurveys) ? beta.requiredSurveys : DEFAULT_REQUIRED;
  }

  /** @param {unknown} minutes @returns {number} */
  function wholeHours(minutes) {
    var m = Number(minutes);
    return isFinite(m) && m > 0 ? Math.floor(m / 60) : 0;
  }

  /**
   * @param {unknown} beta the reply of ME_PATH
   * @returns {{hours: number, hoursNeeded: number, surveys: number, surveysNeeded: number, counts: boolean}}
   */
  function progress(beta) {
    var b = isRecord(beta) ? beta : {};
    var required = requiredSurveys(b);
    return {
      hours: wholeHours(b.recordedMinutes),
      hoursNeeded: wholeHours(b.requiredMinutes) || DEFAULT_HOURS_NEEDED,
      surveys: surveys(b).filter(function (s) { return !!s.completedAt && required.indexOf(s.no) >= 0; }).length,
      surveysNeeded: required.length,
      counts: required.indexOf(b.pendingSurvey) >= 0,
    };
  }

  var api = Object.freeze({
    ME_PATH: ME_PATH,
    SNOOZE_MS: SNOOZE_MS,
    AFTER_OPEN_MS: AFTER_OPEN_MS,
    CHECK_EVERY_MS: CHECK_EVERY_MS,
    FORMS_PREFIX: FORMS_PREFIX,
    shownPath: shownPath,
    surveyToAsk: surveyToAsk,
    progress: progress,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_BETA_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
