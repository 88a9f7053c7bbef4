// @ts-check
/* The dashboard under the capture panel: today's lessons and the students on the left, and on the
   right the pane with the picked lesson's report or brief, its study plan and generations, or the
   picked student's card. Every list comes from the server through the host's relay; text from the
   server goes in as text, or as rich text through the mathematics view. Publishes
   window.KAVRO_DASHBOARD_UI. */
(function () {
  'use strict';

  var HOST = window.KAVRO_HOST;
  if (!HOST) return;

  var $ = HOST.byId;
  var el = HOST.el;
  var tr = HOST.tr;
  var setText = HOST.setText;
  var isRecord = HOST.isRecord;
  var errorText = HOST.errorText;
  var dashApi = HOST.dashApi;
  var scheduleHitRectsSync = HOST.scheduleHitRectsSync;
  var showBanner = HOST.showBanner;
  var showToast = HOST.showToast;

  // ---------- Data ----------

  var dashSlots = [];
  var dashboardStudents = [];
  var dashLoadedDayKey = '';
  var dashLoadRound = 0;
  // The last students request failed: the list shown is the last one loaded, and says so.
  var dashStudentsFailed = false;
  var demoShown = false;

  var accountKey = HOST.accountKey;
  var pageStorage = HOST.pageStorage;

  function markDemoDone() {
    var demo = window.KAVRO_DEMO_STATE;
    if (!demo || typeof demo.markDone !== 'function') return;
    try {
      demo.markDone(pageStorage(), accountKey());
    } catch (e) {
      // Storage may be unavailable; the test student then simply shows again.
    }
  }

  function demoVisibleNow() {
    var demo = window.KAVRO_DEMO_STATE;
    if (!demo || typeof demo.demoVisible !== 'function' || typeof demo.readDone !== 'function') return false;
    try {
      return demo.demoVisible({ demoDone: demo.readDone(pageStorage(), accountKey()), lessonsCount: 0 }) === true;
    } catch (e) {
      return false;
    }
  }

  function studentById(id) {
    for (var i = 0; i < dashboardStudents.length; i++) {
      var s = dashboardStudents[i];
      if (s && s.id === id) return s;
    }
    return null;
  }

  // ---------- Painting ----------

  var selectedSlotId = null;
  var selectedStudentId = null;
  var dashContextGen = 0;

  function demoModule() {
    var demo = window.KAVRO_DEMO_STATE;
    return demo && typeof demo.demoSlot === 'function' ? demo : null;
  }
  function shownDemoSlot() {
    var demo = demoModule();
    return demoShown && demo ? demo.demoSlot(new Date(), tr) : null;
  }

  function dashButton(className, text, onPress) {
    var b = el('button', className, text);
    b.type = 'button';
    b.addEventListener('click', onPress);
    return b;
  }

  // The lesson the pane shows when the pick names nothing of the list: a recording lesson, else the
  // earliest scheduled or missed one by its start text, else the first.
  function choosePick(slots, now) {
    var cal = window.KAVRO_CALENDAR_STATE;
    var status = function (s) { return cal ? cal.effectiveStatus(s, now) : s.status; };
    for (var i = 0; i < slots.length; i++) if (status(slots[i]) === 'recording') return slots[i].id;
    /** @type {{id: string, start: string} | null} */
    var best = null;
    slots.forEach(function (s) {
      var st = status(s);
      if (st !== 'scheduled' && st !== 'missed') return;
      var start = typeof s.startsAt === 'string' ? s.startsAt : '';
      if (best === null || start < best.start) best = { id: s.id, start: start };
    });
    return best ? best.id : slots[0].id;
  }

  function slotById(id) {
    for (var i = 0; i < dashSlots.length; i++) if (dashSlots[i] && dashSlots[i].id === id) return dashSlots[i];
    return null;
  }

  function needsConsentFor(studentId) {
    var student = studentId ? studentById(studentId) : null;
    if (!student) return false;
    var state = window.KAVRO_TUTOR_STATE;
    return state && typeof state.needsConsent === 'function' ? state.needsConsent(student) : student.consentActive !== true;
  }

  function slotTimeText(slot) {
    var cal = window.KAVRO_CALENDAR_STATE;
    if (!cal) return '';
    return cal.formatHHMM(slot.startsAt) + '–' + cal.formatHHMM(slot.endsAt);
  }
  function isSeries(slot) {
    return slot.recurrence === 'weekly' || (typeof slot.seriesId === 'string' && slot.seriesId !== '');
  }
  function statusChipNode(slot, now) {
    var cal = window.KAVRO_CALENDAR_STATE;
    var word = cal ? cal.statusChip(slot, now) : 'soon';
    return el('span', 'cal-chip ' + word, tr('calStatus' + word.charAt(0).toUpperCase() + word.slice(1)));
  }
  // Server text as the pages show it (a blank text or a value of another kind is none); ids and paths
  // go into requests as they are.
  var textOf = window.KAVRO_I18N.textOf;
  function str(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function slotCard(slot, now) {
    var picked = slot.id === selectedSlotId && selectedStudentId === null;
    // The card's own button holds the time and the name; the consent badge stands beside it, so no
    // button sits inside another.
    var card = el('div', 'dash-slot-card' + (picked ? ' on' : ''));
    var main = el('button', 'dash-slot-main');
    main.type = 'button';
    main.setAttribute('aria-pressed', picked ? 'true' : 'false');
    var top = el('span', 'dash-slot-top');
    top.appendChild(el('span', 'dash-slot-time', slotTimeText(slot)));
    if (isSeries(slot)) {
      var rec = el('span', 'dash-slot-rec');
      rec.innerHTML = HOST.icon('repeat', { size: 11 });
      rec.title = tr('calRecurrenceWeekly');
      top.appendChild(rec);
    }
    top.appendChild(statusChipNode(slot, now));
    main.appendChild(top);
    var name = el('span', 'dash-slot-name', textOf(slot.studentName));
    name.title = textOf(slot.studentName);
    main.appendChild(name);
    card.appendChild(main);
    if (needsConsentFor(slot.studentId)) {
      var badge = dashButton('cal-consent-badge dash-consent-badge', tr('consentMissingBadge'), function (e) {
        e.stopPropagation();
        HOST.consentBeforeStart(slot.studentId).then(function (ok) {
          if (ok) renderDashSlots();
        }, function () {});
      });
      badge.title = tr('consentMissingTitle');
      card.appendChild(badge);
    }
    var pickIt = function () {
      if (slot.id === selectedSlotId && selectedStudentId === null) return;
      selectedSlotId = slot.id;
      selectedStudentId = null;
      renderDashSlots();
    };
    card.addEventListener('click', pickIt);
    return card;
  }

  function demoCard(slot) {
    var picked = selectedSlotId === slot.id && selectedStudentId === null;
    var card = el('button', 'dash-slot-card demo' + (picked ? ' on' : ''));
    card.type = 'button';
    card.id = 'dash-demo-card';
    var top = el('span', 'dash-slot-top');
    top.appendChild(el('span', 'dash-demo-badge', tr('demoBadge')));
    card.appendChild(top);
    card.appendChild(el('span', 'dash-slot-name', textOf(slot.studentName)));
    card.addEventListener('click', function () { selectDemo(); });
    return card;
  }

  function renderDashStudents() {
    setText('dash-students-title', tr('stuListTitle'));
    var list = $('dash-students-list');
    if (!list) return;
    list.textContent = '';
    if (selectedStudentId !== null && !studentById(selectedStudentId)) selectedStudentId = null;
    var order = window.KAVRO_STUDENT_STATE;
    var students = order ? order.sortStudents(dashboardStudents) : dashboardStudents.slice();
    students = students.filter(function (s) { return isRecord(s) && s.id !== undefined && s.id !== null; });
    if (dashStudentsFailed && HOST.isSignedIn()) list.appendChild(el('div', 'cal-note error dash-students-err', tr('stuListLoadFailed')));
    if (students.length === 0) {
      if (HOST.isSignedIn() && !dashStudentsFailed) list.appendChild(el('div', 'cal-empty', tr('stuListEmpty')));
      return;
    }
    students.forEach(function (s) {
      var item = dashButton('dash-student-item' + (s.id === selectedStudentId ? ' on' : ''), undefined, function () {
        if (s.id === selectedStudentId) return;
        selectedStudentId = s.id;
        renderDashSlots();
      });
      // A student without a name still needs a button that says something: the dash, as the
      // calendar's radar shows a nameless lesson.
      var name = el('span', 'nm', textOf(s.name) || '—');
      name.title = textOf(s.name);
      item.appendChild(name);
      list.appendChild(item);
    });
  }

  // What the context pane shows, so that a reload which changes none of it leaves the pane as it is
  // (with a request the tutor is composing in it, the rows unfolded, the place scrolled to): the
  // pick, the picked lesson's data and its status now, the picked student's row, the sign-in.
  function paneShows() {
    var cal = window.KAVRO_CALENDAR_STATE;
    var slot = selectedSlotId === null ? null : slotById(selectedSlotId) || null;
    return JSON.stringify([HOST.isSignedIn(), selectedStudentId, selectedSlotId, slot,
      slot && cal ? cal.effectiveStatus(slot, Date.now()) : null,
      selectedStudentId === null ? null : studentById(selectedStudentId) || null, demoShown]);
  }

  // Paints the lesson list and the students, then the pane unless `paneBefore` (an earlier
  // paneShows()) says it still shows the same. `relabel`: the repaint is for another interface
  // language (the pane keeps what the tutor has under way in it).
  function renderDashSlots(paneBefore, relabel) {
    var list = $('dash-slots-list');
    var now = Date.now();
    var demo = shownDemoSlot();
    if (dashSlots.length > 0) {
      if (!slotById(selectedSlotId) && !(demo && selectedSlotId === demo.id)) selectedSlotId = choosePick(dashSlots, now);
    } else if (!(demo && selectedSlotId === demo.id)) {
      selectedSlotId = null;
    }
    if (list) {
      list.textContent = '';
      if (dashSlots.length === 0 && HOST.isSignedIn()) list.appendChild(el('div', 'cal-empty', tr('dashNoSlots')));
      dashSlots.forEach(function (slot) {
        if (isRecord(slot)) list.appendChild(slotCard(slot, now));
      });
      if (demo) list.appendChild(demoCard(demo));
    }
    renderDashStudents();
    if (paneBefore === undefined || paneShows() !== paneBefore) renderDashRight(relabel === true);
    scheduleHitRectsSync();
  }

  function selectDemo() {
    var demo = shownDemoSlot();
    if (!demo) return false;
    selectedSlotId = demo.id;
    selectedStudentId = null;
    renderDashSlots();
    return true;
  }

  // Every paint of the pane raises the counter; an answer that arrives after the counter moved on is
  // for a pick the tutor has left and writes nothing. A paint in another language (`relabel`) leaves
  // the blocks the tutor types into where they are: the student card keeps its own.
  function renderDashRight(relabel) {
    var pane = $('dash-context-pane');
    if (!pane) return;
    var gen = ++dashContextGen;
    var isStale = function () { return gen !== dashContextGen; };
    var studentUi = window.KAVRO_STUDENT_UI;
    if (selectedStudentId !== null && studentUi && typeof studentUi.render === 'function') {
      var column = pane.closest('.dash-right');
      if (!relabel) {
        if (column) column.scrollTop = 0;
        pane.textContent = '';
      }
      studentUi.render(pane, selectedStudentId, isStale, relabel === true);
      return;
    }
    var demo = shownDemoSlot();
    var slot = selectedSlotId === null ? null : demo && selectedSlotId === demo.id ? demo : slotById(selectedSlotId);
    renderDashContext(pane, slot, isStale, relabel === true);
  }

  // The study plan and generation blocks under the lesson the pane shows, and the student and lesson
  // they are for. The pane's repaint in another language keeps them in place and has them relabel
  // themselves: what the tutor types there keeps its text, focus and caret, and an open request its
  // tags and files.
  var paneBlocks = { forWhom: '', nodes: /** @type {Element[]} */ ([]) };

  function relabelBlock(node) {
    [window.KAVRO_STUDY_PLAN_UI, window.KAVRO_GENERATIONS_UI].forEach(function (ui) {
      if (ui && typeof ui.relabel === 'function') ui.relabel(node);
    });
  }

  function blocksStillShown(pane, forWhom) {
    var nodes = paneBlocks.nodes;
    var shown = forWhom !== '' && paneBlocks.forWhom === forWhom && nodes.length > 0 &&
      nodes.every(function (node) { return node.parentNode === pane; });
    return shown ? nodes : [];
  }

  // Empties the pane but for `kept`.
  function clearPaneBut(pane, kept) {
    Array.prototype.slice.call(pane.childNodes).forEach(function (node) {
      if (kept.indexOf(node) < 0) pane.removeChild(node);
    });
  }

  // What a repaint put after the kept blocks goes above them, where the lesson's header and report
  // belong; the column scrolls so that the blocks stay where they were on screen (`top`).
  function liftAboveKept(pane, kept, top) {
    var first = kept[0];
    var last = kept[kept.length - 1];
    while (last.nextSibling) pane.insertBefore(last.nextSibling, first);
    var column = pane.closest('.dash-right');
    if (column) column.scrollTop += first.getBoundingClientRect().top - top;
    scheduleHitRectsSync();
  }

  function renderWarmEmpty(pane) {
    var box = el('div', 'dash-warm-empty');
    var signedIn = HOST.isSignedIn();
    box.appendChild(el('h3', 'dash-warm-title', tr(signedIn ? 'dashNoSlots' : 'dashSignInTitle')));
    box.appendChild(el('p', 'dash-warm-body', tr(signedIn ? 'calRadarEmpty' : 'dashSignInBody')));
    box.appendChild(dashButton('s-action-btn dash-warm-cta', tr(signedIn ? 'calNewLesson' : 'btnSignIn'), function () {
      if (!signedIn) {
        HOST.openAuth();
        return;
      }
      var ui = window.KAVRO_CALENDAR_UI;
      if (ui && typeof ui.openAdd === 'function') ui.openAdd();
      else HOST.pressIfPresent('calendar-btn');
    }));
    pane.appendChild(box);
  }

  function renderDashContext(pane, slot, isStale, relabel) {
    var cal = window.KAVRO_CALENDAR_STATE;
    var now = Date.now();
    var status = slot && cal ? cal.effectiveStatus(slot, now) : slot && slot.status;
    var finished = !!slot && (status === 'done' || (!!slot.lessonId && status !== 'recording'));
    var blocksLessonId = finished && slot.lessonId ? slot.lessonId : null;
    var forWhom = slot && slot.demo !== true && slot.studentId ? JSON.stringify([slot.studentId, blocksLessonId]) : '';
    var kept = relabel ? blocksStillShown(pane, forWhom) : [];
    var keptTop = kept.length > 0 ? kept[0].getBoundingClientRect().top : 0;
    clearPaneBut(pane, kept);
    kept.forEach(relabelBlock);
    if (!slot) {
      renderWarmEmpty(pane);
      return;
    }
    var isDemo = slot.demo === true;
    var header = el('div', 'dash-pane-header');
    var meta = el('div', 'dash-student-meta');
    var nameRow = el('div', 'dash-name-row');
    nameRow.appendChild(el('h3', 'dash-student-name', textOf(slot.studentName)));
    var actions = buildSlotActions(slot, now);
    if (actions) nameRow.appendChild(actions);
    meta.appendChild(nameRow);
    meta.appendChild(el('div', 'dash-lesson-time', slotTimeText(slot)));
    if (!isDemo && slot.studentId && studentById(slot.studentId)) {
      meta.appendChild(dashButton('dash-student-link', tr('stuOpenCard'), function () {
        selectedStudentId = slot.studentId;
        renderDashSlots();
      }));
    }
    header.appendChild(meta);
    header.appendChild(statusChipNode(slot, now));
    pane.appendChild(header);

    if (isDemo) {
      renderDemoReport(pane);
      return;
    }
    // The report of a finished lesson or the brief for a coming one; the blocks below wait for it and
    // then check that the pane is still this lesson's.
    var shown = finished ? renderReportInPane(pane, slot, isStale, relabel) : renderBriefInPane(pane, slot, isStale);
    if (kept.length > 0) liftAboveKept(pane, kept, keptTop);
    shown.then(function () {
      if (isStale() || !slot.studentId) return;
      if (kept.length > 0) {
        liftAboveKept(pane, kept, keptTop);
        return;
      }
      var before = pane.children.length;
      var plan = window.KAVRO_STUDY_PLAN_UI;
      if (plan && typeof plan.render === 'function') plan.render(pane, slot.studentId);
      var gens = window.KAVRO_GENERATIONS_UI;
      if (gens && typeof gens.renderForStudent === 'function') {
        gens.renderForStudent(pane, slot.studentId, { lessonId: blocksLessonId });
      }
      paneBlocks = { forWhom: forWhom, nodes: Array.prototype.slice.call(pane.children, before) };
    });
  }

  // ---------- Lesson report and brief ----------

  // Rich text (text with mathematics) through the mathematics view; without it, as plain text.
  var PLAIN_LATEX = Object.freeze({
    setRichText: function (node, text) { node.textContent = textOf(text); },
    renderConspect: function (node, latex) { node.textContent = textOf(latex); },
  });
  function latexView() {
    var view = window.KAVRO_LATEX;
    return view && typeof view.setRichText === 'function' ? view : PLAIN_LATEX;
  }
  function richEl(tag, className, text) {
    var node = el(tag, className);
    latexView().setRichText(node, textOf(text));
    return node;
  }

  // Day and abbreviated month in the page's language; a text that is no date shows its first 10
  // characters.
  function formatShortDate(iso) {
    var text = textOf(iso);
    var rules = window.KAVRO_STUDENT_STATE;
    var date = rules ? rules.shortDate(text, HOST.lang()) : '';
    return date !== '' ? date : text.slice(0, 10);
  }

  function dashSection(title, child) {
    var node = el('section', 'rep-section');
    node.appendChild(el('h3', '', title));
    if (child) node.appendChild(child);
    return node;
  }
  function dashNotify(text, kind) {
    if (kind === 'error') showBanner(text, 8000);
    else showToast(text, 3500);
  }

  // What the shared report sections are given by the dashboard's views.
  function dashSectionCtx(rerender, readOnly) {
    var sections = window.KAVRO_REPORT_SECTIONS;
    return {
      tr: tr,
      lang: HOST.lang,
      Latex: latexView(),
      R: window.KAVRO_REPORTS_STATE,
      section: dashSection,
      api: dashApi,
      copyText: sections ? sections.copyText : function () { return Promise.reject(new Error(tr('apiErr_generic'))); },
      notify: dashNotify,
      rerender: rerender,
      icon: HOST.icon,
      readOnly: readOnly === true,
    };
  }

  function loadingNote(container) {
    var note = el('div', 'cal-empty', tr('repLoading'));
    container.appendChild(note);
    scheduleHitRectsSync();
    return note;
  }
  function turnIntoError(note, e, fallbackKey) {
    var text = errorText(e);
    note.className = 's-note cal-note error';
    note.textContent = text !== '' ? text : tr(fallbackKey);
    scheduleHitRectsSync();
  }

  function fetchReport(lessonId) {
    return dashApi('GET', '/api/v1/sessions/' + encodeURIComponent(str(lessonId)) + '/report');
  }

  // What each container of renderLessonReport shows: its lesson and the reply it was painted from
  // (none while the request runs or after it failed). Only the newest request of a container writes.
  /** @type {WeakMap<Element, {lessonId: string, replied: boolean, detail: unknown}>} */
  var containerReports = new WeakMap();

  function paintContainerReport(container, shown) {
    container.textContent = '';
    renderConspectInDash(container, shown.lessonId, shown.detail, function () { renderLessonReport(container, shown.lessonId); });
  }

  // The report of a lesson into any container (a lesson row of the student card); a repaint asks again.
  function renderLessonReport(container, lessonId) {
    if (!container) return Promise.resolve();
    var shown = { lessonId: lessonId, replied: false, detail: null };
    containerReports.set(container, shown);
    container.textContent = '';
    var note = loadingNote(container);
    return fetchReport(lessonId).then(function (detail) {
      if (containerReports.get(container) !== shown) return;
      shown.replied = true;
      shown.detail = detail;
      paintContainerReport(container, shown);
    }, function (e) {
      if (containerReports.get(container) === shown) turnIntoError(note, e, 'repFailedGeneric');
    });
  }

  // The report of a container painted again in the interface language of the moment, from the reply
  // it was painted from: a notes edit under way in it is handed over in the same step, so it keeps
  // its text, focus and caret. A report still on its way, or one that failed, is asked for again.
  function relabelLessonReport(container) {
    var shown = container ? containerReports.get(container) : undefined;
    if (!shown) return Promise.resolve();
    if (!shown.replied) return renderLessonReport(container, shown.lessonId);
    paintContainerReport(container, shown);
    return Promise.resolve();
  }

  // The pane's report that the server had not built yet: {note, lessonId, isStale, rerender}. A
  // dashboard reload leaves a pane that shows the same as it is (a request may be being typed in it),
  // so it asks for this report again and, once built, puts it in the note's place.
  var waitingReport = null;

  // The pane's report as containerReports keeps a container's: its lesson and the reply it was last
  // painted from.
  var paneReport = { lessonId: '', replied: false, detail: /** @type {unknown} */ (null) };

  // The pane's report of a finished lesson, by its lesson id or else by the appointment's own id. The
  // repaint in another language (`relabel`) paints it from the reply it has at once, so that a notes
  // edit under way in it keeps its text, focus and caret; without one it asks, as every paint does.
  function renderReportInPane(pane, slot, isStale, relabel) {
    var lessonId = slot.lessonId ? slot.lessonId : slot.id;
    var rerender = function () {
      if (!isStale()) renderDashRight();
    };
    var paint = function (detail) {
      paneReport = { lessonId: str(lessonId), replied: true, detail: detail };
      var waiting = renderConspectInDash(pane, lessonId, detail, rerender);
      if (waiting) waitingReport = { note: waiting, lessonId: lessonId, isStale: isStale, rerender: rerender };
    };
    if (relabel && paneReport.replied && paneReport.lessonId === str(lessonId)) {
      paint(paneReport.detail);
      return Promise.resolve();
    }
    paneReport = { lessonId: '', replied: false, detail: null };
    var note = loadingNote(pane);
    return fetchReport(lessonId).then(function (detail) {
      if (isStale()) return;
      note.remove();
      paint(detail);
    }, function (e) {
      if (!isStale()) turnIntoError(note, e, 'repFailedGeneric');
    });
  }

  // The report the pane still waits for, asked again; the blocks below it stay as they are.
  function refreshWaitingReport() {
    var w = waitingReport;
    var current = function () { return !w.isStale() && w.note.isConnected; };
    if (!w || !current()) {
      waitingReport = null;
      return Promise.resolve();
    }
    return fetchReport(w.lessonId).then(function (detail) {
      if (!current() || !isRecord(detail) || !isRecord(detail.report)) return;
      var shown = document.createDocumentFragment();
      renderConspectInDash(shown, w.lessonId, detail, w.rerender);
      if (paneReport.lessonId === str(w.lessonId)) paneReport.detail = detail;
      w.note.replaceWith(shown);
      if (waitingReport === w) waitingReport = null;
      scheduleHitRectsSync();
    }, function () {
      // The note stays; the next reload asks again.
    });
  }

  function renderDemoReport(pane) {
    var demo = demoModule();
    if (!demo || typeof demo.demoReport !== 'function') return;
    renderConspectInDash(pane, demo.DEMO_ID, { report: demo.demoReport(tr) }, function () { renderDashRight(); }, { demo: true });
  }

  // The brief's labelled lists and the tutor's note, as the report's next-lesson context shows them.
  var NO_SECTIONS = Object.freeze({
    briefLines: function () { return []; },
    tutorNote: function () { return ''; },
    labelledList: function () { return null; },
    tutorNoteBlock: function () {},
  });
  function briefParts() {
    return window.KAVRO_REPORT_SECTIONS || NO_SECTIONS;
  }
  function briefLines(value) {
    return briefParts().briefLines(value);
  }
  function tutorNote(pre) {
    return briefParts().tutorNote(pre);
  }
  function labelledList(box, labelText, lines) {
    return briefParts().labelledList(box, labelText, lines, { Latex: latexView() });
  }
  function tutorNoteBlock(box, pre) {
    briefParts().tutorNoteBlock(box, pre, { Latex: latexView() });
  }

  function downloadPdf(lessonId, variant, b) {
    return HOST.runDownload(b, function () {
      showToast(tr('dashPdfSaving'));
      return HOST.invoke('download_conspect_pdf', { lessonId: lessonId, variant: variant }).then(function (path) {
        showToast(tr('dashPdfSaved') + ' (' + str(path) + ')', 3500);
      }, function () {
        showBanner(tr('dashPdfErr'), 8000);
      });
    });
  }

  // The report view of a lesson: action bar (or the test student's note), notes, then the sections
  // that have content. Answers the note that stands in the report's place while it is not built.
  /** @returns {HTMLElement | null} */
  function renderConspectInDash(pane, lessonId, detail, rerender, opts) {
    var demo = !!(opts && opts.demo);
    var report = isRecord(detail) && isRecord(detail.report) ? detail.report : null;
    if (!report) {
      var waiting = el('div', 'cal-empty', tr('repNoBody'));
      pane.appendChild(waiting);
      scheduleHitRectsSync();
      return waiting;
    }
    var ctx = dashSectionCtx(rerender, demo);
    var sections = window.KAVRO_REPORT_SECTIONS;
    if (demo) {
      pane.appendChild(el('div', 's-note dash-demo-note', tr('demoNote')));
    } else if (sections) {
      var bar = sections.actionBar(lessonId, report, ctx, function (variant, b) { downloadPdf(lessonId, variant, b); });
      // A download that runs keeps its button resting in every report view drawn meanwhile.
      bar.querySelectorAll('button[data-variant]').forEach(function (b) {
        HOST.markDownload(/** @type {HTMLButtonElement} */ (b), JSON.stringify(['lesson', str(lessonId), b.getAttribute('data-variant')]));
      });
      pane.appendChild(bar);
    }
    if (sections) sections.renderReport(pane, lessonId, report, ctx);
    scheduleHitRectsSync();
    return null;
  }

  function planItemsInOrder(plan) {
    var items = isRecord(plan) && Array.isArray(plan.items) ? plan.items.filter(isRecord) : [];
    var rules = window.KAVRO_STUDY_PLAN_STATE;
    if (rules && typeof rules.sortItems === 'function') return rules.sortItems(items);
    var pos = function (item) { var n = Number(item.position); return Number.isFinite(n) ? n : 0; };
    return items.map(function (item, i) { return { item: item, i: i }; })
      .sort(function (a, b) { return pos(a.item) - pos(b.item) || a.i - b.i; })
      .map(function (x) { return x.item; });
  }
  function currentTopic(plan) {
    var items = planItemsInOrder(plan);
    var pick = items.filter(function (x) { return x.status === 'in_progress'; })[0] ||
      items.filter(function (x) { return x.status === 'planned'; })[0];
    var title = pick ? textOf(pick.title) : '';
    return title === '' ? null : title;
  }

  // The brief of a coming lesson: the pre-lesson reply and the plan asked at once; a failed
  // pre-lesson request draws the brief without data.
  function renderBriefInPane(pane, slot, isStale) {
    var note = loadingNote(pane);
    var replies;
    if (slot.studentId) {
      var base = '/api/v1/students/' + encodeURIComponent(str(slot.studentId));
      var at = slot.startsAt ? '?at=' + encodeURIComponent(str(slot.startsAt)) : '';
      replies = Promise.all([
        dashApi('GET', base + '/pre-lesson' + at).then(function (v) { return { ok: true, value: v }; }, function () { return { ok: false }; }),
        dashApi('GET', base + '/plan').catch(function () { return null; }),
      ]);
    } else {
      replies = Promise.resolve([{ ok: false }, null]);
    }
    return replies.then(function (r) {
      if (isStale()) return;
      note.remove();
      var pre = r[0].ok && isRecord(r[0].value) ? r[0].value : null;
      renderPreLessonInDash(pane, slot, pre, pre ? r[1] : null);
    });
  }

  function lastLessonBlock(box, pre, preData) {
    var own = briefLines(pre.lastLesson);
    var summary = textOf(preData.protocolSummary);
    var rules = window.KAVRO_STUDENT_STATE;
    var lines = own.length > 0 ? own : rules ? rules.lessonPoints([], summary) : summary !== '' ? [summary] : [];
    var date = preData.lessonDate ? formatShortDate(preData.lessonDate) : '';
    var block = labelledList(box, tr('dashLastLesson') + (date !== '' ? ' · ' + date : ''), lines);
    if (!block || own.length > 0 || summary === '' || lines[0] === summary) return;
    var more = dashButton('dash-pre-more', tr('dashMore'), function (e) {
      e.stopPropagation();
      more.replaceWith(richEl('p', 'dash-pre-full', summary));
      scheduleHitRectsSync();
    });
    block.appendChild(more);
  }

  function renderPreLessonInDash(pane, slot, preData, plan) {
    var data = isRecord(preData) ? preData : {};
    var pre = isRecord(data.preLesson) ? data.preLesson : {};
    var summary = textOf(data.protocolSummary);
    var hasBrief = ['lastLesson', 'recapitulate', 'newTopicSuggestions'].some(function (k) { return briefLines(pre[k]).length > 0; }) ||
      tutorNote(pre) !== '';
    if (!hasBrief && summary === '') {
      var empty = el('div', 'dash-warm-empty');
      empty.appendChild(el('h3', 'dash-warm-title', tr('dashPreLessonRadar')));
      empty.appendChild(el('p', 'dash-warm-body', tr('dashPreLessonEmpty')));
      pane.appendChild(empty);
    } else {
      var box = el('div', 'dash-pre-box dash-brief');
      lastLessonBlock(box, pre, data);
      labelledList(box, tr('dashRecapitulate'), briefLines(pre.recapitulate));
      var topic = currentTopic(plan);
      labelledList(box, tr('dashPlanNow'), topic ? [topic] : []);
      labelledList(box, tr('dashNewTopics'), briefLines(pre.newTopicSuggestions));
      tutorNoteBlock(box, pre);
      pane.appendChild(dashSection(tr('dashPreLessonRadar'), box));
    }
    renderReviewDue(pane, slot, data.reviewDue);
    scheduleHitRectsSync();
  }

  // The student's errors due for review by this lesson's day; each can be dismissed. An item without any
  // text to show is left out.
  function renderReviewDue(pane, slot, reviewDue) {
    var items = (Array.isArray(reviewDue) ? reviewDue.filter(isRecord) : []).filter(function (item) {
      return textOf(item.skill) !== '' || textOf(item.detail) !== '';
    });
    if (items.length === 0) return;
    var node = el('section', 'rep-section dash-review');
    node.appendChild(el('h3', '', tr('dashReviewDue')));
    var list = el('ul', 'dash-review-list');
    items.forEach(function (item) {
      var row = el('li', 'dash-review-item');
      var top = el('div', 'dash-review-top');
      top.appendChild(richEl('span', 'dash-review-skill', item.skill));
      var count = Math.floor(Number(item.errorCount));
      if (count > 1) top.appendChild(el('span', 'stu-count', '×' + count));
      var dismiss = dashButton('dash-review-dismiss', tr('dashReviewDismiss'), function (e) {
        e.stopPropagation();
        dismiss.disabled = true;
        var path = '/api/v1/students/' + encodeURIComponent(str(slot.studentId)) + '/review-items/' +
          encodeURIComponent(str(item.id)) + '/dismiss';
        dashApi('POST', path).then(function () {
          row.remove();
          if (!list.firstChild) node.remove();
          scheduleHitRectsSync();
        }, function () {
          dismiss.disabled = false;
          dismiss.title = tr('dashReviewDismissErr');
        });
      });
      top.appendChild(dismiss);
      row.appendChild(top);
      if (textOf(item.detail) !== '') {
        row.classList.add('has-detail');
        row.appendChild(richEl('div', 'dash-review-detail', item.detail));
        row.addEventListener('click', function () {
          row.classList.toggle('open');
          scheduleHitRectsSync();
        });
      }
      list.appendChild(row);
    });
    node.appendChild(list);
    pane.appendChild(node);
  }

  // Reschedule and cancel, for a lesson still ahead that the tutor made here; the cancel asks inline.
  function buildSlotActions(slot, now) {
    var cal = window.KAVRO_CALENDAR_STATE;
    var status = cal ? cal.effectiveStatus(slot, now) : slot.status;
    if ((status !== 'scheduled' && status !== 'missed') || slot.demo === true || slot.lessonId || slot.source === 'ics') return null;
    var row = el('div', 'dash-slot-actions');
    var act = function (kind, key, onPress) {
      return dashButton('dash-slot-act ' + kind, tr(key), onPress);
    };
    var showDefault = function () {
      row.textContent = '';
      row.appendChild(act('resched', 'dashReschedule', function () {
        var ui = window.KAVRO_CALENDAR_UI;
        if (ui && typeof ui.openEdit === 'function') ui.openEdit(slot);
        else HOST.pressIfPresent('calendar-btn');
      }));
      row.appendChild(act('cancel', 'dashCancelLesson', showAsk));
      scheduleHitRectsSync();
    };
    var showAsk = function () {
      row.textContent = '';
      row.appendChild(el('span', 'dash-slot-ask', tr('dashCancelAsk')));
      var scopes = isSeries(slot)
        ? [act('single', 'calRescheduleSingle', function () { cancelSlot(slot, false, scopes, showDefault); }),
          act('series', 'calRescheduleSeries', function () { cancelSlot(slot, true, scopes, showDefault); })]
        : [act('yes', 'dashCancelYes', function () { cancelSlot(slot, false, scopes, showDefault); })];
      scopes.forEach(function (b) { row.appendChild(b); });
      row.appendChild(act('keep', 'dashCancelNo', showDefault));
      scheduleHitRectsSync();
    };
    showDefault();
    return row;
  }

  function cancelSlot(slot, series, scopes, showDefault) {
    scopes.forEach(function (b) { b.disabled = true; });
    var path = '/api/v1/appointments/' + encodeURIComponent(String(slot.id)) + (series ? '?scope=series' : '');
    return dashApi('DELETE', path).then(function () {
      if (selectedSlotId === slot.id) selectedSlotId = null;
      showToast(tr(series ? 'calCancelledSeries' : 'calCancelled'));
      var ui = window.KAVRO_CALENDAR_UI;
      if (ui && typeof ui.reload === 'function') ui.reload();
      loadDashboard();
    }, function (e) {
      var text = errorText(e);
      showBanner(text !== '' ? text : tr('apiErr_generic'), 8000);
      showDefault();
    });
  }

  // Today's appointments and the students; only the newest load writes its answer.
  function loadDashboard() {
    var cal = window.KAVRO_CALENDAR_STATE;
    if (!cal) return Promise.resolve();
    var round = ++dashLoadRound;
    var now = new Date();
    var range = cal.dayRange(now);
    var path = '/api/v1/appointments?from=' + encodeURIComponent(range.from) + '&to=' + encodeURIComponent(range.to);
    return Promise.all([
      dashApi('GET', path).then(function (v) { return { ok: true, value: v }; }, function () { return { ok: false, value: null }; }),
      dashApi('GET', '/api/v1/students').then(function (v) { return { ok: true, value: v }; }, function () { return { ok: false, value: null }; }),
      dashApi('GET', '/api/v1/lessons?limit=1').catch(function () { return null; }),
    ]).then(function (replies) {
      if (round !== dashLoadRound) return;
      var paneBefore = paneShows();
      if (replies[0].ok) {
        dashSlots = Array.isArray(replies[0].value) ? replies[0].value : [];
        // A failed students request keeps the last good list: an empty one would leave the picker
        // and the list without a student until the next load.
        if (replies[1].ok) dashboardStudents = Array.isArray(replies[1].value) ? replies[1].value : [];
        if (Array.isArray(replies[2]) && replies[2].length > 0) markDemoDone();
      } else {
        dashSlots = [];
      }
      dashStudentsFailed = !replies[1].ok;
      demoShown = demoVisibleNow();
      dashLoadedDayKey = cal.localDayKey(now);
      renderDashSlots(paneBefore);
      refreshWaitingReport();
      HOST.renderStudentPicker();
    });
  }

  function ensureDashboardForToday() {
    var cal = window.KAVRO_CALENDAR_STATE;
    if (!cal || dashLoadedDayKey === '') return;
    if (cal.localDayKey(new Date()) !== dashLoadedDayKey) loadDashboard();
  }

  // Today's list never ends through a card's text: the style sheet's limit is brought down so that
  // the first card that does not fit shows only its top edge (its border and padding, in the list's
  // bottom padding), which tells that more follows.
  function fitTodayList() {
    var list = $('dash-slots-list');
    if (!list) return;
    list.style.maxHeight = '';
    if (list.scrollHeight <= list.clientHeight + 1) return;
    var style = getComputedStyle(list);
    var pad = parseFloat(style.paddingBottom) || 0;
    var room = list.clientHeight - pad;
    var top = list.getBoundingClientRect().top + list.clientTop - list.scrollTop;
    var next = Array.prototype.find.call(list.children, function (child) {
      return child.getBoundingClientRect().bottom - top > room;
    });
    if (!next) return;
    var end = next.getBoundingClientRect().top - top + 1;
    if (end <= 1 || end > room) return;
    var borders = (parseFloat(style.borderTopWidth) || 0) + (parseFloat(style.borderBottomWidth) || 0);
    list.style.maxHeight = Math.floor(end + pad + borders) + 'px';
  }

  function watchTodayList() {
    var list = $('dash-slots-list');
    if (!list) return;
    if (typeof MutationObserver === 'function') new MutationObserver(fitTodayList).observe(list, { childList: true });
    var column = list.parentElement;
    if (column && typeof ResizeObserver === 'function') new ResizeObserver(fitTodayList).observe(column);
  }
  watchTodayList();
  // The controller's first paint in the interface language may come before this module has loaded:
  // the lists and the pane are painted once now, and again by every later paint.
  renderDashSlots();

  window.KAVRO_DASHBOARD_UI = Object.freeze({
    load: loadDashboard,
    ensureForToday: ensureDashboardForToday,
    // The repaint in the interface language.
    render: function () { renderDashSlots(undefined, true); },
    // Today's appointments and the students as the last load gave them (replaced whole by a load).
    slots: function () { return dashSlots; },
    students: function () { return dashboardStudents; },
    studentById: studentById,
    markDemoDone: markDemoDone,
    selectDemo: selectDemo,
    isDemoShown: function () { return demoShown; },
    isDemoPicked: function () {
      var demo = shownDemoSlot();
      return !!demo && selectedSlotId === demo.id && selectedStudentId === null;
    },
    getSelectedSlotId: function () { return selectedSlotId; },
    renderLessonReport: renderLessonReport,
    relabelLessonReport: relabelLessonReport,
  });
})();
