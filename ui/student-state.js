// @ts-check
/* Rules of the student list and the student card. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;
  var textOf = I18N.textOf;

  var STATES = Object.freeze(['attention', 'watch', 'good', 'new']);
  // Lessons in each half of the independence trend; the length of a one-sentence brief, and the
  // least that a cut brief keeps.
  var RECENT = 3;
  var BRIEF_MAX = 160;
  var BRIEF_MIN = 40;
  var collator = null;
  try {
    collator = new Intl.Collator('ru', { sensitivity: 'base' });
  } catch (e) {
    collator = null;
  }

  function nameOf(student) {
    return textOf(student && student.name);
  }

  // A new list in the order of the names, case and accents ignored (Russian collation); the sort is
  // stable, so equal names keep the server's order.
  function sortStudents(list) {
    if (!Array.isArray(list)) return [];
    var compare = collator ? collator.compare : function (a, b) { return a < b ? -1 : a > b ? 1 : 0; };
    return list.slice().sort(function (a, b) { return compare(nameOf(a), nameOf(b)); });
  }

  function overviewPath(studentId) {
    return '/api/v1/students/' + encodeURIComponent(String(studentId)) + '/overview';
  }

  function stateKey(state) {
    return 'stuState_' + (STATES.indexOf(state) >= 0 ? state : 'new');
  }

  function num(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : 0;
  }

  // A number the server gave as a number or as its text in decimal notation ("3", " 12 ", "2.5");
  // 0, the value of a missing one, for anything else.
  var DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
  function givenNumber(value) {
    if (typeof value === 'string' && DECIMAL.test(value.trim())) return num(Number(value));
    return num(value);
  }

  // The rounded percentage of tasks solved alone among those with a known outcome; null without any.
  function soloShare(independence) {
    if (!independence || typeof independence !== 'object') return null;
    var solo = num(independence.solo);
    var sum = solo + num(independence.hint) + num(independence.guided) + num(independence.unsolved);
    return sum === 0 ? null : Math.round((100 * solo) / sum);
  }

  function meanShare(lessons) {
    var shares = lessons.map(function (l) { return soloShare(l && l.independence); })
      .filter(function (v) { return v !== null; });
    if (shares.length === 0) return null;
    return Math.round(shares.reduce(function (a, b) { return a + b; }, 0) / shares.length);
  }

  // The share solved alone over the three newest lessons against the three before them.
  function independenceTrend(lessons) {
    var list = Array.isArray(lessons) ? lessons : [];
    return { now: meanShare(list.slice(0, RECENT)), before: meanShare(list.slice(RECENT, 2 * RECENT)) };
  }

  function translate(tr, key, vars) {
    return typeof tr === 'function' ? tr(key, vars) : key;
  }

  function formatDuration(minutes, tr) {
    var m = Math.round(Number(minutes));
    if (!Number.isFinite(m) || m < 0) m = 0;
    if (m < 60) return translate(tr, 'stuMinutes', { m: m });
    if (m % 60 === 0) return translate(tr, 'stuHours', { h: m / 60 });
    return translate(tr, 'stuHoursMinutes', { h: Math.floor(m / 60), m: m % 60 });
  }

  // The open mistakes and the mastered ones the tiles count: every record of each list, whatever it
  // holds (the list of mistakes leaves out one with nothing to show).
  function mistakeCounts(overview) {
    var records = function (list) {
      return Array.isArray(list) ? list.filter(function (m) { return m !== null && typeof m === 'object' && !Array.isArray(m); }).length : 0;
    };
    var o = overview && typeof overview === 'object' ? overview : {};
    return { open: records(o.mistakes), mastered: records(o.mastered) };
  }

  // One line of "what to watch"; empty for a reason whose code has no message.
  function reasonText(reason, tr) {
    if (!reason || typeof reason !== 'object') return '';
    var code = reason.code;
    if (typeof code !== 'string' || code === '') return '';
    var key = 'stuReason_' + code;
    if (translate(tr, key) === key) return '';
    return translate(tr, key, { skill: textOf(reason.skill), count: givenNumber(reason.count), days: givenNumber(reason.days) });
  }

  // The first sentence of a summary; a long one is cut at a word and ends in an ellipsis.
  function briefOf(text) {
    var s = textOf(text).replace(/\s+/g, ' ');
    if (s === '') return '';
    var end = s.length;
    for (var i = 1; i < s.length; i++) {
      var ch = s.charAt(i);
      if ((ch === '.' || ch === '!' || ch === '?') && (i + 1 === s.length || s.charAt(i + 1) === ' ')) {
        end = i + 1;
        break;
      }
    }
    var sentence = s.slice(0, end);
    if (sentence.length <= BRIEF_MAX) return sentence;
    var cut = sentence.slice(0, BRIEF_MAX);
    var blank = cut.lastIndexOf(' ');
    cut = blank >= BRIEF_MIN ? cut.slice(0, blank) : cut.slice(0, BRIEF_MIN);
    cut = cut.replace(/\s*[,;:\u2014\u2013-]\s*$/, '');
    return cut + '…';
  }

  function lessonPoints(points, summary) {
    var list = (Array.isArray(points) ? points : [])
      .map(textOf)
      .filter(function (p) { return p !== ''; });
    if (list.length > 0) return list;
    var brief = briefOf(summary);
    return brief === '' ? [] : [brief];
  }

  function planPercent(plan) {
    var total = Number(plan && plan.total);
    if (!Number.isFinite(total) || total <= 0) return 0;
    var done = Number(plan.done);
    if (!Number.isFinite(done)) done = 0;
    return Math.min(100, Math.max(0, Math.round((100 * done) / total)));
  }

  // Dates of the card in the page's locale; a missing or invalid date gives "".
  function formatDate(iso, locale, options) {
    if (typeof iso !== 'string' && typeof iso !== 'number') return '';
    var ms = typeof iso === 'number' ? iso : Date.parse(iso);
    if (iso === '' || !Number.isFinite(ms)) return '';
    try {
      return new Date(ms).toLocaleString(locale || 'ru', options);
    } catch (e) {
      return new Date(ms).toLocaleString('ru', options);
    }
  }
  function shortDate(iso, locale) {
    return formatDate(iso, locale, { day: 'numeric', month: 'short' });
  }
  function dateTime(iso, locale) {
    return formatDate(iso, locale, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
  }

  var api = Object.freeze({
    STATES: STATES,
    sortStudents: sortStudents,
    overviewPath: overviewPath,
    stateKey: stateKey,
    soloShare: soloShare,
    independenceTrend: independenceTrend,
    formatDuration: formatDuration,
    reasonText: reasonText,
    mistakeCounts: mistakeCounts,
    briefOf: briefOf,
    lessonPoints: lessonPoints,
    planPercent: planPercent,
    shortDate: shortDate,
    dateTime: dateTime,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_STUDENT_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
