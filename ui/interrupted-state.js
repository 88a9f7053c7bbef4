// @ts-check
/* Rules of the interrupted-lessons dialog: which lessons the tutor is asked about, which of this
   computer's crash markers are cancelled without asking, and which server answers settle a marker.
   Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;

  var PATH_PREFIX = '/api/v1/sessions/';
  var LIST_PATH = PATH_PREFIX + 'interrupted';
  var LIST_LIMIT = 20;
  // Retries after the first attempt while the server still waits for media (it refuses while they
  // are younger than 60 s; an outbox that was just drained clears soon).
  var STILL_UPLOADING_RETRIES = 4;
  var STILL_UPLOADING_WAIT_MS = 20000;
  var TITLE_MAX = 80;

  // The ids that go into the list request: the non-empty ones, the first 20.
  function requestedIds(markerIds) {
    var ids = Array.isArray(markerIds) ? markerIds : [];
    return ids.filter(function (id) { return typeof id === 'string' && id !== ''; }).slice(0, LIST_LIMIT);
  }

  function listPath(markerIds) {
    var ids = requestedIds(markerIds);
    if (ids.length === 0) return LIST_PATH;
    return LIST_PATH + '?include=' + ids.map(encodeURIComponent).join(',');
  }

  function actionPath(lessonId, action) {
    return PATH_PREFIX + encodeURIComponent(String(lessonId)) + (action === 'finish' ? '/finish-interrupted' : '/discard');
  }

  // ask: the listed lessons whose media are all on the server (also other computers' lessons);
  // quietDiscard: requested markers the server does not list (never left the first five minutes' hold,
  // or sealed already). A marker left out of the request is never judged by its absence.
  function plan(markerIds, serverLessons, uploadingIds) {
    var uploading = Array.isArray(uploadingIds) ? uploadingIds : [];
    var lessons = (Array.isArray(serverLessons) ? serverLessons : []).filter(function (l) {
      return l !== null && typeof l === 'object' && typeof l.lessonId === 'string' && l.lessonId !== '';
    });
    var listed = lessons.map(function (l) { return l.lessonId; });
    var ask = lessons.filter(function (l) { return uploading.indexOf(l.lessonId) < 0; });
    var quietDiscard = requestedIds(markerIds).filter(function (id, i, all) {
      return all.indexOf(id) === i && listed.indexOf(id) < 0 && uploading.indexOf(id) < 0;
    });
    return { ask: ask, quietDiscard: quietDiscard };
  }

  function status(reply) {
    return reply && typeof reply === 'object' ? Number(reply.status) : NaN;
  }
  function detail(reply) {
    var body = reply && typeof reply === 'object' ? reply.body : null;
    return body && typeof body === 'object' ? body.detail : undefined;
  }

  // The server answered for good: the marker can go.
  function markerSettled(reply) {
    var s = status(reply);
    if (s >= 200 && s <= 299) return true;
    if (s === 404) return true;
    var d = detail(reply);
    return s === 409 && (d === 'lesson_already_sealed' || d === 'lesson_discarded');
  }

  function isStillUploading(reply) {
    return status(reply) === 409 && detail(reply) === 'lesson_still_uploading';
  }

  // Whole minutes that reached the server, rounded down.
  function recordedMinutes(lesson) {
    var sec = Number(lesson && lesson.recordedSec);
    if (!isFinite(sec) || sec <= 0) return 0;
    return Math.floor(sec / 60);
  }

  function hintKey(lesson) {
    return lesson && lesson.tooShort === true ? 'intrHintShort' : 'intrHint';
  }

  // The student's name and the topic joined by " · ", at most 80 characters; '' when both are missing
  // (the dialog then shows its own word for a lesson). A longer title ends at a word, with "…".
  function lessonTitle(lesson) {
    var parts = [I18N.textOf(lesson && lesson.studentName), I18N.textOf(lesson && lesson.lessonContext)]
      .filter(function (p) { return p !== ''; });
    var title = parts.join(' · ');
    var chars = Array.from(title);
    if (chars.length <= TITLE_MAX) return title;
    var head = chars.slice(0, TITLE_MAX - 1).join('');
    // At the last word end that keeps most of the title; a word longer than half of it is cut.
    var cut = /\s/.test(chars[TITLE_MAX - 1]) ? head.length : head.search(/\s\S*$/);
    if (cut >= head.length / 2) head = head.slice(0, cut);
    return head.replace(/[\s·,;:.\-–—]+$/, '') + '…';
  }

  var api = Object.freeze({
    PATH_PREFIX: PATH_PREFIX,
    LIST_LIMIT: LIST_LIMIT,
    STILL_UPLOADING_RETRIES: STILL_UPLOADING_RETRIES,
    STILL_UPLOADING_WAIT_MS: STILL_UPLOADING_WAIT_MS,
    listPath: listPath,
    actionPath: actionPath,
    plan: plan,
    markerSettled: markerSettled,
    isStillUploading: isStillUploading,
    recordedMinutes: recordedMinutes,
    hintKey: hintKey,
    lessonTitle: lessonTitle,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_INTERRUPTED_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
