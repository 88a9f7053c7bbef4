/* The calendar panel: the week grid and the day list of the tutor's lessons, starting a lesson from
   its slot, moving it by dragging its block, cancelling it, the lesson form (add, edit, reschedule a
   series) and the tools for the picked student (rename, erase the data when consent is withdrawn).
   The server owns every row: each change goes through the relay and ends in a fresh load. Calendar
   rules come from KAVRO_CALENDAR_STATE; names, titles and error texts go into the page as text. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  var CAL = window.KAVRO_CALENDAR_STATE;
  if (!HOST || !CAL) return;
  var ICONS = window.KAVRO_ICONS;
  var I18N = window.KAVRO_I18N;

  var PX_PER_MIN = 0.8;
  var DAY_PX = 24 * 60 * PX_PER_MIN;
  var LESSON_MIN = 60;
  var LAST_START_MIN = 23 * 60;
  var LAST_MIN = 24 * 60 - 1;
  var LAST_DROP_PX = (24 * 60 - CAL.SNAP_MIN) * PX_PER_MIN;
  var DRAG_THRESHOLD_PX = 4;
  var DELETE_WAIT_MS = 4000;
  var CANCEL_WAIT_MS = 4000;
  var ERASE_WAIT_MS = 5000;
  var CHANGED_WAIT_MS = 150;
  var VIEW_KEY = 'kavro-cal-view';
  var NEW_STUDENT = '__new__';

  // ---------- State ----------

  var shownDay = new Date();
  var view = storedView();
  var students = [];
  var rows = [];
  var subjects = [];
  var tutorSlugs = [];
  var recording = false;
  var note = { kind: '' };
  var drag = null;
  var weekScroll = { key: '', top: 0 };
  var jumpOnLoad = false;
  var loadedSinceOpen = false;
  var loadedKey = '';
  var loadRound = 0;
  var changedTimer = null;

  // Form and student tools.
  var editedId = null;
  // The edited row's length on the clock when it ran past midnight as the edit began (else 0): its
  // end may stay on the next day.
  var editedOvernight = 0;
  var recurrence = 'one_shot';
  var scope = 'single';
  var newPicked = false;
  var pickValue = '';
  var subjectTouched = false;
  // The tutor typed a date: no redraw puts the shown day over it until the form is reset.
  var dateTyped = false;
  var renameId = null;
  var renaming = false;
  var saving = false;

  // A press that must be repeated to act: `arm(key)` holds `key` for `ms` and then lets it go,
  // repainting with `redraw` both times; `armed()` is the held key or null; `clear()` lets it go now.
  function confirmation(ms, redraw) {
    var key = null;
    var timer = null;
    return {
      armed: function () { return key; },
      arm: function (value) {
        key = value;
        clearTimeout(timer);
        timer = setTimeout(function () {
          key = null;
          redraw();
        }, ms);
        redraw();
      },
      clear: function () {
        key = null;
        clearTimeout(timer);
      },
    };
  }
  // The row whose delete, the lesson whose cancel and the student whose erase wait for a second press.
  var deleteAsk = confirmation(DELETE_WAIT_MS, draw);
  var cancelAsk = confirmation(CANCEL_WAIT_MS, draw);
  var eraseAsk = confirmation(ERASE_WAIT_MS, drawTools);

  var $ = HOST.byId;
  var tr = HOST.tr;
  function hasKey(key) {
    return tr(key) !== key;
  }
  var isRecord = HOST.isRecord;
  var errorText = HOST.errorText;
  function enc(value) {
    return encodeURIComponent(String(value));
  }
  function locale() {
    return I18N ? I18N.dateLocale(HOST.lang()) : 'ru-RU';
  }
  var el = HOST.el;
  var setText = HOST.setText;
  function show(id, visible) {
    var node = $(id);
    if (node) node.classList.toggle('hidden', !visible);
  }
  function iconButton(className, iconName, title, size) {
    var btn = el('button', className);
    btn.type = 'button';
    btn.title = title;
    btn.setAttribute('aria-label', title);
    if (ICONS) btn.innerHTML = ICONS.icon(iconName, { size: size });
    return btn;
  }

  function storedView() {
    try {
      var v = window.localStorage.getItem(VIEW_KEY);
      return v === null || v === 'week' ? 'week' : 'day';
    } catch (e) {
      return 'week';
    }
  }
  function storeView(value) {
    try {
      window.localStorage.setItem(VIEW_KEY, value);
    } catch (e) {
      // Storage off: the view is simply not remembered.
    }
  }

  function isOpen() {
    var scrim = $('calendar-scrim');
    return !!scrim && !scrim.classList.contains('hidden');
  }

  // ---------- Relay and note ----------

  function api(method, path, body) {
    return HOST.dashApi(method, path, body);
  }

  // The panel's note says a text of the message table: a key with its values, or a function of the
  // language of the moment (a failure's words), so that it follows a language switch.
  function setNote(words, kind, vars) {
    note = { kind: words ? kind || '' : '' };
    var node = $('cal-note');
    if (!node) return;
    HOST.say(node, words, vars);
    node.className = 's-note cal-note' + (note.kind ? ' ' + note.kind : '');
  }

  function studentById(id) {
    for (var i = 0; i < students.length; i++) {
      if (students[i] && students[i].id === id) return students[i];
    }
    return null;
  }
  function rowById(id) {
    for (var i = 0; i < rows.length; i++) {
      if (rows[i] && rows[i].id === id) return rows[i];
    }
    return null;
  }
  function needsConsent(student) {
    var state = window.KAVRO_TUTOR_STATE;
    return !!student && !!state && typeof state.needsConsent === 'function' && state.needsConsent(student);
  }
  function isImported(row) {
    return row && row.source === 'ics';
  }
  function isSeries(row) {
    return !!row && ((typeof row.seriesId === 'string' && row.seriesId !== '') || row.recurrence === 'weekly');
  }
  function timeRange(row) {
    return CAL.formatHHMM(row.startsAt) + '–' + CAL.formatHHMM(row.endsAt);
  }
  // Names and subjects from the server by the pages' one rule: a blank text or a value of another kind
  // is none.
  var textOf = I18N.textOf;
  function rowName(row) {
    return textOf(row.studentName);
  }
  function effective(row) {
    return CAL.effectiveStatus(row, Date.now());
  }
  function plannable(row) {
    var status = effective(row);
    return status === 'scheduled' || status === 'missed';
  }

  // ---------- Load ----------

  function currentRange() {
    return view === 'week' ? CAL.weekRange(shownDay) : CAL.dayRange(shownDay);
  }
  function mondayKey() {
    return CAL.localDayKey(CAL.weekStart(shownDay));
  }

  function settle(promise) {
    return Promise.resolve(promise).then(function (value) {
      return { ok: true, value: value };
    }, function (e) {
      return { ok: false, error: e };
    });
  }

  // `keepNote`: the load that follows a failed action keeps that action's error in view.
  function load(keepNote) {
    var round = ++loadRound;
    var range = currentRange();
    var key = view + ' ' + range.from;
    var path = '/api/v1/appointments?from=' + enc(range.from) + '&to=' + enc(range.to);
    return Promise.all([
      settle(api('GET', '/api/v1/students')),
      settle(api('GET', path)),
      settle(api('GET', '/api/v1/subjects')),
      settle(api('GET', '/api/v1/tutors/me')),
      settle(HOST.invoke('session_state')),
    ]).then(function (answers) {
      // A newer load (a quick week change, a later event) owns the panel now.
      if (round !== loadRound) return;
      var failed = !answers[0].ok ? answers[0] : !answers[1].ok ? answers[1] : null;
      if (failed) {
        setNote(HOST.errorWords(failed.error), 'error');
      } else {
        students = Array.isArray(answers[0].value) ? answers[0].value.filter(isRecord) : [];
        rows = Array.isArray(answers[1].value) ? answers[1].value.filter(isRecord) : [];
        subjects = answers[2].ok && Array.isArray(answers[2].value) ? answers[2].value : [];
        var tutor = answers[3].ok && isRecord(answers[3].value) ? answers[3].value : {};
        tutorSlugs = Array.isArray(tutor.subjectSlugs) ? tutor.subjectSlugs : [];
        recording = answers[4].ok && isRecord(answers[4].value) && answers[4].value.active === true;
        loadedSinceOpen = true;
        loadedKey = key;
        if (note.kind === 'error' && keepNote !== true) setNote('');
      }
      draw();
    });
  }

  // ---------- Drawing ----------

  function formatDate(date, options) {
    try {
      return new Intl.DateTimeFormat(locale(), options).format(date);
    } catch (e) {
      return CAL.localDayKey(date);
    }
  }

  function rangeLabel() {
    if (view === 'week') {
      var days = CAL.weekDays(shownDay);
      var first = days[0];
      var last = days[6];
      if (first.getMonth() === last.getMonth() && first.getFullYear() === last.getFullYear()) {
        return first.getDate() + '–' + formatDate(last, { day: 'numeric', month: 'long' });
      }
      return formatDate(first, { day: 'numeric', month: 'short' }) + ' – ' + formatDate(last, { day: 'numeric', month: 'short' });
    }
    var text = formatDate(shownDay, { weekday: 'short', day: 'numeric', month: 'long' });
    return CAL.localDayKey(shownDay) === CAL.localDayKey(new Date()) ? tr('calToday') + ' · ' + text : text;
  }

  function draw() {
    setText('cal-title', tr('calTitle'));
    setText('cal-done-btn', tr('calClose'));
    var today = $('cal-today');
    if (today) {
      today.textContent = rangeLabel();
      today.classList.toggle('week', view === 'week');
    }
    var week = view === 'week';
    [['cal-prev', week ? 'calPrevWeek' : 'calPrevDay'], ['cal-next', week ? 'calNextWeek' : 'calNextDay']].forEach(function (pair) {
      var btn = $(pair[0]);
      if (!btn) return;
      btn.title = tr(pair[1]);
      btn.setAttribute('aria-label', tr(pair[1]));
    });
    [['cal-view-week', 'week', 'calViewWeek'], ['cal-view-day', 'day', 'calViewDay']].forEach(function (v) {
      var btn = $(v[0]);
      if (!btn) return;
      btn.textContent = tr(v[2]);
      btn.classList.toggle('on', (view === 'week') === (v[1] === 'week'));
      btn.setAttribute('aria-pressed', btn.classList.contains('on') ? 'true' : 'false');
    });
    show('cal-week', week);
    show('cal-list', !week);
    if (week) drawWeek();
    else drawList();
    drawRadar();
    drawForm();
    HOST.scheduleHitRectsSync();
  }

  function chip(row) {
    var name = CAL.statusChip(row, Date.now());
    var key = 'calStatus' + name.charAt(0).toUpperCase() + name.slice(1);
    return el('span', 'cal-chip ' + name, tr(key));
  }

  function drawList() {
    var list = $('cal-list');
    if (!list) return;
    list.textContent = '';
    if (!rows.length) {
      list.appendChild(el('div', 'cal-empty', tr('calEmpty')));
      return;
    }
    rows.forEach(function (row) {
      list.appendChild(listRow(row));
    });
  }

  function listRow(row) {
    var overlap = Array.isArray(row.overlapsWith) && row.overlapsWith.length > 0;
    var item = el('div', 'cal-row' + (overlap ? ' overlap' : '') + (row.id === editedId ? ' editing' : ''));
    item.appendChild(el('span', 'cal-time-range', timeRange(row)));
    var name = el('span', 'cal-name', rowName(row));
    name.title = rowName(row);
    item.appendChild(name);
    var student = studentById(row.studentId);
    if (needsConsent(student)) {
      var badge = el('button', 'cal-consent-badge', tr('consentMissingBadge'));
      badge.type = 'button';
      badge.title = tr('consentMissingTitle');
      badge.addEventListener('click', function () { askConsent(student); });
      item.appendChild(badge);
    }
    if (isSeries(row)) {
      var rec = el('span', 'cal-rec-badge');
      rec.title = tr('calRecurrenceWeekly');
      rec.setAttribute('role', 'img');
      rec.setAttribute('aria-label', tr('calRecurrenceWeekly'));
      if (ICONS) rec.innerHTML = ICONS.icon('repeat', { size: 12 });
      item.appendChild(rec);
    }
    if (overlap) item.appendChild(el('span', 'cal-warn', '⚠ ' + tr('calOverlapMark')));
    item.appendChild(chip(row));
    if (isImported(row)) {
      var ext = el('span', 'cal-ext-badge', tr('icsBadge'));
      ext.title = tr('icsBadgeTitle');
      item.appendChild(ext);
    }
    var status = effective(row);
    var actions = [];
    if (plannable(row) && !recording) {
      var start = iconButton('cal-act', 'play', tr('calStartTitle'), 13);
      start.addEventListener('click', function () { startRow(row); });
      actions.push(start);
    }
    if (plannable(row) && !isImported(row)) {
      var edit = iconButton('cal-act', 'pencil', tr('calEditTitle'), 13);
      edit.addEventListener('click', function () { editRow(row); });
      actions.push(edit);
    }
    if (status !== 'recording' && !(isImported(row) && status === 'scheduled')) {
      var del;
      if (deleteAsk.armed() === row.id) {
        del = el('button', 's-action-btn cal-delete-confirm', tr('calDeleteAsk'));
        del.type = 'button';
        del.title = tr('calDeleteConfirm');
        del.addEventListener('click', function () { deleteRow(row, false); });
      } else {
        del = iconButton('cal-act danger', 'trash', tr('calDeleteTitle'), 13);
        del.addEventListener('click', function () { deleteAsk.arm(row.id); });
      }
      actions.push(del);
    }
    if (actions.length) {
      var group = el('div', 'cal-row-actions');
      actions.forEach(function (a) { group.appendChild(a); });
      item.appendChild(group);
    }
    return item;
  }

  function subjectLabel(subject) {
    var ru = textOf(subject.nameRu);
    var en = textOf(subject.nameEn);
    var slug = textOf(subject.slug);
    return HOST.lang() === 'ru' ? ru || en || slug : en || ru || slug;
  }
  function subjectName(slug) {
    if (textOf(slug) === '') return '';
    for (var i = 0; i < subjects.length; i++) {
      if (subjects[i] && subjects[i].slug === slug) return subjectLabel(subjects[i]);
    }
    return textOf(slug);
  }

  function drawRadar() {
    setText('cal-radar-title', tr('calRadarTitle'));
    var body = $('cal-radar-body');
    if (!body) return;
    var ordered = rows.slice().sort(function (a, b) {
      var x = String(a.startsAt);
      var y = String(b.startsAt);
      return x < y ? -1 : x > y ? 1 : 0;
    });
    var pick = null;
    ['recording', 'scheduled', 'missed'].some(function (status) {
      pick = ordered.find(function (row) { return effective(row) === status; }) || null;
      return !!pick;
    });
    if (!pick) {
      body.textContent = tr('calRadarEmpty');
      return;
    }
    var name = rowName(pick) || '—';
    var parts = [name, subjectName(pick.subjectSlug), timeRange(pick)].filter(function (p) { return p !== ''; });
    body.textContent = parts.join(' · ') + '. ' + tr('calRadarHint');
  }

  // ---------- Week grid ----------

  function drawWeek() {
    if (drag && drag.moved) return;
    var box = $('cal-week');
    if (!box) return;
    var days = CAL.weekDays(shownDay);
    var todayKey = CAL.localDayKey(new Date());
    box.textContent = '';

    var head = el('div', 'cal-wk-head');
    head.appendChild(el('div', 'cal-wk-corner'));
    days.forEach(function (day) {
      var cell = el('div', 'cal-wk-dayname' + (CAL.localDayKey(day) === todayKey ? ' today' : ''));
      cell.appendChild(el('span', 'cal-wk-wd', formatDate(day, { weekday: 'short' })));
      cell.appendChild(el('b', 'cal-wk-num', String(day.getDate())));
      head.appendChild(cell);
    });
    box.appendChild(head);

    var body = el('div', 'cal-wk-body');
    // The hours scroll from the keyboard too, also in a week without a lesson to focus.
    body.tabIndex = 0;
    var gutter = el('div', 'cal-wk-gutter');
    gutter.style.height = DAY_PX + 'px';
    for (var h = 0; h < 24; h++) {
      var label = el('div', 'cal-wk-hour', CAL.hhmmFromMinutes(h * 60));
      label.style.top = h * 60 * PX_PER_MIN + 'px';
      gutter.appendChild(label);
    }
    body.appendChild(gutter);
    var columns = days.map(function (day, index) {
      var isToday = CAL.localDayKey(day) === todayKey;
      var col = el('div', 'cal-wk-col' + (isToday ? ' today' : ''));
      col.setAttribute('data-day', String(index));
      col.style.height = DAY_PX + 'px';
      for (var hour = 0; hour < 24; hour++) {
        var line = el('div', 'cal-wk-line');
        line.style.top = hour * 60 * PX_PER_MIN + 'px';
        col.appendChild(line);
      }
      if (isToday) {
        var now = new Date();
        var nowLine = el('div', 'cal-wk-now');
        nowLine.style.top = (now.getHours() * 60 + now.getMinutes()) * PX_PER_MIN + 'px';
        col.appendChild(nowLine);
      }
      col.addEventListener('click', function (e) {
        if (e.target !== col && !e.target.classList.contains('cal-wk-line')) return;
        var minute = (e.clientY - col.getBoundingClientRect().top) / PX_PER_MIN;
        newAt(day, minute);
      });
      body.appendChild(col);
      return col;
    });
    CAL.layoutWeek(rows, shownDay, CAL.hourSpan()).forEach(function (item) {
      columns[item.day].appendChild(block(item));
    });
    body.addEventListener('scroll', function () { weekScroll.top = body.scrollTop; });
    box.appendChild(body);
    if (!rows.length) box.appendChild(el('div', 'cal-empty cal-wk-empty', tr('calWeekEmpty')));
    scrollWeek(body);
  }

  function scrollWeek(body) {
    var key = mondayKey();
    var weekArrived = loadedKey === 'week ' + CAL.weekRange(shownDay).from;
    var jump = (key !== weekScroll.key && weekArrived) || (jumpOnLoad && loadedSinceOpen);
    if (jump) {
      weekScroll.key = key;
      weekScroll.top = Math.max(0, (CAL.initialScrollMinute(rows, shownDay) - 30) * PX_PER_MIN);
      if (loadedSinceOpen) jumpOnLoad = false;
    }
    var top = weekScroll.top;
    body.scrollTop = top;
    // A grid not yet on screen ignores the offset: set it again once it is laid out.
    requestAnimationFrame(function () {
      if (body.isConnected && weekScroll.top === top) body.scrollTop = top;
    });
  }

  function block(item) {
    var row = item.slot;
    var status = effective(row);
    var ev = el('div', 'cal-ev c-' + CAL.studentColor(row.studentId) + ' st-' + status + (row.id === editedId ? ' editing' : ''));
    ev.style.top = item.top * PX_PER_MIN + 'px';
    ev.style.height = Math.max(18, item.height * PX_PER_MIN - 2) + 'px';
    ev.style.left = 'calc(' + (item.lane / item.lanes) * 100 + '% + 2px)';
    ev.style.width = 'calc(' + 100 / item.lanes + '% - 4px)';
    ev.title = rowName(row) + ' ' + timeRange(row);
    ev.appendChild(el('div', 'cal-ev-name', rowName(row)));
    ev.appendChild(el('div', 'cal-ev-time', timeRange(row)));
    var plan = status === 'scheduled' || status === 'missed';
    if (plan && needsConsent(studentById(row.studentId))) {
      var flag = el('span', 'cal-ev-flag', '!');
      flag.title = tr('consentMissingTitle');
      ev.appendChild(flag);
    }
    if (plan && !recording) {
      var play = iconButton('cal-ev-play', 'play', tr('calStartTitle'), 11);
      play.addEventListener('pointerdown', function (e) { e.stopPropagation(); });
      play.addEventListener('click', function (e) {
        e.stopPropagation();
        startRow(row);
      });
      ev.appendChild(play);
    }
    var editable = plan && !isImported(row) && !recording;
    if (editable) {
      ev.classList.add('draggable');
      ev.addEventListener('pointerdown', function (e) { beginDrag(e, row, ev, item.day); });
    }
    ev.addEventListener('click', function () {
      if (drag && drag.moved) return;
      if (editable) editRow(row);
      else if (isImported(row)) setNote('icsBadgeTitle', 'warn');
    });
    return ev;
  }

  // ---------- Dragging a block ----------

  function beginDrag(e, row, ev, day) {
    if (e.button !== 0 || drag) return;
    e.preventDefault();
    drag = { row: row, el: ev, moved: false, day: day, top: parseFloat(ev.style.top) || 0,
      startTop: parseFloat(ev.style.top) || 0, x: e.clientX, y: e.clientY };
    // Window listeners: a block moved into another column loses its pointer capture.
    window.addEventListener('pointermove', onDragMove);
    window.addEventListener('pointerup', onDragEnd);
    window.addEventListener('pointercancel', onDragEnd);
  }

  function onDragMove(e) {
    var d = drag;
    if (!d) return;
    var dx = e.clientX - d.x;
    var dy = e.clientY - d.y;
    if (!d.moved && Math.abs(dx) < DRAG_THRESHOLD_PX && Math.abs(dy) < DRAG_THRESHOLD_PX) return;
    d.moved = true;
    d.el.classList.add('dragging');
    var step = CAL.SNAP_MIN * PX_PER_MIN;
    var top = Math.round((d.startTop + dy) / PX_PER_MIN / CAL.SNAP_MIN) * step;
    d.top = Math.min(LAST_DROP_PX, Math.max(0, top));
    d.el.style.top = d.top + 'px';
    var under = document.elementsFromPoint ? document.elementsFromPoint(e.clientX, e.clientY) : [];
    var col = null;
    for (var i = 0; i < under.length && !col; i++) {
      if (under[i].classList && under[i].classList.contains('cal-wk-col')) col = under[i];
    }
    if (col && col !== d.el.parentNode) {
      col.appendChild(d.el);
      d.day = Number(col.getAttribute('data-day')) || 0;
    }
  }

  function onDragEnd() {
    var d = drag;
    window.removeEventListener('pointermove', onDragMove);
    window.removeEventListener('pointerup', onDragEnd);
    window.removeEventListener('pointercancel', onDragEnd);
    if (!d) return;
    d.el.classList.remove('dragging');
    // Cleared on the next turn, so the click that follows this release still sees the drag.
    setTimeout(function () {
      if (drag === d) drag = null;
    }, 0);
    if (!d.moved) return;
    var day = CAL.weekDays(shownDay)[d.day];
    var times = CAL.movedSlotTimes(d.row, day, d.top / PX_PER_MIN);
    if (!times) {
      load();
      return;
    }
    api('PATCH', '/api/v1/appointments/' + enc(d.row.id),
      { startsAt: times.startsAt, endsAt: times.endsAt, rescheduleScope: 'single' })
      .then(function () {
        setNote('calMoved', 'ok', { time: CAL.formatHHMM(times.startsAt) });
      }, function (e) {
        setNote(HOST.errorWords(e), 'error');
      })
      .then(function () {
        if (drag === d) drag = null;
        return load(true);
      });
  }

  // ---------- Starting, deleting, consent ----------

  // Opens the consent dialog; answers the updated student (merged into the loaded one) or null.
  function askConsent(student) {
    var ui = window.KAVRO_TUTOR_UI;
    if (!ui || typeof ui.openConsent !== 'function' || !student) return Promise.resolve(null);
    return Promise.resolve(ui.openConsent(student)).then(function (updated) {
      if (!isRecord(updated)) return null;
      Object.assign(student, updated);
      if (isOpen()) draw();
      return student;
    });
  }

  function startRow(row) {
    var student = studentById(row.studentId);
    var gate = needsConsent(student) ? askConsent(student).then(function (s) { return !!s; }) : Promise.resolve(true);
    return gate.then(function (ok) {
      if (!ok) return undefined;
      return HOST.invoke('calendar_start', { appointmentId: row.id }).then(function () {
        setNote('');
      }, function (e) {
        var text = errorText(e);
        var key = 'calErr_' + text;
        setNote(hasKey(key) ? key : function () { return text; }, 'error');
      }).then(reloadAfterAction);
    });
  }

  function deleteRow(row, series) {
    deleteAsk.clear();
    if (editedId === row.id) {
      endEdit();
      fold();
    }
    var path = '/api/v1/appointments/' + enc(row.id) + (series ? '?scope=series' : '');
    return api('DELETE', path).then(function () {
      setNote(series ? 'calCancelledSeries' : 'calCancelled');
    }, function (e) {
      setNote(HOST.errorWords(e), 'error');
    }).then(reloadAfterAction).then(reloadDashboard);
  }

  function reloadAfterAction() {
    return load(true);
  }

  function reloadDashboard() {
    if (typeof HOST.reloadDashboard === 'function') HOST.reloadDashboard();
  }

  // ---------- Opening, closing, navigation ----------

  function open(options) {
    var opts = options || {};
    if (isOpen()) {
      if (opts.addNew) unfold(true);
      return Promise.resolve();
    }
    HOST.beforePanelOpen('calendar');
    shownDay = opts.day instanceof Date && Number.isFinite(opts.day.getTime()) ? opts.day : new Date();
    endEdit();
    jumpOnLoad = true;
    loadedSinceOpen = false;
    var add = $('cal-add');
    if (add) add.open = false;
    setNote('');
    show('calendar-scrim', true);
    HOST.syncModalActiveState();
    draw();
    if (opts.addNew) unfold(true);
    return load();
  }

  function close() {
    HOST.setOverlayShown('calendar-scrim', false);
    clearTimeout(changedTimer);
  }

  function navigate(day) {
    endEdit();
    shownDay = day;
    return load();
  }

  function setView(value) {
    view = value === 'week' ? 'week' : 'day';
    storeView(view);
    endEdit();
    return load();
  }

  // ---------- The lesson form ----------

  function fieldValue(id) {
    var node = $(id);
    return node ? node.value : '';
  }
  function setField(id, value) {
    var node = $(id);
    if (node) node.value = value;
  }

  function editedRow() {
    return editedId === null ? null : rowById(editedId);
  }

  function endEdit() {
    editedId = null;
    editedOvernight = 0;
    cancelAsk.clear();
    newPicked = false;
    subjectTouched = false;
    dateTyped = false;
    recurrence = 'one_shot';
    scope = 'single';
    ['cal-from', 'cal-to', 'cal-student-new', 'cal-date'].forEach(function (id) { setField(id, ''); });
    show('cal-reschedule-row', false);
  }

  function fold() {
    var add = $('cal-add');
    if (add) add.open = false;
  }

  // The next half hour after now, at most 23:00, and an hour from there, at most 23:59.
  function fillTimes() {
    if (fieldValue('cal-from') !== '') return;
    if (fieldValue('cal-date') === '') setField('cal-date', CAL.localDayKey(view === 'week' ? new Date() : shownDay));
    var now = new Date();
    var minutes = now.getHours() * 60 + now.getMinutes();
    var start = Math.min(LAST_START_MIN, Math.ceil((minutes + 1) / 30) * 30);
    setField('cal-from', CAL.hhmmFromMinutes(start));
    setField('cal-to', CAL.hhmmFromMinutes(Math.min(LAST_MIN, start + LESSON_MIN)));
  }

  function unfold(byPanel) {
    var add = $('cal-add');
    if (!add) return;
    fillTimes();
    add.open = true;
    draw();
    if (!byPanel) return;
    requestAnimationFrame(function () {
      if (typeof add.scrollIntoView === 'function') add.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
      var target = fieldValue('cal-student') === NEW_STUDENT ? $('cal-student-new') : $('cal-student');
      if (target) target.focus({ preventScroll: true });
    });
  }

  function onFormToggle() {
    var add = $('cal-add');
    if (!add) return;
    if (add.open) {
      if (fieldValue('cal-from') === '') {
        fillTimes();
        draw();
      }
    } else if (editedId !== null) {
      endEdit();
      draw();
    }
    HOST.scheduleHitRectsSync();
  }

  // A new lesson from a click on the week grid: that day, the snapped minute, an hour long.
  function newAt(day, minute) {
    var start = CAL.snapMinutes(minute - CAL.SNAP_MIN);
    endEdit();
    setField('cal-date', CAL.localDayKey(day));
    setField('cal-from', CAL.hhmmFromMinutes(start));
    setField('cal-to', CAL.hhmmFromMinutes(Math.min(LAST_MIN, start + LESSON_MIN)));
    draw();
    unfold(true);
  }

  function editRow(row) {
    editedId = row.id;
    editedOvernight = CAL.overnightLength(row);
    cancelAsk.clear();
    var start = new Date(Date.parse(row.startsAt));
    setField('cal-date', Number.isFinite(start.getTime()) ? CAL.localDayKey(start) : '');
    recurrence = row.recurrence === 'weekly' ? 'weekly' : 'one_shot';
    scope = 'single';
    setField('cal-from', CAL.formatHHMM(row.startsAt));
    setField('cal-to', CAL.formatHHMM(row.endsAt));
    pickValue = typeof row.studentId === 'string' ? row.studentId : '';
    newPicked = false;
    subjectTouched = false;
    show('cal-reschedule-row', isSeries(row));
    setNote('');
    draw();
    drawSubjects(typeof row.subjectSlug === 'string' ? row.subjectSlug : '');
    unfold(true);
  }

  function drawForm() {
    var labels = {
      'cal-from-lbl': 'calFrom', 'cal-date-lbl': 'calDate', 'cal-to-lbl': 'calTo', 'cal-subject-lbl': 'calSubject',
      'cal-subject-empty': 'calSubjectsEmpty', 'cal-rec-lbl': 'calRecurrence', 'cal-rec-oneshot': 'calRecurrenceOneShot',
      'cal-rec-weekly': 'calRecurrenceWeekly', 'cal-reschedule-lbl': 'calApplyTo', 'cal-scope-single': 'calRescheduleSingle',
      'cal-scope-series': 'calRescheduleSeries', 'cal-rename-student': 'calRenameStudent', 'cal-rename-save': 'calRenameSave',
      'cal-rename-cancel': 'calCancel',
    };
    Object.keys(labels).forEach(function (id) { setText(id, tr(labels[id])); });
    [['cal-student-new', 'calStudentName'], ['cal-rename-input', 'calStudentName']].forEach(function (pair) {
      var input = $(pair[0]);
      if (!input) return;
      input.placeholder = tr(pair[1]);
      input.setAttribute('aria-label', tr(pair[1]));
    });
    var picker = $('cal-student');
    if (picker) picker.setAttribute('aria-label', tr('chStudent'));
    markOn('cal-rec-seg', 'data-rec', recurrence);
    markOn('cal-reschedule-seg', 'data-scope', scope);
    if (editedId === null && !dateTyped) {
      if (view !== 'week') setField('cal-date', CAL.localDayKey(shownDay));
      else if (fieldValue('cal-date') === '') setField('cal-date', CAL.localDayKey(new Date()));
    }
    var editing = editedId !== null;
    var loaded = editedRow();
    setText('cal-submit', tr(editing ? 'calSave' : 'calAdd'));
    setText('cal-add-label', loaded ? tr('calEditLesson', { name: rowName(loaded) }) : tr('calNewLesson'));
    var add = $('cal-add');
    if (add) add.classList.toggle('editing', editing);
    if (ICONS) {
      var ic = $('cal-add-ic');
      if (ic && !ic.firstChild) ic.innerHTML = ICONS.icon('plus', { size: 14 });
    }
    setText('cal-cancel', tr('calKeepAsIs'));
    show('cal-cancel', editing);
    var cancelLesson = $('cal-cancel-lesson');
    if (cancelLesson) {
      cancelLesson.classList.toggle('hidden', !loaded);
      var armed = cancelAsk.armed() !== null;
      cancelLesson.classList.toggle('armed', armed);
      cancelLesson.textContent = tr(armed ? 'calCancelLessonSure' : 'calCancelLesson');
    }
    drawStudentPicker();
    drawTools();
    var picked = studentById(pickValue);
    drawSubjects(loaded ? loaded.subjectSlug : picked ? picked.subjectSlug : '');
  }

  function markOn(groupId, attr, value) {
    var group = $(groupId);
    if (!group) return;
    Array.prototype.forEach.call(group.querySelectorAll('button[' + attr + ']'), function (btn) {
      var on = btn.getAttribute(attr) === value;
      btn.classList.toggle('on', on);
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
  }

  function drawStudentPicker() {
    var sel = $('cal-student');
    if (!sel) return;
    var values = [];
    sel.textContent = '';
    students.forEach(function (s) {
      var option = el('option', '', textOf(s.name));
      option.value = String(s.id);
      values.push(option.value);
      sel.appendChild(option);
    });
    var fresh = el('option', '', tr('calNewStudent'));
    fresh.value = NEW_STUDENT;
    sel.appendChild(fresh);
    var keep = pickValue !== '' && (values.indexOf(pickValue) >= 0 || (pickValue === NEW_STUDENT && newPicked));
    pickValue = keep ? pickValue : values.length ? values[0] : NEW_STUDENT;
    sel.value = pickValue;
    show('cal-student-new', pickValue === NEW_STUDENT);
  }

  function drawTools() {
    var student = pickValue !== NEW_STUDENT ? studentById(pickValue) : null;
    if (renameId !== null && renameId !== pickValue) renameId = null;
    show('cal-student-tools', !!student && !recording && renameId === null);
    show('cal-rename', !!student && renameId !== null);
    setText('cal-erase-student', tr(student && eraseAsk.armed() === pickValue ? 'eraseStudentConfirm' : 'eraseStudent'));
  }

  function drawSubjects(preferred) {
    var sel = $('cal-subject');
    if (!sel) return;
    var current = sel.value;
    // A subject the tutor chose by hand stays while the form is redrawn.
    var want = subjectTouched && current !== '' ? current : typeof preferred === 'string' && preferred !== '' ? preferred : '';
    var choice = CAL.subjectChoices(subjects, tutorSlugs, want);
    var collator = new Intl.Collator(locale());
    var list = choice.list.slice().sort(function (a, b) { return collator.compare(subjectLabel(a), subjectLabel(b)); });
    sel.textContent = '';
    if (!choice.locked) {
      var any = el('option', '', tr('calSubjectAny'));
      any.value = '';
      sel.appendChild(any);
    }
    list.forEach(function (s) {
      var option = el('option', '', subjectLabel(s));
      option.value = String(s.slug);
      sel.appendChild(option);
    });
    var hide = !!choice.locked || !list.length;
    show('cal-subject', !hide);
    show('cal-subject-lbl', !hide);
    show('cal-subject-empty', !list.length);
    var has = list.some(function (s) { return s.slug === want; });
    sel.value = choice.locked ? choice.locked : has ? want : '';
  }

  function onStudentChange() {
    pickValue = fieldValue('cal-student');
    newPicked = pickValue === NEW_STUDENT;
    eraseAsk.clear();
    subjectTouched = false;
    drawTools();
    show('cal-student-new', newPicked);
    var student = studentById(pickValue);
    drawSubjects(student && !newPicked ? student.subjectSlug : '');
    HOST.scheduleHitRectsSync();
  }

  function parseDay(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || '');
    if (!m) return null;
    var day = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    return day.getDate() === Number(m[3]) ? day : null;
  }

  function overlapNote(saved) {
    if (!isRecord(saved) || !Array.isArray(saved.overlapsWith) || !saved.overlapsWith.length) return false;
    var peers = CAL.overlapPeers(saved, rows);
    var list = peers.length ? peers.map(function (p) { return rowName(p) + ' ' + timeRange(p); }).join(', ') : '…';
    setNote('calOverlapWarn', 'warn', { list: list });
    return true;
  }

  function onSubmit(e) {
    e.preventDefault();
    // A double press or a second Enter must not create the lesson (and a new student) twice.
    if (saving) return;
    var day = parseDay(fieldValue('cal-date')) || shownDay;
    var times = CAL.buildSlotTimes(day, fieldValue('cal-from'), fieldValue('cal-to'), editedOvernight);
    if (times.error) {
      setNote('calErr_' + times.error, 'error');
      return;
    }
    var subject = fieldValue('cal-subject').trim() || null;
    var isNew = fieldValue('cal-student') === NEW_STUDENT;
    var name = fieldValue('cal-student-new').trim();
    if (isNew && name === '') {
      setNote('calNeedStudent', 'error');
      return;
    }
    var editing = editedId;
    var scoped = editing !== null && !$('cal-reschedule-row').classList.contains('hidden');
    var created = null;
    saving = true;
    var studentId = isNew
      ? api('POST', '/api/v1/students', subject ? { name: name, subjectSlug: subject } : { name: name }).then(function (s) {
        if (!isRecord(s)) throw HOST.keyedError('calErr_network');
        created = s;
        setField('cal-student-new', '');
        // From here on the picker holds the new student, so a retry saves for that one.
        students.push(s);
        pickValue = String(s.id);
        newPicked = false;
        return s.id;
      })
      : Promise.resolve(fieldValue('cal-student'));
    studentId.then(function (id) {
      var body = { studentId: id, startsAt: times.startsAt, endsAt: times.endsAt, subjectSlug: subject, recurrence: recurrence };
      if (scoped) body.rescheduleScope = scope;
      return editing !== null
        ? api('PATCH', '/api/v1/appointments/' + enc(editing), body)
        : api('POST', '/api/v1/appointments', body);
    }).then(function (saved) {
      endEdit();
      fold();
      return load().then(function () {
        if (!overlapNote(saved)) setNote('');
        reloadDashboard();
        if (created) askConsent(created);
      });
    }, function (err) {
      setNote(HOST.errorWords(err), 'error');
      return reloadAfterAction();
    }).then(function () {
      saving = false;
    });
  }

  function onCancelLesson() {
    var row = editedRow();
    if (!row) return;
    if (cancelAsk.armed() === null) {
      cancelAsk.arm(true);
      return;
    }
    cancelAsk.clear();
    var series = !$('cal-reschedule-row').classList.contains('hidden') && scope === 'series';
    deleteRow(row, series);
  }

  // ---------- Student tools ----------

  function pickedStudent() {
    return pickValue !== NEW_STUDENT ? studentById(pickValue) : null;
  }

  function startRename() {
    var student = pickedStudent();
    if (!student) return;
    renameId = pickValue;
    var input = $('cal-rename-input');
    if (input) input.value = textOf(student.name);
    drawTools();
    if (input) {
      input.focus();
      input.select();
    }
    HOST.scheduleHitRectsSync();
  }

  function endRename() {
    renameId = null;
    drawTools();
    HOST.scheduleHitRectsSync();
  }

  function saveRename() {
    var student = pickedStudent();
    if (!student || renameId === null || renaming) return;
    var name = fieldValue('cal-rename-input').trim();
    if (name === '') {
      setNote('calNeedStudent', 'error');
      return;
    }
    if (name === student.name) {
      endRename();
      return;
    }
    renaming = true;
    api('PATCH', '/api/v1/students/' + enc(student.id), { name: name }).then(function () {
      renameId = null;
      setNote('calRenamed', 'ok', { name: name });
    }, function (e) {
      setNote(HOST.errorWords(e), 'error');
    }).then(function () {
      renaming = false;
      return reloadAfterAction();
    }).then(reloadDashboard);
  }

  // The erase's failure as the panel's other failures read: a message by the server's code or status.
  function eraseErrorText(e) {
    if (e && Number.isFinite(e.status)) return HOST.apiErrorText({ status: e.status, body: { detail: e.detail } });
    var raw = errorText(e);
    if (raw === 'no_server') return '';
    return hasKey('calErr_' + raw) ? tr('calErr_' + raw) : tr('calErr_network');
  }

  function onErase() {
    var student = pickedStudent();
    var ui = window.KAVRO_TUTOR_UI;
    if (!student || !ui || typeof ui.eraseStudent !== 'function') return;
    if (eraseAsk.armed() !== pickValue) {
      eraseAsk.arm(pickValue);
      return;
    }
    eraseAsk.clear();
    drawTools();
    Promise.resolve(ui.eraseStudent(student)).then(function (act) {
      endEdit();
      var id = isRecord(act) && act.id !== undefined && act.id !== null ? String(act.id) : '';
      setNote('eraseStudentDone', 'ok', { name: textOf(student.name), act: id.slice(0, 8) });
    }, function (e) {
      setNote(function () { return eraseErrorText(e); }, 'error');
    }).then(reloadAfterAction);
  }

  // ---------- Wiring ----------

  function on(id, type, handler) {
    var node = $(id);
    if (node) node.addEventListener(type, handler);
  }

  on('calendar-btn', 'click', function () { open({}); });
  on('cal-done-btn', 'click', close);
  on('cal-prev', 'click', function () { navigate(CAL.addDays(shownDay, view === 'week' ? -7 : -1)); });
  on('cal-next', 'click', function () { navigate(CAL.addDays(shownDay, view === 'week' ? 7 : 1)); });
  on('cal-today', 'click', function () { navigate(new Date()); });
  on('cal-view-seg', 'click', function (e) {
    var btn = e.target.closest('button[data-view]');
    if (btn) setView(btn.getAttribute('data-view'));
  });
  on('cal-add', 'toggle', onFormToggle);
  on('cal-form', 'submit', onSubmit);
  on('cal-student', 'change', onStudentChange);
  on('cal-subject', 'change', function () { subjectTouched = true; });
  on('cal-date', 'input', function () { dateTyped = true; });
  on('cal-date', 'change', function () { dateTyped = true; });
  on('cal-from', 'change', function () {
    var end = CAL.followEndTime(fieldValue('cal-from'), fieldValue('cal-to'), LESSON_MIN);
    if (end !== null) setField('cal-to', end);
  });
  on('cal-rec-seg', 'click', function (e) {
    var btn = e.target.closest('button');
    if (!btn) return;
    recurrence = btn.getAttribute('data-rec') || 'one_shot';
    markOn('cal-rec-seg', 'data-rec', recurrence);
  });
  on('cal-reschedule-seg', 'click', function (e) {
    var btn = e.target.closest('button');
    if (!btn) return;
    scope = btn.getAttribute('data-scope') || 'single';
    markOn('cal-reschedule-seg', 'data-scope', scope);
  });
  on('cal-cancel', 'click', function () {
    endEdit();
    fold();
    draw();
  });
  on('cal-cancel-lesson', 'click', onCancelLesson);
  on('cal-rename-student', 'click', startRename);
  on('cal-rename-save', 'click', saveRename);
  on('cal-rename-cancel', 'click', endRename);
  on('cal-rename-input', 'keydown', function (e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveRename();
    } else if (e.key === 'Escape') {
      // Only the rename ends: the panel stays open.
      e.preventDefault();
      e.stopPropagation();
      endRename();
    }
  });
  on('cal-erase-student', 'click', onErase);

  HOST.listen('session:telemetry', function (payload) {
    var active = isRecord(payload) && payload.active === true;
    if (active === recording) return;
    recording = active;
    if (isOpen()) load();
  });
  HOST.listen('calendar:changed', function () {
    if (!isOpen()) return;
    clearTimeout(changedTimer);
    changedTimer = setTimeout(load, CHANGED_WAIT_MS);
  });
  HOST.onLanguageChange(function () {
    if (isOpen()) draw();
  });

  window.KAVRO_CALENDAR_UI = Object.freeze({
    reload: function () { return load(); },
    openAdd: function () { return open({ addNew: true }); },
    openEdit: function (row) {
      if (!isRecord(row)) return Promise.resolve();
      var start = new Date(Date.parse(row.startsAt));
      var day = Number.isFinite(start.getTime()) ? start : new Date();
      var loading;
      if (isOpen()) {
        endEdit();
        shownDay = day;
        loading = load();
      } else {
        loading = open({ day: day });
      }
      return loading.then(function () { editRow(rowById(row.id) || row); });
    },
  });
})();
