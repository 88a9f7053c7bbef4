// @ts-check
/* Rules of the lesson reports that more than one view needs: processing states and their texts, the
   poll timing of a report still being built, lesson titles and dates, severity, independence, talk
   share, counts and plan-suggestion lines. Pure: no elements, no native calls; texts come out through
   the `tr(key, vars)` the caller passes (without it, the keys themselves). */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;

  var PENDING = ['waiting_chunks', 'queued', 'running'];
  var LABELS = {
    waiting_chunks: 'repStatusWaitingChunks', queued: 'repStatusQueued', running: 'repStatusRunning',
    done: 'repStatusDone', failed: 'repStatusFailed', too_short: 'repStatusTooShort',
    no_content: 'repStatusNoContent', discarded: 'repStatusDiscarded',
  };
  var SKIPPED = { too_short: 'repTooShortNote', no_content: 'repNoContentNote', discarded: 'repDiscardedNote' };
  var INDEPENDENCE = { solo: 'repIndepSolo', hint: 'repIndepHint', guided: 'repIndepGuided', unsolved: 'repIndepUnsolved' };
  var PLAN_STATUS = { planned: 'repPlanPlanned', in_progress: 'repPlanInProgress', done: 'repPlanDone' };
  var DATE_LOCALES = { en: 'en-GB', es: 'es-419', pt: 'pt-BR', ru: 'ru-RU' };
  var TITLE_MAX = 80;
  var POLL_FIRST_MS = 2000;
  var POLL_GROWTH = 1.4;
  var POLL_MAX_MS = 15000;

  function own(table, key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;
  }
  function norm(status) {
    return typeof status === 'string' ? status.toLowerCase() : '';
  }
  function text(tr, key, vars) {
    return typeof tr === 'function' ? tr(key, vars) : key;
  }
  // Server text by the pages' one rule: a blank text or a value of another kind is none.
  var textOf = I18N.textOf;

  function isPending(status) {
    return PENDING.indexOf(norm(status)) >= 0;
  }
  function statusLabelKey(status) {
    return own(LABELS, norm(status)) || 'repStatusNone';
  }
  function skippedNoteKey(status) {
    return own(SKIPPED, norm(status));
  }

  function pendingNote(detail, tr) {
    var d = detail || {};
    if (norm(d.postprocessStatus) !== 'queued') return text(tr, 'repWaiting');
    var eta = d.queue && typeof d.queue === 'object' ? Math.floor(Number(d.queue.etaMin)) : NaN;
    if (Number.isFinite(eta) && eta > 0) return text(tr, 'repQueuedEta', { n: eta });
    return text(tr, 'repQueuedNote');
  }

  function nextPollMs(attempt) {
    var n = Number(attempt);
    if (!Number.isFinite(n) || n < 0) n = 0;
    return Math.min(POLL_MAX_MS, POLL_FIRST_MS * Math.pow(POLL_GROWTH, Math.min(n, 8)));
  }

  function lessonTitle(lesson, tr) {
    var l = lesson || {};
    var parts = [textOf(l.studentName), textOf(l.lessonContext)].filter(function (p) { return p !== ''; });
    if (parts.length > 0) return Array.from(parts.join(' · ')).slice(0, TITLE_MAX).join('');
    if (typeof tr === 'function') return tr('repUntitled');
    var id = l.id === undefined || l.id === null ? '' : String(l.id);
    return id === '' ? '—' : id.slice(0, 12);
  }

  function dateLocale(locale) {
    var primary = String(locale || '').split(/[-_.@]/)[0].toLowerCase();
    return own(DATE_LOCALES, primary) || 'ru-RU';
  }

  // A date the page cannot read (not a text, or a text that is no date) shows as no date at all.
  function formatWhen(iso, locale) {
    if (typeof iso !== 'string' || iso === '') return '';
    var ms = Date.parse(iso);
    if (!Number.isFinite(ms)) return '';
    return new Date(ms).toLocaleString(dateLocale(locale), {
      day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit',
    });
  }

  function severityClass(severity) {
    return severity === 'high' || severity === 'low' ? severity : 'medium';
  }
  function independenceKey(value) {
    return own(INDEPENDENCE, value);
  }

  function seconds(value) {
    var n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : 0;
  }
  function talkSharePct(share) {
    if (!share || typeof share !== 'object') return null;
    var tutor = seconds(share.tutorSec);
    var sum = tutor + seconds(share.studentSec);
    if (sum === 0) return null;
    var pct = Math.round((100 * tutor) / sum);
    return { tutor: pct, student: 100 - pct };
  }

  function problemCountLabel(problem) {
    var n = Math.floor(Number(problem && problem.count));
    return Number.isFinite(n) && n > 1 ? '×' + n : '';
  }

  function planSuggestionLine(suggestion, tr) {
    var s = suggestion || {};
    var title = textOf(s.title);
    if (s.kind === 'status') {
      return '«' + title + '» → ' + text(tr, own(PLAN_STATUS, s.status) || 'repPlanPlanned');
    }
    return text(tr, 'repPlanAdd') + ' «' + title + '»';
  }

  var api = Object.freeze({
    isPending: isPending,
    statusLabelKey: statusLabelKey,
    skippedNoteKey: skippedNoteKey,
    pendingNote: pendingNote,
    nextPollMs: nextPollMs,
    lessonTitle: lessonTitle,
    formatWhen: formatWhen,
    dateLocale: dateLocale,
    severityClass: severityClass,
    independenceKey: independenceKey,
    talkSharePct: talkSharePct,
    problemCountLabel: problemCountLabel,
    planSuggestionLine: planSuggestionLine,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_REPORTS_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
