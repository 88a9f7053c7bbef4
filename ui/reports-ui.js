/* The notes panel: the tutor's recent lessons and the report of the picked one, polled while the
   server builds it, with PDF downloads, a share link and a move to another student. It works only
   through KAVRO_HOST and publishes nothing.

   Every report request carries a number; an answer is used only when it answers the newest request
   and that request was for the lesson still shown, so a slow load or poll for a lesson the tutor has
   left never paints over the shown one. Server and tutor texts go in as text; report texts only
   through the mathematics view. */
(function () {
  'use strict';

  var HOST = window.KAVRO_HOST;
  if (!HOST) return;

  var SEAL_PENDING_MS = 12000;

  var lessons = [];
  var students = [];
  var selectedId = null;
  var detail = null;
  var pollTimer = null;
  var pollAttempt = 0;
  var loadingList = false;
  var filterText = '';
  var detailRequest = 0;
  var listRequest = 0;

  var $ = HOST.byId;
  var tr = HOST.tr;
  function R() {
    return window.KAVRO_REPORTS_STATE;
  }
  function sections() {
    return window.KAVRO_REPORT_SECTIONS;
  }
  function icon(name, opts) {
    var icons = window.KAVRO_ICONS;
    return icons ? icons.icon(name, opts) : '';
  }
  function str(value) {
    return value === undefined || value === null ? '' : String(value);
  }
  function errorMessage(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return str(e);
  }
  var el = HOST.el;
  function isOpen() {
    var scrim = $('reports-scrim');
    return !!scrim && !scrim.classList.contains('hidden');
  }

  // Rich text and notes through the mathematics view; without it, as plain text.
  var PLAIN_LATEX = Object.freeze({
    setRichText: function (node, text) { if (node) node.textContent = str(text); },
    renderConspect: function (node, latex) { if (node) node.textContent = str(latex); },
  });
  function latex() {
    return window.KAVRO_LATEX || PLAIN_LATEX;
  }

  // ---------- Test student ----------

  function demo() {
    var d = window.KAVRO_DEMO_STATE;
    return d && typeof d.demoVisible === 'function' && typeof d.readDone === 'function' ? d : null;
  }
  var accountKey = HOST.accountKey;
  var pageStorage = HOST.pageStorage;
  function isDemoId(id) {
    var d = demo();
    return !!d && id !== null && id === d.DEMO_ID;
  }

  // ---------- Requests ----------

  function api(method, path, body) {
    return HOST.invoke('calendar_api', { method: method, path: path, body: body === undefined ? null : body }).then(function (reply) {
      var status = reply ? Number(reply.status) : NaN;
      if (status >= 200 && status <= 299) return reply.body;
      if (status === 401) throw new Error(tr('repErrAuth'));
      throw new Error(HOST.apiErrorText(reply));
    }, function (e) {
      throw new Error(errorMessage(e) === 'no_server' ? '' : tr('repErrNetwork'));
    });
  }

  // A refused download's native text is "HTTP {status}: " and the server's whole reply; only the
  // status is the tutor's business.
  function downloadErrorText(e) {
    var text = errorMessage(e);
    var m = /^HTTP (\d{3})\b/.exec(text);
    return m ? 'HTTP ' + m[1] : text;
  }

  // ---------- Note line ----------

  function setNote(text, kind) {
    var note = $('rep-note');
    if (note) {
      note.textContent = str(text);
      note.className = 's-note cal-note' + (kind ? ' ' + kind : '');
    }
    HOST.scheduleHitRectsSync();
  }

  // ---------- Labels ----------

  function renderLabels() {
    var set = function (id, text) {
      var node = $(id);
      if (node) node.textContent = text;
    };
    set('rep-title', tr('repTitle'));
    set('rep-done-btn', tr('repClose'));
    var filter = $('rep-filter');
    if (filter) {
      filter.placeholder = tr('repFilterPh');
      filter.setAttribute('aria-label', tr('repFilterPh'));
    }
    var btn = $('reports-btn');
    if (btn) btn.title = tr('repOpenTitle');
  }

  // ---------- List ----------

  function query() {
    return filterText.trim().toLocaleLowerCase();
  }

  function renderList() {
    var list = $('rep-list');
    if (!list || !R()) return;
    var wrap = $('rep-filter-wrap');
    if (wrap) wrap.classList.toggle('hidden', lessons.length < 2 && filterText === '');
    list.textContent = '';
    var q = query();
    var shown = lessons.filter(function (l) {
      return q === '' || R().lessonTitle(l, tr).toLocaleLowerCase().indexOf(q) >= 0;
    });
    if (lessons.length > 0 && shown.length === 0) {
      list.appendChild(el('div', 'cal-empty', tr('repFilterEmpty', { q: filterText.trim() })));
    } else if (lessons.length === 0) {
      list.appendChild(el('div', 'cal-empty', tr(loadingList ? 'repLoading' : 'repEmpty')));
    }
    shown.forEach(function (l) {
      var row = el('button', 'rep-row' + (l.id === selectedId ? ' on' : ''));
      row.type = 'button';
      row.appendChild(el('div', 'rep-row-title', R().lessonTitle(l, tr)));
      // The end when it can be read, else the start; neither shows no date.
      var when = R().formatWhen(l.endedAt, HOST.lang()) || R().formatWhen(l.startedAt, HOST.lang());
      var meta = el('div', 'rep-row-meta', when !== '' ? when + ' · ' : '');
      var status = typeof l.postprocessStatus === 'string' && l.postprocessStatus !== '' ? l.postprocessStatus.toLowerCase() : 'none';
      meta.appendChild(el('span', 'rep-chip ' + status, tr(R().statusLabelKey(l.postprocessStatus))));
      row.appendChild(meta);
      row.addEventListener('click', function () { loadDetail(l.id, { quiet: false }); });
      list.appendChild(row);
    });
    HOST.scheduleHitRectsSync();
  }

  function loadList() {
    var round = ++listRequest;
    loadingList = true;
    renderList();
    return Promise.all([
      api('GET', '/api/v1/lessons?limit=40').then(function (v) { return { ok: true, value: v }; }, function (e) {
        return { ok: false, message: errorMessage(e) };
      }),
      api('GET', '/api/v1/students').then(function (v) { return { ok: true, value: v }; }, function () { return { ok: false }; }),
    ]).then(function (replies) {
      if (round !== listRequest) return;
      lessons = replies[0].ok && Array.isArray(replies[0].value) ? replies[0].value : [];
      if (replies[1].ok) students = Array.isArray(replies[1].value) ? replies[1].value : [];
      var d = demo();
      if (d && replies[0].ok) {
        try {
          if (lessons.length > 0) d.markDone(pageStorage(), accountKey());
          else if (d.demoVisible({ demoDone: d.readDone(pageStorage(), accountKey()), lessonsCount: 0 }) && typeof d.demoLesson === 'function') {
            lessons = [d.demoLesson(new Date(), tr)];
          }
        } catch (e) {
          // Storage may be off; the list stays as the server gave it.
        }
      }
      var note = $('rep-note');
      if (note && note.classList.contains('error')) setNote('', '');
      if (!replies[0].ok) setNote(replies[0].message, 'error');
      loadingList = false;
      renderList();
    });
  }

  // ---------- Detail ----------

  function stopPoll() {
    clearTimeout(pollTimer);
    pollTimer = null;
  }

  function schedulePoll() {
    stopPoll();
    if (selectedId !== null && detail && R().isPending(detail.postprocessStatus)) {
      var id = selectedId;
      pollTimer = setTimeout(function () { loadDetail(id, { quiet: true }); }, R().nextPollMs(pollAttempt));
      pollAttempt += 1;
    } else {
      pollAttempt = 0;
    }
  }

  function loadDetail(lessonId, opts) {
    var quiet = !!(opts && opts.quiet);
    if (!quiet && lessonId !== selectedId) pollAttempt = 0;
    if (lessonId !== selectedId) detail = null;
    selectedId = lessonId;
    var round = ++detailRequest;
    stopPoll();
    if (isDemoId(lessonId)) {
      var d = demo();
      detail = { lessonId: lessonId, postprocessStatus: 'done', report: typeof d.demoReport === 'function' ? d.demoReport(tr) : null, demo: true };
      renderList();
      renderDetail();
      return Promise.resolve();
    }
    renderList();
    renderDetail();
    return api('GET', '/api/v1/sessions/' + encodeURIComponent(str(lessonId)) + '/report').then(function (reply) {
      if (round !== detailRequest || selectedId !== lessonId) return;
      detail = reply && typeof reply === 'object' ? reply : null;
      if (!quiet) setNote('', '');
      renderList();
      renderDetail();
      schedulePoll();
    }, function (e) {
      if (round !== detailRequest || selectedId !== lessonId) return;
      if (quiet) {
        // A failed refresh keeps the report shown and tries again like after an answer.
        schedulePoll();
        return;
      }
      detail = null;
      setNote(errorMessage(e), 'error');
      renderList();
      renderDetail();
      schedulePoll();
    });
  }

  function section(title, child) {
    var node = el('section', 'rep-section');
    node.appendChild(el('h3', '', title));
    if (child) node.appendChild(child);
    return node;
  }

  function sectionContext(readOnly) {
    var S = sections();
    return {
      tr: tr,
      lang: HOST.lang,
      Latex: latex(),
      R: R(),
      section: section,
      api: api,
      copyText: S ? S.copyText : function () { return Promise.reject(new Error('no clipboard')); },
      notify: setNote,
      rerender: renderDetail,
      icon: icon,
      readOnly: readOnly,
    };
  }

  function lessonById(id) {
    for (var i = 0; i < lessons.length; i++) if (lessons[i] && lessons[i].id === id) return lessons[i];
    return null;
  }

  function onPdf(variant, b) {
    var lessonId = selectedId;
    b.disabled = true;
    HOST.invoke('download_conspect_pdf', { lessonId: lessonId, variant: variant }).then(function (path) {
      setNote(tr('dashPdfSaved') + ' (' + str(path) + ')', 'ok');
    }, function (e) {
      setNote(downloadErrorText(e), 'error');
    }).then(function () { b.disabled = false; });
  }

  function studentRow(lesson, pending) {
    if (students.length === 0) return null;
    var current = null;
    students.forEach(function (s) { if (s && s.id === lesson.studentId) current = s; });
    var choices = students.filter(function (s) { return s && s !== current; });
    if (choices.length === 0) return null;
    var row = el('div', 'rep-student-row');
    var b = el('button', 'rep-student-btn', tr(current ? 'repStudentAttach' : 'repStudentAttachFirst'));
    b.type = 'button';
    if (pending) {
      b.disabled = true;
      b.title = tr('repStudentBusy');
    }
    b.addEventListener('click', function () {
      var pick = el('select', 's-select rep-student-pick');
      pick.setAttribute('aria-label', tr('sessionStudentPick'));
      var first = el('option', '', tr('sessionStudentPick'));
      first.value = '';
      first.disabled = true;
      first.selected = true;
      pick.appendChild(first);
      choices.forEach(function (s) {
        var opt = el('option', '', window.KAVRO_I18N.textOf(s.name));
        opt.value = str(s.id);
        pick.appendChild(opt);
      });
      pick.addEventListener('change', function () {
        var chosen = choices.filter(function (s) { return str(s.id) === pick.value; })[0];
        if (!chosen) return;
        pick.disabled = true;
        var lessonId = lesson.id;
        api('PATCH', '/api/v1/lessons/' + encodeURIComponent(str(lessonId)), { studentId: chosen.id }).then(function () {
          return loadList().then(function () {
            if (selectedId === lessonId) return loadDetail(lessonId, { quiet: true });
            return undefined;
          }).then(function () {
            setNote(tr('repStudentMoved', { name: window.KAVRO_I18N.textOf(chosen.name) }), 'ok');
            if (typeof HOST.reloadDashboard === 'function') HOST.reloadDashboard();
          });
        }, function (e) {
          pick.disabled = false;
          pick.selectedIndex = 0;
          setNote(errorMessage(e), 'error');
        });
      });
      row.replaceChild(pick, b);
      pick.focus();
      HOST.scheduleHitRectsSync();
    });
    row.appendChild(b);
    return row;
  }

  function renderDetail() {
    var pane = $('rep-detail');
    if (!pane || !R()) return;
    pane.textContent = '';
    if (selectedId === null) {
      pane.appendChild(el('div', 'cal-empty', tr('repPick')));
      HOST.scheduleHitRectsSync();
      return;
    }
    if (!detail) {
      pane.appendChild(el('div', 'cal-empty', tr('repLoading')));
      HOST.scheduleHitRectsSync();
      return;
    }
    var isDemo = detail.demo === true;
    var status = detail.postprocessStatus;
    var pending = R().isPending(status);
    var report = detail.report && typeof detail.report === 'object' ? detail.report : null;
    var lesson = lessonById(selectedId);

    var head = el('div', 'rep-detail-head');
    var toolbar = el('div', 'rep-detail-toolbar');
    var statusLine = el('div', 'rep-detail-status');
    var statusClass = typeof status === 'string' && status !== '' ? status.toLowerCase() : 'none';
    statusLine.appendChild(el('span', 'rep-chip ' + statusClass, tr(R().statusLabelKey(status))));
    if (pending) statusLine.appendChild(el('span', 'rep-waiting', R().pendingNote(detail, tr)));
    toolbar.appendChild(statusLine);
    var S = sections();
    if (!isDemo && report && S) toolbar.appendChild(S.actionBar(selectedId, report, sectionContext(false), onPdf));
    head.appendChild(toolbar);
    if (!isDemo && lesson) {
      var row = studentRow(lesson, pending);
      if (row) head.appendChild(row);
    }
    pane.appendChild(head);

    if (isDemo) pane.appendChild(el('div', 's-note dash-demo-note', tr('demoNote')));
    var state = typeof status === 'string' ? status.toLowerCase() : '';
    if (state === 'failed') {
      pane.appendChild(el('div', 's-note cal-note error', tr('repFailedGeneric')));
      var tutorUi = window.KAVRO_TUTOR_UI;
      if (tutorUi && typeof tutorUi.openSupport === 'function') {
        var help = el('button', 's-action-btn secondary rep-failed-help', tr('repFailedSupport'));
        help.type = 'button';
        help.addEventListener('click', function () { tutorUi.openSupport('report'); });
        pane.appendChild(help);
      }
    }
    var skipped = R().skippedNoteKey(status);
    if (skipped && !report) pane.appendChild(el('div', 's-note cal-note', tr(skipped)));
    if (!report) {
      if (!pending && state !== 'failed' && !skipped) pane.appendChild(el('div', 'cal-empty', tr('repNoBody')));
      HOST.scheduleHitRectsSync();
      return;
    }

    if (S) S.renderReport(pane, selectedId, report, sectionContext(isDemo), { emptySections: true, labelled: true, subjectLine: true });
    HOST.scheduleHitRectsSync();
  }

  // ---------- Opening and closing ----------

  function open(focusId) {
    HOST.beforePanelOpen('reports');
    renderLabels();
    setNote('', '');
    var scrim = $('reports-scrim');
    if (scrim) scrim.classList.remove('hidden');
    HOST.syncModalActiveState();
    renderList();
    renderDetail();
    return loadList().then(function () {
      var target = focusId || selectedId || (lessons[0] && lessons[0].id) || null;
      if (target === null || target === undefined) {
        selectedId = null;
        detail = null;
        renderDetail();
        return undefined;
      }
      return loadDetail(target, { quiet: false });
    });
  }

  function close() {
    stopPoll();
    detailRequest += 1;
    HOST.setOverlayShown('reports-scrim', false);
  }

  function onStopped(payload) {
    if (!payload || typeof payload !== 'object' || !payload.sessionId) return;
    if (payload.sealed === false) {
      HOST.showBanner(tr('repSealPending'), SEAL_PENDING_MS);
      return;
    }
    open(payload.sessionId);
  }

  function init() {
    var filterIcon = $('rep-filter-ic');
    if (filterIcon) filterIcon.innerHTML = icon('search', { size: 13 });
    var btnIcon = $('reports-btn-ic');
    if (btnIcon) btnIcon.innerHTML = icon('fileText', { size: 14 });
    renderLabels();
    var btn = $('reports-btn');
    if (btn) btn.addEventListener('click', function () { open(); });
    var done = $('rep-done-btn');
    if (done) done.addEventListener('click', close);
    var filter = $('rep-filter');
    if (filter) {
      filter.addEventListener('input', function () {
        filterText = filter.value;
        renderList();
      });
    }
    HOST.onLanguageChange(function () {
      renderLabels();
      if (isOpen()) {
        renderList();
        renderDetail();
      }
    });
    HOST.listen('session:stopped', onStopped);
  }

  init();
})();
