// @ts-check
/* Rules of a student's study plan: the server paths, the plan order, the limits, the clean-up of
   titles and descriptions, the picking of drafted topics and the error keys. Pure: no elements, no
   native calls. */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;

  var STATUSES = Object.freeze(['planned', 'in_progress', 'done']);
  var STATUS_KEYS = Object.freeze({ planned: 'spStatusPlanned', in_progress: 'spStatusInProgress', done: 'spStatusDone' });
  var MAX_TITLE = 300;
  var MIN_DESCRIPTION = 10;
  var MAX_DESCRIPTION = 4000;
  var DRAFT_POLL_MS = 2500;
  var DRAFT_GIVE_UP_MS = 300000;
  var ERROR_KEYS = Object.freeze({
    plan_full: 'spErrFull',
    plan_not_empty: 'spErrNotEmpty',
    plan_draft_limit: 'spErrDraftLimit',
    plan_draft_unavailable: 'spErrDraftOff',
  });
  var DRAFT_FAIL_KEYS = Object.freeze({ no_topics: 'spDraftNoTopics', timeout: 'spDraftTimeout' });

  function own(table, key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  }
  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }
  // Cuts by characters, not UTF-16 units, so a cut never leaves half of a surrogate pair.
  function cut(value, max) {
    if (value.length <= max) return value;
    return Array.from(value).slice(0, max).join('');
  }
  function chars(value) {
    return Array.from(value).length;
  }

  function studentBase(studentId) {
    return '/api/v1/students/' + encodeURIComponent(text(studentId)) + '/plan';
  }
  function planPath(studentId) {
    return studentBase(studentId);
  }
  function itemPath(studentId, itemId) {
    return studentBase(studentId) + '/' + encodeURIComponent(text(itemId));
  }
  function orderPath(studentId) {
    return studentBase(studentId) + '/order';
  }
  function draftPath(studentId) {
    return studentBase(studentId) + '/draft';
  }
  function draftItemPath(studentId, draftId) {
    return draftPath(studentId) + '/' + encodeURIComponent(text(draftId));
  }

  function positionOf(item) {
    var p = item && item.position;
    return typeof p === 'number' && Number.isFinite(p) ? p : 0;
  }

  // A new list in plan order; equal positions keep the reply's order (the sort is stable).
  function sortItems(items) {
    if (!Array.isArray(items)) return [];
    return items.slice().sort(function (a, b) { return positionOf(a) - positionOf(b); });
  }

  function statusKey(status) {
    return own(STATUS_KEYS, status) || STATUS_KEYS.planned;
  }

  // A title typed here or drafted by the server; a value that is no text (the pages' one rule) is none.
  function cleanTitle(value) {
    return cut(I18N.textOf(value).replace(/\s+/g, ' '), MAX_TITLE).trim();
  }
  function cleanDescription(value) {
    return cut(text(value).trim(), MAX_DESCRIPTION);
  }
  function descriptionOk(value) {
    return chars(cleanDescription(value)) >= MIN_DESCRIPTION;
  }

  // The ids in plan order with `id` moved by `delta` places; null when it is not in the plan or would
  // leave the list.
  function moveId(items, id, delta) {
    var ids = sortItems(items).map(function (item) { return item ? item.id : undefined; });
    var from = ids.indexOf(id);
    var to = from + Number(delta);
    if (from < 0 || !Number.isInteger(to) || to === from || to < 0 || to >= ids.length) return null;
    ids.splice(from, 1);
    ids.splice(to, 0, id);
    return ids;
  }

  // The server's detail code names the fault better than its status, so it is looked at first.
  function errorKey(status, detail) {
    var key = own(ERROR_KEYS, detail);
    if (key) return key;
    return Number(status) === 404 ? 'spErrNotFound' : 'spErrGeneric';
  }

  function draftFailKey(code) {
    return own(DRAFT_FAIL_KEYS, code) || 'spDraftFailed';
  }

  function sameTitleKey(title) {
    return text(title).trim().toLowerCase();
  }

  // The ticked titles of a proposal, cleaned, in its order, without blanks, titles already in the plan
  // or repeats; titles compare trimmed and lower-cased.
  function pickTitles(proposed, kept, existing) {
    var seen = {};
    (Array.isArray(existing) ? existing : []).forEach(function (t) { seen['#' + sameTitleKey(cleanTitle(t))] = true; });
    var ticks = Array.isArray(kept) ? kept : [];
    var out = [];
    (Array.isArray(proposed) ? proposed : []).forEach(function (title, i) {
      if (ticks[i] !== true) return;
      var clean = cleanTitle(title);
      var key = '#' + sameTitleKey(clean);
      if (clean === '' || seen[key]) return;
      seen[key] = true;
      out.push(clean);
    });
    return out;
  }

  // "5 Mar" for a done date of this year, "5 Mar 2025" for another year, in the given locale; "" for
  // a text that is no date. A bare date ("2026-03-05") is that day here, not midnight in UTC.
  function doneDateText(doneAt, locale, now) {
    var raw = text(doneAt);
    var bare = /^(\d{4})-(\d{2})-(\d{2})$/.exec(raw);
    var date = bare ? new Date(Number(bare[1]), Number(bare[2]) - 1, Number(bare[3])) : new Date(Date.parse(raw));
    if (raw === '' || !Number.isFinite(date.getTime())) return '';
    /** @type {Intl.DateTimeFormatOptions} */
    var options = { day: 'numeric', month: 'short' };
    if (date.getFullYear() !== new Date(now === undefined ? Date.now() : now).getFullYear()) options.year = 'numeric';
    try {
      return new Intl.DateTimeFormat(locale || 'ru', options).format(date);
    } catch (e) {
      return new Intl.DateTimeFormat('ru', options).format(date);
    }
  }

  var api = Object.freeze({
    STATUSES: STATUSES,
    MAX_TITLE: MAX_TITLE,
    MIN_DESCRIPTION: MIN_DESCRIPTION,
    MAX_DESCRIPTION: MAX_DESCRIPTION,
    DRAFT_POLL_MS: DRAFT_POLL_MS,
    DRAFT_GIVE_UP_MS: DRAFT_GIVE_UP_MS,
    planPath: planPath,
    itemPath: itemPath,
    orderPath: orderPath,
    draftPath: draftPath,
    draftItemPath: draftItemPath,
    sortItems: sortItems,
    statusKey: statusKey,
    cleanTitle: cleanTitle,
    cleanDescription: cleanDescription,
    descriptionOk: descriptionOk,
    moveId: moveId,
    errorKey: errorKey,
    draftFailKey: draftFailKey,
    pickTitles: pickTitles,
    doneDateText: doneDateText,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_STUDY_PLAN_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
