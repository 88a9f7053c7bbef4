// @ts-check
/* The sign-in and sign-up card: sign-in, the three registration steps, the captcha and the note that
   the confirmation letter is sent. Server refusals become the card's own texts. Publishes
   window.KAVRO_AUTH_UI. */
(function () {
  'use strict';

  var HOST = window.KAVRO_HOST;
  if (!HOST) return;

  var AUTH = window.KAVRO_AUTH_STATE;
  if (!AUTH) return;
  var $ = HOST.byId;
  var on = HOST.on;
  var tr = HOST.tr;
  var setText = HOST.setText;
  var fieldValue = HOST.fieldValue;
  var setField = HOST.setField;
  var accountErrorText = HOST.accountErrorText;
  var openSystemUrl = HOST.openSystemUrl;
  var accountServerUrl = HOST.accountServerUrl;
  var scheduleHitRectsSync = HOST.scheduleHitRectsSync;

  var PANE_TITLES = {
    login: ['authTitle', 'authSubtitle'], reg1: ['authRegTitle', 'authRegSubtitle'], reg2: ['authSubjectsTitle', ''],
    reg3: ['authConsentsTitle', ''], captcha: ['authCaptchaTitle', ''], sent: ['authSentTitle', ''],
  };
  var STEPS = { reg1: 1, reg2: 2, reg3: 3 };
  var FORM_PANES = ['login', 'reg1', 'reg2', 'reg3'];

  function emptyDraft() {
    return { name: '', email: '', password: '', repeat: '', invite: '', accepted: [] };
  }

  var authMode = 'reg1';
  var regDraft = emptyDraft();
  var regSubjects = null;
  var regSubjectsPicked = [];
  var regSubjectsFolded = true;
  var regSubjectsLoading = false;
  // The last load gave no catalogue to pick from (a failure, no list, an empty list): step 2 offers
  // to load it again.
  var regSubjectsFailed = false;
  // The e-mail check of step 1 is under way: a second Enter waits for it instead of asking again.
  var regChecking = false;
  var captchaTimer = null;
  var regBusy = false;
  var authStatusIsError = false;

  function ticked(id) {
    var el = $(id);
    return !!el && el.checked;
  }
  function consentTicks() {
    return { terms: ticked('reg-terms'), personalData: ticked('reg-pd'), marketing: ticked('reg-marketing') };
  }

  // kind: '' (working or cleared), 'ok' (success style) or 'error'.
  function setAuthStatus(text, kind) {
    var el = $('auth-status');
    if (!el) return;
    el.textContent = text || '';
    el.classList.toggle('error', kind === 'error');
    authStatusIsError = kind === 'error' && !!text;
    scheduleHitRectsSync();
  }
  function showAccountError(err) {
    setAuthStatus(accountErrorText(err), 'error');
  }
  // During registration the card's own texts for the server's refusal codes come first.
  function showRegisterError(err) {
    var own = AUTH.registerError(err);
    setAuthStatus(own ? tr(own[0], own[1]) : accountErrorText(err), 'error');
  }

  function updateRegButtons() {
    var submit = $('reg-submit');
    if (submit) submit.disabled = regBusy || !AUTH.canRegister(consentTicks());
    var next = $('reg-next2');
    if (next) next.disabled = regBusy;
  }

  function subjectName(row) {
    var ru = typeof row.nameRu === 'string' ? row.nameRu : '';
    var en = typeof row.nameEn === 'string' ? row.nameEn : '';
    var first = HOST.lang() === 'ru' ? ru || en : en || ru;
    return first || row.slug;
  }

  function renderSubjects() {
    var box = $('reg-subjects');
    var more = $('reg-more');
    if (!box) return;
    box.textContent = '';
    if (regSubjects === null) {
      if (regSubjectsLoading) box.textContent = tr('authSubjectsLoading');
      else if (regSubjectsFailed) {
        var retry = document.createElement('button');
        retry.type = 'button';
        retry.id = 'reg-subjects-retry';
        retry.className = 's-action-btn secondary';
        retry.textContent = tr('authCaptchaRetry');
        box.appendChild(retry);
      }
      if (more) more.classList.add('hidden');
      scheduleHitRectsSync();
      return;
    }
    var bySlug = {};
    regSubjects.forEach(function (row) {
      if (!Object.prototype.hasOwnProperty.call(bySlug, row.slug)) bySlug[row.slug] = row;
    });
    var order = AUTH.subjectOrder(regSubjects.map(function (row) { return row.slug; }));
    var popular = function (slug) { return AUTH.POPULAR_SUBJECTS.indexOf(slug) >= 0; };
    order.forEach(function (slug) {
      var picked = regSubjectsPicked.indexOf(slug) >= 0;
      if (regSubjectsFolded && !popular(slug) && !picked) return;
      var chip = document.createElement('label');
      chip.className = 'subject-pill' + (picked ? ' on' : '');
      var box2 = document.createElement('input');
      box2.type = 'checkbox';
      box2.value = slug;
      box2.checked = picked;
      var name = document.createElement('span');
      name.textContent = subjectName(bySlug[slug]);
      chip.appendChild(box2);
      chip.appendChild(name);
      box.appendChild(chip);
    });
    if (more) more.classList.toggle('hidden', !(regSubjectsFolded && order.some(function (s) { return !popular(s); })));
    scheduleHitRectsSync();
  }

  function onSubjectTick(e) {
    var input = e.target;
    if (!input || input.type !== 'checkbox') return;
    var slug = input.value;
    var at = regSubjectsPicked.indexOf(slug);
    if (input.checked && at < 0) regSubjectsPicked.push(slug);
    if (!input.checked && at >= 0) regSubjectsPicked.splice(at, 1);
    var chip = input.closest('.subject-pill');
    if (chip) chip.classList.toggle('on', input.checked);
  }

  function subjectRows(reply) {
    if (!Array.isArray(reply)) return [];
    return reply.filter(function (row) { return HOST.isRecord(row) && typeof row.slug === 'string' && row.slug.trim() !== ''; })
      .map(function (row) { return { slug: row.slug.trim(), nameRu: row.nameRu, nameEn: row.nameEn }; });
  }

  // The catalogue is read once per page life; a failed read is tried again on the next visit.
  function loadSubjects() {
    if (regSubjects !== null) {
      renderSubjects();
      return Promise.resolve();
    }
    if (regSubjectsLoading) return Promise.resolve();
    regSubjectsLoading = true;
    if (authMode === 'reg2' && authStatusIsError) setAuthStatus('', '');
    renderSubjects();
    return HOST.invoke('auth_subjects', { serverUrl: accountServerUrl() }).then(function (reply) {
      var rows = subjectRows(reply);
      // A reply that is no list, or an empty one, is no catalogue: it is not kept, so that it can be
      // asked for again, and the tutor is told.
      regSubjects = rows.length > 0 ? rows : null;
      regSubjectsFailed = rows.length === 0;
      if (regSubjectsFailed && authMode === 'reg2') setAuthStatus(tr('authErrSubjectsLoad'), 'error');
    }, function (err) {
      regSubjects = null;
      regSubjectsFailed = true;
      if (authMode === 'reg2') showAccountError(err);
    }).then(function () {
      regSubjectsLoading = false;
      renderSubjects();
      if (authMode === 'reg2' && HOST.isOpen('auth-scrim')) focusFirst('#reg-subjects input, #reg-subjects-retry');
    });
  }

  function renderConsentLabel(id, key) {
    var el = $(id);
    if (!el) return;
    // The message table's own mark-up: links that name a legal document.
    el.innerHTML = tr(key);
    el.querySelectorAll('a[data-doc]').forEach(function (a) {
      a.removeAttribute('href');
      a.setAttribute('role', 'link');
      a.setAttribute('tabindex', '0');
    });
  }

  function renderSentBody() {
    var body = $('sent-body');
    if (!body) return;
    var parts = tr('authSentBody').split('{email}');
    body.textContent = '';
    parts.forEach(function (part, i) {
      if (i > 0) {
        var bold = document.createElement('b');
        bold.className = 'auth-email';
        bold.textContent = regDraft.email;
        body.appendChild(bold);
      }
      if (part !== '') body.appendChild(document.createTextNode(part));
    });
  }

  function labelField(id, key) {
    var el = $(id);
    if (!el) return;
    el.placeholder = tr(key);
    el.setAttribute('aria-label', tr(key));
  }

  function renderAuth() {
    var card = $('auth-card');
    if (!card || !AUTH) return;
    card.setAttribute('data-mode', authMode);
    card.querySelectorAll('.auth-pane').forEach(function (pane) {
      pane.classList.toggle('hidden', pane.getAttribute('data-pane') !== authMode);
    });
    var titles = PANE_TITLES[authMode];
    setText('auth-title', tr(titles[0]));
    setText('auth-subtitle', titles[1] ? tr(titles[1]) : '');
    $('auth-subtitle').classList.toggle('hidden', !titles[1]);
    var step = STEPS[authMode];
    setText('auth-step', step ? tr('authStep', { n: step }) : '');
    $('auth-step').classList.toggle('hidden', !step);

    labelField('auth-email', 'phAcctEmail');
    labelField('reg-email', 'phAcctEmail');
    labelField('auth-password', 'phAcctPassword');
    labelField('reg-password', 'phAcctPassword');
    labelField('reg-password2', 'authPasswordRepeat');
    labelField('reg-name', 'authName');
    labelField('reg-invite', 'authInvite');
    setText('auth-submit', tr('btnSignIn'));
    setText('auth-signin', tr('btnSignIn'));
    setText('auth-forgot', tr('acctResetOnSite'));
    setText('auth-no-account-text', tr('authNoAccount'));
    setText('auth-signup', tr('authSignup'));
    setText('reg-submit', tr('authSignup'));
    setText('reg-next', tr('authNext'));
    setText('reg-next2', tr('authNext'));
    setText('auth-have-account-text', tr('authHaveAccount'));
    setText('reg-subjects-hint', tr('authSubjectsHint'));
    setText('reg-more', tr('authSubjectsMore'));
    ['reg-back', 'reg-back3', 'captcha-back'].forEach(function (id) { setText(id, tr('authBack')); });
    setText('reg-req-note', tr('authReqNote'));
    setText('reg-consents-legend', tr('authConsentsTitle'));
    setText('captcha-fail', tr('authCaptchaFail'));
    setText('captcha-retry', tr('authCaptchaRetry'));
    setText('sent-hint', tr('authSentHint'));
    setText('sent-done', tr('authSentDone'));
    setText('sent-resend', tr('authSentResend'));
    setText('auth-later', tr('authLater'));
    var frame = $('captcha-frame');
    if (frame) frame.title = tr('authCaptchaTitle');
    renderConsentLabel('reg-doc-terms', 'authDocTerms');
    renderConsentLabel('reg-doc-pd', 'authDocPersonal');
    renderConsentLabel('reg-doc-marketing', 'authDocMarketing');
    renderSentBody();
    if (authMode === 'reg2') renderSubjects();
    $('auth-later').classList.toggle('hidden', authMode === 'sent');
    updateRegButtons();
    scheduleHitRectsSync();
  }

  function focusFirst(selector) {
    var el = document.querySelector(selector);
    if (el) el.focus();
  }

  function setAuthMode(mode) {
    if (AUTH.AUTH_PANES.indexOf(mode) < 0) return;
    if (mode !== 'captcha') stopCaptcha();
    authMode = mode;
    setAuthStatus('', '');
    renderAuth();
    if (mode === 'login') $(fieldValue('auth-email') !== '' ? 'auth-password' : 'auth-email').focus();
    else if (mode === 'reg1') $(fieldValue('reg-name') !== '' ? 'reg-email' : 'reg-name').focus();
    else if (mode === 'reg2') focusFirst('#reg-subjects input');
    else if (mode === 'reg3') $('reg-terms').focus();
    else if (mode === 'sent') $('sent-done').focus();
  }

  // ---- Captcha ----

  function stopCaptcha() {
    clearTimeout(captchaTimer);
    captchaTimer = null;
    var frame = $('captcha-frame');
    if (!frame || !frame.hasAttribute('src')) return;
    // A fresh frame without an address: the widget's page unloads and its window can say nothing more.
    var fresh = /** @type {HTMLElement} */ (frame.cloneNode(false));
    fresh.removeAttribute('src');
    frame.parentNode.replaceChild(fresh, frame);
  }

  // The frame is shown only once its widget is drawn: until then a note waits in its place, so
  // that an unreachable site never shows the engine's own error page. A failure shows the page's
  // note with the retry button and folds the frame out of sight, where it goes on loading: a widget
  // that draws late still says "ready" and shows, and its token still registers.
  function setCaptchaView(view) {
    var frame = $('captcha-frame');
    frame.classList.toggle('waiting', view === 'wait');
    frame.classList.toggle('silent', view === 'fail');
    var wait = $('captcha-wait');
    if (wait) {
      wait.textContent = tr('repLoading');
      wait.classList.toggle('hidden', view !== 'wait');
    }
    $('captcha-fail').classList.toggle('hidden', view !== 'fail');
    $('captcha-retry').classList.toggle('hidden', view !== 'fail');
    scheduleHitRectsSync();
  }

  function onCaptchaSilent() {
    clearTimeout(captchaTimer);
    captchaTimer = null;
    setCaptchaView('fail');
  }

  function startCaptcha() {
    stopCaptcha();
    // Offline there is nothing to wait for.
    if (navigator.onLine === false) {
      setCaptchaView('fail');
      return;
    }
    setCaptchaView('wait');
    $('captcha-frame').src = AUTH.CAPTCHA_URL + '?hl=' + encodeURIComponent(HOST.lang());
    captchaTimer = setTimeout(onCaptchaSilent, AUTH.CAPTCHA_TIMEOUT_MS);
  }

  // The connection went while the widget was still loading.
  function onOffline() {
    if (captchaTimer !== null) onCaptchaSilent();
  }

  function onWindowMessage(e) {
    if (authMode !== 'captcha' || !HOST.isOpen('auth-scrim')) return;
    var frame = $('captcha-frame');
    var msg = AUTH.parseCaptchaMessage(e, frame ? frame.contentWindow : null);
    if (!msg) return;
    if (msg.type === 'ready') {
      clearTimeout(captchaTimer);
      captchaTimer = null;
      setCaptchaView('ready');
    } else if (msg.type === 'token' && !regBusy) {
      stopCaptcha();
      submitRegistration(msg.token);
    }
  }

  // ---- Steps ----

  function registerStep1() {
    regDraft = {
      name: fieldValue('reg-name').trim(), email: fieldValue('reg-email').trim(),
      password: fieldValue('reg-password'), repeat: fieldValue('reg-password2'),
      invite: AUTH.normalizeInvite(fieldValue('reg-invite')), accepted: [],
    };
    if (regChecking) return Promise.resolve();
    var problem = AUTH.checkStart(regDraft);
    if (problem) {
      setAuthStatus(tr(problem), 'error');
      return Promise.resolve();
    }
    var btn = $('reg-next');
    btn.disabled = true;
    regChecking = true;
    setAuthStatus(tr('acctWorking'), '');
    var args = { serverUrl: accountServerUrl(), email: regDraft.email, inviteCode: regDraft.invite || null };
    return HOST.invoke('auth_register_check', args).then(function () {
      if (authMode !== 'reg1' || !HOST.isOpen('auth-scrim')) return;
      setAuthMode('reg2');
      loadSubjects();
    }, function (err) {
      if (authMode === 'reg1') showRegisterError(err);
    }).then(function () {
      regChecking = false;
      btn.disabled = false;
    });
  }

  function registerStep2() {
    // Without a catalogue there is nothing to pick: Next loads it again.
    if (regSubjects === null) {
      loadSubjects();
      return;
    }
    var problem = AUTH.checkSubjects(regSubjectsPicked);
    if (problem) setAuthStatus(tr(problem), 'error');
    else setAuthMode('reg3');
  }

  function registerStep3() {
    var ticks = consentTicks();
    var problem = AUTH.checkConsents(ticks);
    if (problem) {
      setAuthStatus(tr(problem), 'error');
      return;
    }
    regDraft.accepted = AUTH.acceptedDocuments(ticks);
    if (AUTH.needsCaptcha(accountServerUrl())) {
      setAuthMode('captcha');
      startCaptcha();
    } else {
      submitRegistration(null);
    }
  }

  // One registration at a time; the draft keeps the password after a refusal so that a new attempt
  // needs no typing, and loses it once the account exists.
  function submitRegistration(captchaToken) {
    if (regBusy) return Promise.resolve();
    regBusy = true;
    updateRegButtons();
    setAuthStatus(tr('acctWorking'), '');
    var args = {
      serverUrl: accountServerUrl(), email: regDraft.email, password: regDraft.password, name: regDraft.name,
      acceptedDocuments: regDraft.accepted.slice(), subjectSlugs: regSubjectsPicked.slice(),
      captchaToken: captchaToken || null, inviteCode: regDraft.invite || null, language: HOST.lang(),
    };
    return HOST.invoke('auth_register', args).then(function () {
      args = null;
      regDraft.password = '';
      regDraft.repeat = '';
      setField('reg-password', '');
      setField('reg-password2', '');
      regBusy = false;
      return HOST.refreshAfterAccountChange().then(function () {
        HOST.reloadDashboard();
        setAuthMode('sent');
      });
    }, function (err) {
      args = null;
      regBusy = false;
      var code = err && typeof err === 'object' && typeof err.code === 'string' ? err.code : '';
      var back = (err && err.kind === 'email_taken') || code.indexOf('invite_code') === 0 ? 'reg1' : 'reg3';
      setAuthMode(back);
      showRegisterError(err);
    }).then(function () {
      regBusy = false;
      updateRegButtons();
    });
  }

  function doLogin() {
    var email = fieldValue('auth-email').trim();
    if (email === '' || fieldValue('auth-password') === '') {
      setAuthStatus(tr('acctErrValidation'), 'error');
      return Promise.resolve();
    }
    var btn = $('auth-submit');
    btn.disabled = true;
    setAuthStatus(tr('acctWorking'), '');
    return HOST.invoke('auth_login', { serverUrl: accountServerUrl(), email: email, password: fieldValue('auth-password') })
      .then(function () {
        setField('auth-password', '');
        return HOST.refreshAfterAccountChange().then(function () {
          closeAuth();
          var settings = HOST.getSettings();
          var shown = typeof settings.accountEmail === 'string' && settings.accountEmail !== '' ? settings.accountEmail : email;
          HOST.showToast(tr('authDone', { email: shown }), 3000);
          HOST.reloadDashboard();
        });
      }, showAccountError)
      .then(function () {
        btn.disabled = false;
      });
  }

  function resendVerification() {
    var btn = $('sent-resend');
    btn.disabled = true;
    return HOST.invoke('account_resend_verification').then(function (already) {
      setAuthStatus(tr(already === true ? 'authSentAlready' : 'authSentResent'), 'ok');
    }, showAccountError).then(function () {
      // Live again whatever the answer, so a failed send can be tried once more.
      btn.disabled = false;
    });
  }

  function onAuthSubmit(e) {
    e.preventDefault();
    if (FORM_PANES.indexOf(authMode) < 0) return;
    if (authMode === 'login') doLogin();
    else if (authMode === 'reg1') registerStep1();
    else if (authMode === 'reg2') registerStep2();
    else if (!regBusy) registerStep3();
  }

  function openAuth(mode) {
    if (!AUTH) return;
    var settings = HOST.getSettings();
    var email = typeof settings.accountEmail === 'string' ? settings.accountEmail : '';
    var pane = mode === 'login' ? 'login' : mode === 'register' ? 'reg1' : email !== '' ? 'login' : 'reg1';
    setField('auth-password', '');
    if (fieldValue('auth-email') === '') setField('auth-email', email);
    $('auth-scrim').classList.remove('hidden');
    HOST.syncModalActiveState();
    setAuthMode(pane);
  }

  function closeAuth() {
    if (AUTH) stopCaptcha();
    regDraft = emptyDraft();
    ['reg-password', 'reg-password2', 'auth-password'].forEach(function (id) { setField(id, ''); });
    ['reg-terms', 'reg-pd', 'reg-marketing'].forEach(function (id) {
      var el = $(id);
      if (el) el.checked = false;
    });
    if (AUTH) updateRegButtons();
    HOST.hideOverlay('auth-scrim');
  }

  // A document link opens in the system browser; it neither navigates this window nor ticks its box.
  function onDocLink(e) {
    var link = e.target && e.target.closest ? e.target.closest('a[data-doc]') : null;
    if (!link) return false;
    e.preventDefault();
    openSystemUrl(AUTH.legalUrl(link.getAttribute('data-doc')));
    return true;
  }

  function attachAuthListeners() {
    var card = $('auth-card');
    if (!card || !AUTH) return;
    card.addEventListener('submit', onAuthSubmit);
    card.addEventListener('click', onDocLink);
    card.addEventListener('keydown', function (e) {
      var target = /** @type {Element} */ (e.target);
      if ((e.key === 'Enter' || e.key === ' ') && target.matches && target.matches('a[data-doc]')) onDocLink(e);
    });
    var clearError = function () {
      if (authStatusIsError) setAuthStatus('', '');
    };
    card.addEventListener('input', clearError);
    card.addEventListener('change', clearError);
    ['reg-terms', 'reg-pd', 'reg-marketing'].forEach(function (id) { on(id, 'change', updateRegButtons); });
    on('reg-subjects', 'change', onSubjectTick);
    on('reg-subjects', 'click', function (e) {
      if (e.target && e.target.id === 'reg-subjects-retry') loadSubjects();
    });
    on('reg-more', 'click', function () {
      regSubjectsFolded = false;
      renderSubjects();
    });
    on('auth-signup', 'click', function () { setAuthMode('reg1'); });
    on('auth-signin', 'click', function () {
      if (fieldValue('auth-email') === '') setField('auth-email', fieldValue('reg-email').trim());
      setAuthMode('login');
    });
    on('auth-forgot', 'click', function () { openSystemUrl(AUTH.ACCOUNT_SITE + '/#reset'); });
    on('reg-back', 'click', function () { setAuthMode('reg1'); });
    on('reg-back3', 'click', function () { setAuthMode('reg2'); });
    on('captcha-back', 'click', function () { setAuthMode('reg3'); });
    on('captcha-retry', 'click', startCaptcha);
    on('sent-done', 'click', closeAuth);
    on('sent-resend', 'click', resendVerification);
    on('auth-later', 'click', closeAuth);
    window.addEventListener('message', onWindowMessage);
    window.addEventListener('offline', onOffline);
  }

  attachAuthListeners();
  // The controller's first paint in the interface language may come before this module has loaded.
  renderAuth();

  window.KAVRO_AUTH_UI = Object.freeze({
    open: openAuth,
    close: closeAuth,
    render: renderAuth,
  });
})();
