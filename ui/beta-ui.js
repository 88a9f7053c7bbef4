/* The beta survey window: asks a test-phase tutor for the survey that is due, opens it in the system
   browser on request, and tells the server the request was shown. Never during a lesson, never over
   another dialog; "Later" and opening the survey pause it for the life of the page. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  var STATE = window.KAVRO_BETA_STATE;
  if (!HOST || !STATE) return;

  var FIRST_CHECK_MS = 8000;
  var AFTER_ACCOUNT_MS = 6000;

  var beta = null;
  var current = null;
  var snoozedUntil = 0;
  var checking = false;
  var epoch = 0;
  var accountTimer = null;

  var $ = HOST.byId;
  function noop() {}

  function build() {
    var card = $('beta-card');
    if (!card || $('beta-title')) return card;
    card.setAttribute('aria-labelledby', 'beta-title');
    card.setAttribute('aria-describedby', 'beta-body');
    var el = HOST.withId;
    var head = el('div', null, 'modal-head');
    head.appendChild(el('h2', 'beta-title', 'modal-title'));
    card.appendChild(head);
    card.appendChild(el('p', 'beta-body', 'beta-body'));
    card.appendChild(el('p', 'beta-why', 's-note'));
    card.appendChild(el('p', 'beta-progress', 's-note beta-progress'));
    var actions = el('div', null, 's-actions beta-actions');
    var go = el('button', 'beta-go-btn', 's-action-btn');
    go.type = 'button';
    var later = el('button', 'beta-later-btn', 's-action-btn secondary');
    later.type = 'button';
    actions.appendChild(go);
    actions.appendChild(later);
    card.appendChild(actions);
    go.addEventListener('click', takeSurvey);
    later.addEventListener('click', function () { hide(STATE.SNOOZE_MS); });
    return card;
  }

  function isShown() {
    var scrim = $('beta-scrim');
    return !!scrim && !scrim.classList.contains('hidden');
  }

  function setShown(show) {
    if (HOST.setOverlayShown('beta-scrim', show)) $('beta-go-btn').focus();
  }

  function paint() {
    if (!current) return;
    build();
    var no = current.no;
    var p = STATE.progress(beta);
    $('beta-title').textContent = HOST.tr('betaSurveyTitle' + no);
    $('beta-body').textContent = HOST.tr('betaSurveyBody' + no);
    $('beta-why').textContent = HOST.tr(p.counts ? 'betaSurveyWhy' : 'betaSurveyWhyLast');
    $('beta-progress').textContent = HOST.tr('betaProgress', p);
    $('beta-go-btn').textContent = HOST.tr('betaSurveyGo');
    $('beta-later-btn').textContent = HOST.tr('betaSurveyLater');
  }

  // Another dialog, gate, panel or the tour goes first.
  function otherOverlayOpen() {
    var tour = $('tour');
    if (tour && !tour.classList.contains('hidden')) return true;
    return Array.prototype.some.call(document.querySelectorAll('.modal-scrim:not(.hidden)'), function (s) {
      return s.id !== 'beta-scrim';
    });
  }

  function lessonActive() {
    var t = HOST.getTelemetry();
    return !!t && t.active === true;
  }

  function blocked() {
    return checking || !HOST.isSignedIn() || lessonActive() || isShown() || otherOverlayOpen();
  }

  function check() {
    if (blocked()) return Promise.resolve();
    checking = true;
    var mine = epoch;
    return HOST.invoke('calendar_api', { method: 'GET', path: STATE.ME_PATH, body: null })
      .then(function (reply) {
        if (mine !== epoch || !reply || Number(reply.status) !== 200 || !reply.body) return;
        beta = reply.body;
        var survey = STATE.surveyToAsk(beta, Date.now(), snoozedUntil);
        checking = false;
        // The answer may arrive after a lesson started or another dialog opened.
        if (!survey || blocked()) return;
        current = survey;
        paint();
        setShown(true);
        HOST.invoke('calendar_api', { method: 'POST', path: STATE.shownPath(survey.no), body: null }).catch(noop);
      })
      .catch(noop)
      .then(function () { if (mine === epoch) checking = false; });
  }

  function hide(snoozeMs) {
    snoozedUntil = Date.now() + snoozeMs;
    current = null;
    setShown(false);
  }

  function takeSurvey() {
    var url = current && current.url;
    if (typeof url === 'string' && url.indexOf(STATE.FORMS_PREFIX) === 0) {
      HOST.invoke('open_system_url', { target: url }).catch(noop);
    }
    hide(STATE.AFTER_OPEN_MS);
  }

  function onAccountChange() {
    epoch += 1;
    checking = false;
    beta = null;
    current = null;
    snoozedUntil = 0;
    setShown(false);
    clearTimeout(accountTimer);
    accountTimer = setTimeout(check, AFTER_ACCOUNT_MS);
  }

  build();
  HOST.onLanguageChange(function () { if (isShown()) paint(); });
  HOST.onAccountChange(onAccountChange);
  setTimeout(function () {
    check();
    setInterval(check, STATE.CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
})();
