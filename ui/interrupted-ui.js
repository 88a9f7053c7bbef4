/* The interrupted-lessons dialog: after a launch (and after every account change) it compares this
   computer's crash markers with the server's list of lessons that never ended, cancels quietly what
   the server does not know, and asks the tutor about the rest: make notes, cancel, or decide later.
   Lesson titles and names from the server go into the page as text. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  var STATE = window.KAVRO_INTERRUPTED_STATE;
  if (!HOST || !STATE) return;

  var START_DELAY_MS = 4000;
  var BANNER_MS = 8000;

  var queue = [];
  var markers = [];
  var busy = false;
  var checking = false;
  // Bumped on every account change: work begun for the previous account stops at its next step.
  var epoch = 0;

  var $ = HOST.byId;
  var tr = HOST.tr;
  function noop() {}

  function relay(method, path) {
    return HOST.invoke('calendar_api', { method: method, path: path, body: null });
  }

  function build() {
    var card = $('interrupted-card');
    if (!card || $('intr-title')) return card;
    card.setAttribute('aria-labelledby', 'intr-title');
    card.setAttribute('aria-describedby', 'intr-body');
    var el = HOST.withId;
    var head = el('div', null, 'modal-head');
    head.appendChild(el('h2', 'intr-title', 'modal-title'));
    card.appendChild(head);
    card.appendChild(el('p', 'intr-body', 'intr-body'));
    card.appendChild(el('p', 'intr-hint', 's-note'));
    var status = el('div', 'intr-status', 's-status');
    status.setAttribute('role', 'status');
    card.appendChild(status);
    var actions = el('div', null, 's-actions intr-actions');
    [['intr-finish-btn', 's-action-btn'], ['intr-cancel-btn', 's-action-btn danger'],
      ['intr-later-btn', 's-action-btn secondary']].forEach(function (b) {
      var btn = el('button', b[0], b[1]);
      btn.type = 'button';
      actions.appendChild(btn);
    });
    card.appendChild(actions);
    card.appendChild(el('div', 'intr-count', 's-note intr-count'));
    $('intr-finish-btn').addEventListener('click', function () { act('finish'); });
    $('intr-cancel-btn').addEventListener('click', function () { act('discard'); });
    $('intr-later-btn').addEventListener('click', later);
    return card;
  }

  function isShown() {
    var scrim = $('interrupted-scrim');
    return !!scrim && !scrim.classList.contains('hidden');
  }

  function setShown(show) {
    if (!HOST.setOverlayShown('interrupted-scrim', show)) return;
    var first = $('intr-finish-btn');
    if (first) first.focus();
  }

  function setButtons(enabled) {
    ['intr-finish-btn', 'intr-cancel-btn', 'intr-later-btn'].forEach(function (id) {
      var btn = $(id);
      if (btn) btn.disabled = !enabled;
    });
  }

  function setStatus(text, isError) {
    var el = $('intr-status');
    if (!el) return;
    el.textContent = text || '';
    el.classList.toggle('error', !!isError);
  }

  function formatWhen(iso) {
    var date = new Date(typeof iso === 'string' ? iso : NaN);
    if (isNaN(date.getTime())) return '';
    try {
      return date.toLocaleString(HOST.lang(), { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
    } catch (e) {
      return date.toISOString();
    }
  }

  function paint() {
    if (queue.length === 0) {
      setShown(false);
      return;
    }
    build();
    var lesson = queue[0];
    var title = STATE.lessonTitle(lesson) || tr('repUntitled');
    $('intr-title').textContent = tr('intrTitle');
    $('intr-body').textContent = tr('intrBody', {
      lesson: title, when: formatWhen(lesson.startedAt), min: STATE.recordedMinutes(lesson),
    });
    $('intr-hint').textContent = tr(STATE.hintKey(lesson));
    $('intr-finish-btn').textContent = tr('intrFinish');
    $('intr-cancel-btn').textContent = tr('intrCancel');
    $('intr-later-btn').textContent = tr('intrLater');
    $('intr-count').textContent = queue.length > 1 ? tr('intrCount', { n: queue.length - 1 }) : '';
    setShown(true);
  }

  function lessonActive() {
    var t = HOST.getTelemetry();
    return !!t && t.active === true;
  }

  function readMarkers() {
    return HOST.invoke('interrupted_recordings', {}).then(function (lists) {
      var ok = lists && typeof lists === 'object';
      var ids = function (v) { return Array.isArray(v) ? v.filter(function (x) { return typeof x === 'string'; }) : []; };
      return { ready: ok ? ids(lists.ready) : [], uploading: ok ? ids(lists.uploading) : [] };
    }, function () {
      return { ready: [], uploading: [] };
    });
  }

  function forgetMarker(id) {
    var i = markers.indexOf(id);
    if (i < 0) return;
    markers.splice(i, 1);
    HOST.invoke('clear_interrupted_recording', { sessionId: id }).catch(noop);
  }

  // Cancels, one after another, the markers the server does not know; failures wait for a later check.
  function discardQuietly(ids, mine) {
    return ids.reduce(function (chain, id) {
      return chain.then(function () {
        if (mine !== epoch) return undefined;
        return relay('POST', STATE.actionPath(id, 'discard')).then(function (reply) {
          if (mine === epoch && STATE.markerSettled(reply)) forgetMarker(id);
        }, noop);
      });
    }, Promise.resolve());
  }

  function check() {
    if (checking || !HOST.isSignedIn() || lessonActive()) return Promise.resolve();
    checking = true;
    var mine = epoch;
    var lists = null;
    return readMarkers()
      .then(function (read) {
        if (mine !== epoch) return undefined;
        lists = read;
        markers = read.ready.slice();
        return relay('GET', STATE.listPath(read.ready));
      })
      .then(function (reply) {
        if (mine !== epoch || !reply || Number(reply.status) !== 200 || !reply.body || typeof reply.body !== 'object') {
          return undefined;
        }
        var planned = STATE.plan(lists.ready, reply.body.lessons, lists.uploading);
        return discardQuietly(planned.quietDiscard, mine).then(function () {
          if (mine !== epoch || lessonActive()) return;
          // A lesson already on screen keeps its place; a repeated check adds nothing twice.
          if (busy) return;
          queue = planned.ask.slice();
          paint();
        });
      })
      .catch(noop)
      .then(function () { checking = false; });
  }

  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  function rejectionText(e) {
    var raw = e && typeof e === 'object' && typeof e.message === 'string' ? e.message : (e == null ? '' : String(e));
    var key = 'calErr_' + raw;
    if (raw !== '' && tr(key) !== key) return tr(key);
    return raw !== '' ? raw : tr('calErr_network');
  }

  function act(action) {
    if (busy || queue.length === 0) return Promise.resolve();
    busy = true;
    var mine = epoch;
    var lesson = queue[0];
    setButtons(false);
    setStatus('', false);
    var path = STATE.actionPath(lesson.lessonId, action);
    function attempt(retriesMade) {
      return relay('POST', path).then(function (reply) {
        if (mine !== epoch) return null;
        if (STATE.isStillUploading(reply) && retriesMade < STATE.STILL_UPLOADING_RETRIES) {
          setStatus(tr('intrWaiting'), false);
          return wait(STATE.STILL_UPLOADING_WAIT_MS).then(function () {
            return mine === epoch ? attempt(retriesMade + 1) : null;
          });
        }
        return reply;
      });
    }
    return attempt(0).then(function (reply) {
      busy = false;
      if (mine !== epoch || reply === null) return;
      setButtons(true);
      if (STATE.isStillUploading(reply)) {
        setStatus(tr('intrStillUploading'), true);
        return;
      }
      if (!STATE.markerSettled(reply)) {
        var refused = HOST.apiErrorText(reply);
        // The dialog asks only a signed-in tutor: a 403 refuses this lesson, it is no call to sign in.
        if (reply && reply.status === 403 && refused === tr('apiErr_auth')) refused = tr('intrErrForbidden');
        setStatus(refused, true);
        return;
      }
      forgetMarker(lesson.lessonId);
      queue = queue.filter(function (l) { return l !== lesson; });
      HOST.showBanner(tr(action === 'finish' ? 'intrFinished' : 'intrCancelled'), BANNER_MS);
      HOST.reloadDashboard();
      setStatus('', false);
      paint();
    }, function (e) {
      busy = false;
      if (mine !== epoch) return;
      setButtons(true);
      setStatus(rejectionText(e), true);
    });
  }

  function later() {
    if (busy) return;
    queue = [];
    setStatus('', false);
    paint();
  }

  function onAccountChange() {
    epoch += 1;
    busy = false;
    checking = false;
    queue = [];
    markers = [];
    setStatus('', false);
    setButtons(true);
    paint();
    check();
  }

  build();
  HOST.onLanguageChange(function () { if (isShown()) paint(); });
  HOST.onAccountChange(onAccountChange);
  HOST.listen('session:interrupted-check', function () { check(); });
  setTimeout(check, START_DELAY_MS);
})();
