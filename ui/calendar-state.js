// @ts-check
/* Calendar rules that more than one page needs: statuses as the clock sees them, the slot of now and
   what a start from the capture panel means, local-time arithmetic for days, weeks and form times,
   the week grid's geometry, a colour per student, the subject picker's choices and the corner card's
   lines and buttons. Pure: local time of this computer, no elements, no storage, no native calls;
   texts come out through the `t(key, vars)` the caller passes.

   Local arithmetic always goes through a local Date's calendar fields (year, month, day, hours,
   minutes), never through added multiples of a day in milliseconds, so days and weeks stay right on
   the nights the clocks change. Instants for the server are ISO texts in UTC. */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;

  var NO_STUDENT = '__none__';
  var MISSED_AFTER_MS = 20 * 60 * 1000;
  // A slot counts as the slot of now from this long before its start until its end.
  var SLOT_LEAD_MS = 15 * 60 * 1000;
  var SNAP_MIN = 15;
  var LAST_SNAP_MINUTE = 24 * 60 - SNAP_MIN;
  var LAST_MINUTE = 24 * 60 - 1;
  var DEFAULT_SCROLL_HOUR = 8;
  var DEFAULT_LESSON_MIN = 60;
  // The longest lesson an edit of a lesson past midnight reads into the next day.
  var OVERNIGHT_MAX_MIN = 12 * 60;
  var HOUR_SPAN = Object.freeze({ from: 0, to: 24 });
  var STUDENT_COLORS = Object.freeze(['olive', 'terracotta', 'sky', 'plum', 'sand', 'teal']);
  var MIN_MS = 60 * 1000;

  function instant(text) {
    var ms = Date.parse(text);
    return Number.isFinite(ms) ? ms : NaN;
  }

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function isDay(date) {
    return date instanceof Date && Number.isFinite(date.getTime());
  }

  // Local midnight of the day `n` calendar days after `date`'s day. Where midnight does not exist
  // (a clock change at 00:00) the Date lands on the first moment of that day.
  function midnightOf(date, n) {
    return new Date(date.getFullYear(), date.getMonth(), date.getDate() + (n || 0));
  }

  function localDayKey(date) {
    var d = isDay(date) ? date : new Date();
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  function dayRange(date) {
    var d = isDay(date) ? date : new Date();
    return { from: midnightOf(d, 0).toISOString(), to: midnightOf(d, 1).toISOString() };
  }

  function addDays(date, n) {
    var d = isDay(date) ? date : new Date();
    return midnightOf(d, Math.trunc(Number(n)) || 0);
  }

  // "H:MM" or "HH:MM" to minutes of the day, or null.
  function parseTime(text) {
    if (typeof text !== 'string') return null;
    var m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
    if (!m) return null;
    var h = Number(m[1]);
    var min = Number(m[2]);
    if (h > 23 || min > 59) return null;
    return h * 60 + min;
  }

  function atLocalTime(day, text) {
    var minutes = parseTime(text);
    if (minutes === null || !isDay(day)) return null;
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minutes / 60), minutes % 60, 0, 0);
  }

  // Offset of local time from UTC at an instant, in minutes (east positive).
  function offsetAt(ms) {
    return -new Date(ms).getTimezoneOffset();
  }

  // The instants at which this computer's clock reads `minutes` on the given day: one on most days,
  // two where the clocks go back (the fold), none where they jump forward (the gap). Worked out from
  // the offsets around the day, not from the engine's own choice for such times.
  function wallInstants(day, minutes) {
    var wall = Date.UTC(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minutes / 60), minutes % 60);
    var offsets = [offsetAt(wall - 36 * 3600 * 1000), offsetAt(wall), offsetAt(wall + 36 * 3600 * 1000)];
    var found = [];
    offsets.forEach(function (o) {
      var u = wall - o * MIN_MS;
      if (offsetAt(u) === o && found.indexOf(u) < 0) found.push(u);
    });
    return found.sort(function (a, b) { return a - b; });
  }

  // The form's two times as the tutor's clock shows them, judged on the times as typed. A time the
  // clock shows twice takes the occurrence that keeps the lesson as long as the clock says (else the
  // first); a time the clock skips is read with the offset before the jump, as calendars read it
  // (02:30 on a night that jumps from 02:00 to 03:00 is 03:30). When the jump swallows the whole
  // lesson, it keeps its length on the clock from its start.
  // `overnightMin` is the length on the clock of an edited lesson that already runs past midnight
  // (`overnightLength`). With it, an end earlier than the start lies on the next day where that
  // makes a lesson no longer than the form could mean (12 hours, or the row's own length where a
  // drag made it longer), so that such a lesson can be saved as it is; a slip such as 23:30 to
  // 23:00 stays "end before start". Without it both times lie on `day`, and the form cannot make a
  // lesson cross midnight.
  function buildSlotTimes(day, startText, endText, overnightMin) {
    var from = parseTime(startText);
    var to = parseTime(endText);
    if (from === null || to === null || !isDay(day)) return { error: 'time_invalid' };
    var overnight = typeof overnightMin === 'number' && overnightMin > 0;
    var nextDay = overnight && to < from && to + 24 * 60 - from <= Math.max(OVERNIGHT_MAX_MIN, overnightMin);
    if (to <= from && !nextDay) return { error: 'end_before_start' };
    var endDay = nextDay ? midnightOf(day, 1) : day;
    var wanted = (to + (nextDay ? 24 * 60 : 0) - from) * MIN_MS;
    var skipped = function (onDay, minutes) {
      var wall = Date.UTC(onDay.getFullYear(), onDay.getMonth(), onDay.getDate(), Math.floor(minutes / 60), minutes % 60);
      return [wall - offsetAt(wall - 24 * 3600 * 1000) * MIN_MS];
    };
    var starts = wallInstants(day, from);
    var ends = wallInstants(endDay, to);
    if (starts.length === 0) starts = skipped(day, from);
    if (ends.length === 0) ends = skipped(endDay, to);
    var best = null;
    starts.forEach(function (s) {
      ends.forEach(function (e) {
        if (e <= s) return;
        var miss = Math.abs(e - s - wanted);
        if (best === null || miss < best.miss) best = { s: s, e: e, miss: miss };
      });
    });
    if (best === null) best = { s: starts[0], e: starts[0] + wanted };
    return { startsAt: new Date(best.s).toISOString(), endsAt: new Date(best.e).toISOString() };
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

  var CHIPS = { recording: 'going', done: 'done', missed: 'missed' };

  function statusChip(row, now) {
    var status = effectiveStatus(row, now);
    return Object.prototype.hasOwnProperty.call(CHIPS, status) ? CHIPS[status] : 'soon';
  }

  function wholeSeconds(value) {
    var n = Math.floor(Number(value));
    return Number.isFinite(n) && n > 0 ? n : 0;
  }

  function formatClock(seconds) {
    var total = wholeSeconds(seconds);
    var h = Math.floor(total / 3600);
    var m = Math.floor((total % 3600) / 60);
    var s = total % 60;
    return h > 0 ? h + ':' + pad2(m) + ':' + pad2(s) : pad2(m) + ':' + pad2(s);
  }

  // The length on the clock, in minutes, of a row that ends on a later local day than the one it
  // starts on (a lesson past midnight); 0 for every other row.
  function overnightLength(row) {
    var start = instant(row && row.startsAt);
    var end = instant(row && row.endsAt);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) return 0;
    var s = new Date(start);
    var e = new Date(end);
    if (localDayKey(e) === localDayKey(s)) return 0;
    var wall = function (d) { return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()); };
    return Math.round((wall(e) - wall(s)) / MIN_MS);
  }

  function formatHHMM(text) {
    var ms = instant(text);
    if (!Number.isFinite(ms)) return '';
    var d = new Date(ms);
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  function overlapPeers(row, rows) {
    var ids = row && Array.isArray(row.overlapsWith) ? row.overlapsWith : [];
    var list = Array.isArray(rows) ? rows : [];
    return list.filter(function (other) { return other && ids.indexOf(other.id) >= 0; });
  }

  // ---------- The corner card ----------

  // A row's student as the card names it; a name that is no text (the pages' one rule) reads as a
  // lesson without a card.
  function studentName(row, t) {
    return I18N.textOf(row && row.student) || t('cornerNoCard');
  }

  function rowText(row, t) {
    var name = studentName(row, t);
    var phase = row && row.phase;
    switch (phase && phase.kind) {
      case 'soon':
        return t('cornerSoon', { name: name, min: Math.max(1, Math.ceil(wholeSeconds(phase.inSec) / 60)) });
      case 'late': {
        var min = Math.floor(wholeSeconds(phase.lateSec) / 60);
        return min < 1 ? t('cornerDue', { name: name }) : t('cornerLate', { name: name, min: min });
      }
      case 'running':
        return t('cornerRunning', { name: name, clock: formatClock(phase.elapsedSec) });
      case 'overtime':
        return t('cornerOvertime', { name: name });
      default:
        return name;
    }
  }

  function describeCorner(view, t) {
    var kind = view && view.kind;
    if (kind === 'start') {
      var row = view.row || {};
      var id = row.appointmentId === undefined ? null : row.appointmentId;
      return {
        visible: true,
        lines: [rowText(row, t)],
        buttons: [{ id: 'start', role: 'primary', label: t('cornerStartBtn'), appointmentId: id }],
        skipId: id,
      };
    }
    if (kind === 'recording') {
      var current = view.current || {};
      var next = view.next;
      if (!next) {
        return {
          visible: true,
          lines: [rowText(current, t)],
          buttons: [{ id: 'finish', role: 'primary', label: t('cornerFinish') }],
          skipId: null,
        };
      }
      var to = studentName(next, t);
      var from = I18N.textOf(current.student);
      var handoff = from !== ''
        ? t('cornerHandoff', { from: from, to: to })
        : t('cornerHandoffNoCard', { to: to });
      return {
        visible: true,
        lines: [rowText(current, t), rowText(next, t)],
        buttons: [
          { id: 'handoff', role: 'primary', label: handoff },
          { id: 'finish', role: 'secondary', label: t('cornerFinishOnly') },
        ],
        skipId: null,
      };
    }
    return { visible: false, lines: [], buttons: [] };
  }

  // ---------- The slot of now ----------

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

  // ---------- Weeks and the week grid ----------

  function weekStart(date) {
    var d = isDay(date) ? date : new Date();
    return midnightOf(d, -((d.getDay() + 6) % 7));
  }

  function weekDays(date) {
    var monday = weekStart(date);
    var days = [];
    for (var i = 0; i < 7; i++) days.push(midnightOf(monday, i));
    return days;
  }

  function weekRange(date) {
    var monday = weekStart(date);
    return { from: monday.toISOString(), to: midnightOf(monday, 7).toISOString() };
  }

  function hourSpan() {
    return { from: HOUR_SPAN.from, to: HOUR_SPAN.to };
  }

  function minuteOfDay(date) {
    return date.getHours() * 60 + date.getMinutes();
  }

  function initialScrollMinute(rows, date) {
    var keys = weekDays(date).map(localDayKey);
    var best = null;
    (Array.isArray(rows) ? rows : []).forEach(function (row) {
      var start = instant(row && row.startsAt);
      if (!Number.isFinite(start)) return;
      var d = new Date(start);
      if (keys.indexOf(localDayKey(d)) < 0) return;
      var minute = minuteOfDay(d);
      if (best === null || minute < best) best = minute;
    });
    return best === null ? DEFAULT_SCROLL_HOUR * 60 : best;
  }

  // Lanes for one cluster of overlapping items: each item takes the first lane free at its top.
  function closeCluster(cluster, out) {
    var laneEnds = [];
    cluster.forEach(function (item) {
      var lane = 0;
      while (lane < laneEnds.length && laneEnds[lane] > item.top) lane++;
      laneEnds[lane] = item.end;
      item.lane = lane;
    });
    cluster.forEach(function (item) {
      out.push({ slot: item.slot, day: item.day, top: item.top, height: item.height, lane: item.lane, lanes: laneEnds.length });
    });
  }

  function layoutWeek(rows, date, span) {
    var from = span && Number.isFinite(span.from) ? span.from : HOUR_SPAN.from;
    var list = Array.isArray(rows) ? rows : [];
    var out = [];
    weekDays(date).forEach(function (day, dayIndex) {
      var key = localDayKey(day);
      var items = [];
      list.forEach(function (row) {
        var start = instant(row && row.startsAt);
        var end = instant(row && row.endsAt);
        if (!Number.isFinite(start)) return;
        var startDate = new Date(start);
        if (localDayKey(startDate) !== key) return;
        var top = minuteOfDay(startDate) - from * 60;
        var length = Number.isFinite(end) ? (end - start) / MIN_MS : 0;
        var bottom = Math.max(top + SNAP_MIN, top + length);
        items.push({ slot: row, day: dayIndex, top: top, end: bottom, height: bottom - top });
      });
      items.sort(function (a, b) { return a.top - b.top || b.height - a.height; });
      var cluster = [];
      var clusterEnd = -Infinity;
      items.forEach(function (item) {
        if (cluster.length && item.top >= clusterEnd) {
          closeCluster(cluster, out);
          cluster = [];
          clusterEnd = -Infinity;
        }
        cluster.push(item);
        if (item.end > clusterEnd) clusterEnd = item.end;
      });
      if (cluster.length) closeCluster(cluster, out);
    });
    return out;
  }

  function snapMinutes(minutes) {
    var m = Number(minutes);
    if (!Number.isFinite(m)) return 0;
    var snapped = Math.floor(m / SNAP_MIN + 0.5) * SNAP_MIN;
    // `+ 0` turns a negative zero into zero.
    return Math.min(LAST_SNAP_MINUTE, Math.max(0, snapped)) + 0;
  }

  function hhmmFromMinutes(minutes) {
    var m = Math.max(0, Math.floor(Number(minutes)) || 0);
    return pad2(Math.floor(m / 60)) + ':' + pad2(m % 60);
  }

  function followEndTime(fromText, toText, defaultMin) {
    var from = parseTime(fromText);
    if (from === null) return null;
    var to = parseTime(toText);
    if (to !== null && to > from) return null;
    var length = Number.isFinite(defaultMin) ? defaultMin : DEFAULT_LESSON_MIN;
    return hhmmFromMinutes(Math.min(LAST_MINUTE, from + length));
  }

  function movedSlotTimes(row, day, startMinute) {
    var start = instant(row && row.startsAt);
    var end = instant(row && row.endsAt);
    if (!Number.isFinite(start) || !Number.isFinite(end) || !isDay(day)) return null;
    var minute = snapMinutes(startMinute);
    var newStart = new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minute / 60), minute % 60, 0, 0);
    return {
      startsAt: newStart.toISOString(),
      endsAt: new Date(newStart.getTime() + (end - start)).toISOString(),
    };
  }

  // ---------- Students and subjects ----------

  function studentColor(id) {
    if (typeof id !== 'string' || id === '') return STUDENT_COLORS[0];
    var h = 0;
    for (var ch of id) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
    return STUDENT_COLORS[h % STUDENT_COLORS.length];
  }

  function subjectChoices(subjects, tutorSlugs, preferredSlug) {
    var all = Array.isArray(subjects) ? subjects.filter(function (s) { return s && typeof s === 'object'; }) : [];
    var taught = (Array.isArray(tutorSlugs) ? tutorSlugs : []).filter(function (s) {
      return typeof s === 'string' && s !== '';
    });
    var list = all.filter(function (s) { return taught.indexOf(s.slug) >= 0; });
    var has = function (slug) { return list.some(function (s) { return s.slug === slug; }); };
    if (typeof preferredSlug === 'string' && preferredSlug !== '' && !has(preferredSlug)) {
      var own = all.find(function (s) { return s.slug === preferredSlug; });
      if (own) list.push(own);
    }
    return { list: list, locked: list.length === 1 ? list[0].slug : null };
  }

  var api = Object.freeze({
    NO_STUDENT: NO_STUDENT,
    MISSED_AFTER_MS: MISSED_AFTER_MS,
    SLOT_LEAD_MS: SLOT_LEAD_MS,
    SNAP_MIN: SNAP_MIN,
    DEFAULT_SCROLL_HOUR: DEFAULT_SCROLL_HOUR,
    STUDENT_COLORS: STUDENT_COLORS,
    localDayKey: localDayKey,
    dayRange: dayRange,
    addDays: addDays,
    atLocalTime: atLocalTime,
    buildSlotTimes: buildSlotTimes,
    overnightLength: overnightLength,
    effectiveStatus: effectiveStatus,
    statusChip: statusChip,
    formatClock: formatClock,
    formatHHMM: formatHHMM,
    overlapPeers: overlapPeers,
    rowText: rowText,
    describeCorner: describeCorner,
    currentSlot: currentSlot,
    startChoice: startChoice,
    weekStart: weekStart,
    weekDays: weekDays,
    weekRange: weekRange,
    hourSpan: hourSpan,
    initialScrollMinute: initialScrollMinute,
    layoutWeek: layoutWeek,
    snapMinutes: snapMinutes,
    hhmmFromMinutes: hhmmFromMinutes,
    followEndTime: followEndTime,
    movedSlotTimes: movedSlotTimes,
    studentColor: studentColor,
    subjectChoices: subjectChoices,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_CALENDAR_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
