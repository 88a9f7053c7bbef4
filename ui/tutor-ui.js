/* The tutor's own dialogs: recording consent, the first-run language screen, onboarding and the
   sound check. Reaches the native side only through KAVRO_HOST. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  if (!HOST) return;
  var api = {};

  // ---- Recording consent ----

  function byId(id) {
    return document.getElementById(id);
  }
  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // Server requests of the tutor's dialogs through the relay: the body of a 2xx reply; otherwise an
  // error whose text is the reply's `detail` code (or "HTTP " and the status) and which carries the
  // status and the detail, so a caller can choose a message for it.
  function tutorApi(method, path, body) {
    return HOST.invoke('calendar_api', { method: method, path: path, body: body === undefined ? null : body })
      .then(function (reply) {
        var status = reply ? Number(reply.status) : NaN;
        if (status >= 200 && status <= 299) return reply.body;
        var detail = reply && isRecord(reply.body) ? reply.body.detail : undefined;
        var err = new Error(typeof detail === 'string' ? detail : 'HTTP ' + (reply ? reply.status : ''));
        err.status = status;
        err.detail = detail;
        throw err;
      });
  }

  function studentPath(student, tail) {
    return '/api/v1/students/' + encodeURIComponent(String(student.id)) + tail;
  }

  // One dialog at a time; `round` drops replies meant for a dialog that was closed or reopened since.
  var consent = { student: null, version: '', copied: false, busy: false, resolve: null, round: 0 };

  function consentOpen() {
    var scrim = byId('consent-scrim');
    return !!scrim && !scrim.classList.contains('hidden');
  }

  function setConsentStatus(id, text, kind) {
    var el = byId(id);
    if (!el) return;
    el.textContent = text;
    el.classList.toggle('error', kind === 'error');
  }

  function paintConsentTexts() {
    var name = consent.student && typeof consent.student.name === 'string' ? consent.student.name : '';
    var set = function (id, key, vars) {
      var el = byId(id);
      if (el) el.textContent = HOST.tr(key, vars);
    };
    set('consent-title', 'consentTitle', { name: name });
    set('consent-explain', 'consentExplain');
    set('consent-copy-btn', 'consentCopy');
    set('consent-preview-summary', 'consentPreview');
    set('consent-confirm-btn', 'consentConfirm');
    set('consent-close-btn', 'consentLater');
  }

  function syncConsentControls() {
    var tick = byId('consent-checkbox');
    var confirm = byId('consent-confirm-btn');
    var loaded = consent.version !== '';
    if (tick) tick.disabled = !loaded;
    if (confirm) {
      var checked = !!tick && tick.checked;
      confirm.disabled = !canConfirm({ checked: checked, busy: consent.busy, version: consent.version });
    }
  }

  function canConfirm(state) {
    var pure = window.KAVRO_TUTOR_STATE;
    return pure && typeof pure.canConfirmConsent === 'function'
      ? pure.canConfirmConsent(state)
      : state.checked === true && !state.busy && state.version !== '';
  }

  // Hides the dialog and gives the one answer of this opening.
  function closeConsent(answer) {
    var resolve = consent.resolve;
    consent.resolve = null;
    consent.round++;
    consent.busy = false;
    var scrim = byId('consent-scrim');
    if (scrim) scrim.classList.add('hidden');
    HOST.syncModalActiveState();
    HOST.scheduleHitRectsSync();
    if (resolve) resolve(answer === undefined ? null : answer);
  }

  function openConsent(student) {
    // A dialog still open for someone else answers "closed" before the new one takes its place.
    if (consent.resolve) closeConsent(null);
    if (!isRecord(student) || student.id === undefined || student.id === null) return Promise.resolve(null);
    var answer = new Promise(function (resolve) { consent.resolve = resolve; });
    consent.student = student;
    consent.version = '';
    consent.copied = false;
    consent.busy = false;
    var round = consent.round;
    paintConsentTexts();
    var tick = byId('consent-checkbox');
    if (tick) tick.checked = false;
    setConsentStatus('consent-status', '');
    setConsentStatus('consent-copy-status', '');
    var message = byId('consent-message');
    if (message) message.textContent = '';
    var label = byId('consent-checkbox-text');
    if (label) label.textContent = '';
    var preview = document.querySelector('#consent-card .consent-preview');
    if (preview) preview.open = false;
    syncConsentControls();
    var scrim = byId('consent-scrim');
    if (scrim) scrim.classList.remove('hidden');
    HOST.syncModalActiveState();
    HOST.scheduleHitRectsSync();

    tutorApi('GET', studentPath(student, '/consent-template')).then(function (template) {
      if (round !== consent.round) return;
      var t = isRecord(template) ? template : {};
      var version = t.version;
      consent.version = typeof version === 'number' && Number.isFinite(version) ? String(version)
        : typeof version === 'string' ? version : '';
      if (label) label.textContent = typeof t.checkboxText === 'string' ? t.checkboxText : '';
      if (message) message.textContent = typeof t.message === 'string' ? t.message : '';
      if (consent.version === '') setConsentStatus('consent-status', HOST.tr('consentLoadFailed'), 'error');
      syncConsentControls();
    }, function () {
      if (round !== consent.round) return;
      setConsentStatus('consent-status', HOST.tr('consentLoadFailed'), 'error');
      syncConsentControls();
    });
    return answer;
  }

  // When the clipboard refuses, the preview unfolds with its text selected for a copy by hand.
  function copyManually(round) {
    if (round !== consent.round) return;
    var preview = document.querySelector('#consent-card .consent-preview');
    if (preview) preview.open = true;
    var message = byId('consent-message');
    var selection = window.getSelection ? window.getSelection() : null;
    if (message && selection) {
      var range = document.createRange();
      range.selectNodeContents(message);
      selection.removeAllRanges();
      selection.addRange(range);
    }
    setConsentStatus('consent-copy-status', HOST.tr('consentCopyManual'), 'error');
    HOST.scheduleHitRectsSync();
  }

  function onConsentCopy() {
    var message = byId('consent-message');
    var text = message ? message.textContent : '';
    if (!text) return;
    var round = consent.round;
    var clip = navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') {
      copyManually(round);
      return;
    }
    Promise.resolve().then(function () { return clip.writeText(text); }).then(function () {
      if (round !== consent.round) return;
      consent.copied = true;
      setConsentStatus('consent-copy-status', HOST.tr('consentCopied'));
    }, function () { copyManually(round); });
  }

  function onConsentConfirm() {
    var tick = byId('consent-checkbox');
    var state = { checked: !!tick && tick.checked, busy: consent.busy, version: consent.version };
    if (!consent.student || !canConfirm(state)) return;
    consent.busy = true;
    var round = consent.round;
    var student = consent.student;
    syncConsentControls();
    setConsentStatus('consent-status', HOST.tr('consentSaving'));
    tutorApi('POST', studentPath(student, '/consent'), { version: consent.version, templateCopied: consent.copied })
      .then(function (updated) {
        if (round !== consent.round) return;
        var record = isRecord(updated) ? updated : Object.assign({}, student, { consentActive: true });
        closeConsent(record);
      }, function (e) {
        if (round !== consent.round) return;
        consent.busy = false;
        var outdated = e && e.message === 'consent_version_outdated';
        setConsentStatus('consent-status', HOST.tr(outdated ? 'consentOutdated' : 'consentFailed'), 'error');
        syncConsentControls();
      });
  }

  function eraseStudent(student) {
    if (!isRecord(student) || student.id === undefined || student.id === null) {
      return Promise.reject(new Error('HTTP 400'));
    }
    return tutorApi('POST', studentPath(student, '/erase'), { reason: 'consent_revoked' });
  }

  (function attachConsent() {
    var on = function (id, type, fn) {
      var el = byId(id);
      if (el) el.addEventListener(type, fn);
    };
    on('consent-close-btn', 'click', function () { closeConsent(null); });
    on('consent-copy-btn', 'click', onConsentCopy);
    on('consent-confirm-btn', 'click', onConsentConfirm);
    on('consent-checkbox', 'change', syncConsentControls);
    // Captured on the window, ahead of the page's own Escape handling, so only this dialog closes.
    window.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' || !consentOpen()) return;
      e.preventDefault();
      e.stopPropagation();
      closeConsent(null);
    }, true);
    HOST.onLanguageChange(function () {
      if (consentOpen()) paintConsentTexts();
    });
  })();

  api.openConsent = openConsent;
  api.eraseStudent = eraseStudent;

  // ---- First-run language, onboarding and the sound check ----

  window.KAVRO_TUTOR_UI = api;
})();
