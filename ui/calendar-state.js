/* Calendar rules of the pages: which appointment is the one of now, what a start from the capture
   panel means, and the local day. Pure: local time of this computer, no elements, no native calls. */
(function (root) {
  'use strict';

  var NO_STUDENT = '__none__';
  var MISSED_AFTER_MS = 20 * 60 * 1000;
  // A slot counts as the slot of now from this long before its start until its end.
  var SLOT_LEAD_MS = 15 * 60 * 1000;

  function instant(text) {
    var ms = Date.parse(text);
    return Number.isFinite(ms) ? ms : NaN;
  }

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function localDayKey(date) {
    var d = date instanceof Date ? date : new Date();
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  function dayRange(date) {
    var d = date instanceof Date ? date : new Date();
    var from = new Date(d.getFullYear(), d.getMonth(), d.getDate());
    var to = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);
    return { from: from.toISOString(), to: to.toISOString() };
  }

  // The server records missed lessons lazily: a scheduled row long past its end counts as missed.
  function effectiveStatus(row, now) {
    var status = row && row.status;
    if (status === 'scheduled') {
      var end = instant(row.endsAt);
      if (Number.isFinite(end) && end + MISSED_AFTER_MS < now) return 'missed';
    }
    return status;
  }

  function currentSlot(rows, now) {
    var list = Array.isArray(rows) ? rows : [];
    for (var i = 0; i < list.length; i++) {
      if (effectiveStatus(list[i], now) === 'recording') return list[i];
    }
    var candidates = [];
    for (var j = 0; j < list.length; j++) {
      var row = list[j];
      var status = effectiveStatus(row, now);
      if (status !== 'scheduled' && status !== 'missed') continue;
      var start = instant(row.startsAt);
      var end = instant(row.endsAt);
      if (!(start - SLOT_LEAD_MS <= now) || !(now <= end)) continue;
      candidates.push({ row: row, start: start, at: j });
    }
    candidates.sort(function (a, b) { return a.start - b.start || a.at - b.at; });
    return candidates.length ? candidates[0].row : null;
  }

  // What a start from the panel means for the picker's value: a lesson without a student only when
  // that was picked explicitly.
  function startChoice(value, rows, now) {
    if (value === NO_STUDENT) return { kind: 'none' };
    if (value === '' || value === null || value === undefined) return { kind: 'need' };
    var list = Array.isArray(rows) ? rows : [];
    for (var i = 0; i < list.length; i++) {
      var row = list[i];
      if (!row || row.studentId !== value) continue;
      if (currentSlot([row], now) === row && effectiveStatus(row, now) !== 'recording') {
        return { kind: 'slot', slot: row };
      }
    }
    return { kind: 'student', studentId: value };
  }

  var api = Object.freeze({
    NO_STUDENT: NO_STUDENT,
    MISSED_AFTER_MS: MISSED_AFTER_MS,
    localDayKey: localDayKey,
    dayRange: dayRange,
    effectiveStatus: effectiveStatus,
    currentSlot: currentSlot,
    startChoice: startChoice,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_CALENDAR_STATE = api;
})(typeof window !== 'undefined' ? window : this);
