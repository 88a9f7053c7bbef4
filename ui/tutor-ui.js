/* The tutor's own dialogs: recording consent, the first-run language screen, onboarding and the
   sound check. Reaches the native side only through KAVRO_HOST. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  if (!HOST) return;
  var api = {};

  // ---- Recording consent ----

  // ---- First-run language, onboarding and the sound check ----

  // ---- Support form ----

  var SUPPORT_CLOSE_AFTER_MS = 1600;
  var supportSend = 0;
  var supportCloseTimer = null;

  function supEl(id) {
    return document.getElementById(id);
  }

  function buildSupport() {
    var card = supEl('support-card');
    if (!card || supEl('support-title')) return card;
    var STATE = window.KAVRO_TUTOR_STATE;
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    card.setAttribute('aria-labelledby', 'support-title');
    card.noValidate = true;
    function el(tag, id, cls) {
      var node = document.createElement(tag);
      if (id) node.id = id;
      if (cls) node.className = cls;
      return node;
    }
    var head = el('div', null, 'modal-head');
    var titles = el('div');
    titles.appendChild(el('h2', 'support-title', 'modal-title'));
    titles.appendChild(el('p', 'support-subtitle', 'modal-subtitle'));
    head.appendChild(titles);
    var close = el('button', 'support-close-btn', 'done-btn');
    close.type = 'button';
    head.appendChild(close);
    card.appendChild(head);
    var topicLabel = el('label', 'lbl-support-topic', 's-label');
    topicLabel.htmlFor = 'support-topic';
    var topic = el('select', 'support-topic');
    STATE.SUPPORT_TOPICS.forEach(function (value) {
      var option = document.createElement('option');
      option.value = value;
      topic.appendChild(option);
    });
    var messageLabel = el('label', 'lbl-support-message', 's-label');
    messageLabel.htmlFor = 'support-message';
    var message = el('textarea', 'support-message');
    message.rows = 6;
    message.maxLength = 5000;
    var emailLabel = el('label', 'lbl-support-email', 's-label');
    emailLabel.htmlFor = 'support-email';
    var email = el('input', 'support-email');
    email.type = 'email';
    email.maxLength = 320;
    email.autocomplete = 'email';
    email.spellcheck = false;
    [topicLabel, topic, messageLabel, message, emailLabel, email, el('p', 'support-diag-note', 's-note')]
      .forEach(function (node) { card.appendChild(node); });
    var actions = el('div', null, 's-actions support-actions');
    var send = el('button', 'support-send-btn', 's-action-btn');
    send.type = 'submit';
    actions.appendChild(send);
    card.appendChild(actions);
    var status = el('div', 'support-status', 's-status');
    status.setAttribute('role', 'status');
    card.appendChild(status);
    close.addEventListener('click', closeSupport);
    card.addEventListener('submit', function (e) {
      e.preventDefault();
      sendSupport();
    });
    card.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      closeSupport();
    });
    return card;
  }

  function supportShown() {
    var scrim = supEl('support-scrim');
    return !!scrim && !scrim.classList.contains('hidden');
  }

  function setSupportStatus(text, kind) {
    var status = supEl('support-status');
    if (!status) return;
    status.textContent = text || '';
    status.classList.toggle('error', kind === 'error');
    status.classList.toggle('success', kind === 'success');
  }

  function paintSupport() {
    var STATE = window.KAVRO_TUTOR_STATE;
    var t = HOST.tr;
    supEl('support-title').textContent = t('supTitle');
    supEl('support-subtitle').textContent = t('supSubtitle');
    supEl('support-close-btn').textContent = t('supClose');
    supEl('lbl-support-topic').textContent = t('supTopic');
    supEl('lbl-support-message').textContent = t('supMessage');
    supEl('support-message').placeholder = t('supMessagePh');
    supEl('lbl-support-email').textContent = t('supEmail');
    supEl('support-diag-note').textContent = t('supDiag');
    supEl('support-send-btn').textContent = t('supSend');
    var options = supEl('support-topic').options;
    STATE.SUPPORT_TOPICS.forEach(function (value, i) { options[i].textContent = t('supTopic_' + value); });
  }

  function setSupportShown(show) {
    var scrim = supEl('support-scrim');
    if (!scrim) return;
    scrim.classList.toggle('hidden', !show);
    HOST.syncModalActiveState();
    HOST.scheduleHitRectsSync();
  }

  function openSupport(topic) {
    var STATE = window.KAVRO_TUTOR_STATE;
    if (!STATE || !buildSupport()) return;
    HOST.beforePanelOpen('support');
    clearTimeout(supportCloseTimer);
    paintSupport();
    if (STATE.SUPPORT_TOPICS.indexOf(topic) >= 0) supEl('support-topic').value = topic;
    var email = supEl('support-email');
    var account = HOST.getSettings().accountEmail;
    if (email.value.trim() === '' && typeof account === 'string') email.value = account;
    setSupportStatus(HOST.isSignedIn() ? '' : HOST.tr('supNeedSignIn'), 'error');
    setSupportShown(true);
    supEl('support-message').focus();
  }

  function closeSupport() {
    clearTimeout(supportCloseTimer);
    // A send still under way is no longer shown when it answers.
    supportSend += 1;
    supEl('support-send-btn').disabled = false;
    setSupportShown(false);
  }

  function sendSupport() {
    var STATE = window.KAVRO_TUTOR_STATE;
    var form = {
      topic: supEl('support-topic').value,
      message: supEl('support-message').value,
      email: supEl('support-email').value,
    };
    var error = STATE.supportFormError(form);
    if (error) return Promise.resolve(setSupportStatus(HOST.tr(error), 'error'));
    if (!HOST.isSignedIn()) return Promise.resolve(setSupportStatus(HOST.tr('supNeedSignIn'), 'error'));
    var mine = ++supportSend;
    var button = supEl('support-send-btn');
    button.disabled = true;
    setSupportStatus(HOST.tr('supSending'), '');
    var email = form.email.trim();
    var body = {
      topic: form.topic,
      message: form.message.trim(),
      replyEmail: email === '' ? null : email,
      diagnostics: STATE.buildDiagnostics({
        settings: HOST.getSettings(), platform: HOST.getPlatform(), telemetry: HOST.getTelemetry(),
        appVersion: HOST.getPlatform().appVersion,
      }),
    };
    return HOST.dashApi('POST', '/api/v1/support', body).then(function () {
      if (mine !== supportSend) return;
      button.disabled = false;
      supEl('support-message').value = '';
      setSupportStatus(HOST.tr('supSent'), 'success');
      supportCloseTimer = setTimeout(closeSupport, SUPPORT_CLOSE_AFTER_MS);
    }, function () {
      if (mine !== supportSend) return;
      button.disabled = false;
      setSupportStatus(HOST.tr('supFailed'), 'error');
    });
  }

  var supportBtn = document.getElementById('support-btn');
  if (supportBtn) supportBtn.addEventListener('click', function () { openSupport(); });
  HOST.onLanguageChange(function () { if (supportShown()) paintSupport(); });
  api.openSupport = openSupport;

  // ---- Taught subjects ----

  var teachSubjects = [];
  var teachChosen = [];
  var teachLoading = false;
  // Only the answer of the newest save is shown.
  var teachSave = 0;

  function textOf(value) {
    return typeof value === 'string' ? value : '';
  }

  function teachName(subject) {
    var ru = textOf(subject.nameRu);
    var en = textOf(subject.nameEn);
    if (HOST.lang() === 'ru') return ru || en || subject.slug;
    return en || ru || subject.slug;
  }

  function buildTeach() {
    var box = document.getElementById('teach-box');
    if (box) return box;
    var pane = document.getElementById('acct-box');
    if (!pane || !pane.parentNode) return null;
    box = document.createElement('div');
    box.id = 'teach-box';
    box.className = 'teach-box hidden';
    var label = document.createElement('div');
    label.id = 'lbl-teach';
    label.className = 's-label';
    var multi = document.createElement('details');
    multi.id = 'teach-multi';
    multi.className = 'teach-multi';
    var summary = document.createElement('summary');
    summary.id = 'teach-summary';
    summary.setAttribute('aria-describedby', 'lbl-teach');
    var list = document.createElement('div');
    list.id = 'teach-list';
    list.className = 'teach-list';
    list.setAttribute('role', 'group');
    list.setAttribute('aria-labelledby', 'lbl-teach');
    multi.appendChild(summary);
    multi.appendChild(list);
    var hint = document.createElement('p');
    hint.id = 'teach-hint';
    hint.className = 's-note';
    [label, multi, hint].forEach(function (node) { box.appendChild(node); });
    pane.parentNode.insertBefore(box, pane.nextSibling);
    multi.addEventListener('toggle', function () { HOST.scheduleHitRectsSync(); });
    list.addEventListener('change', function (e) {
      var input = e.target;
      if (input && input.type === 'checkbox') saveTeach(input.value, input.checked, input);
    });
    return box;
  }

  function renderTeach() {
    var box = buildTeach();
    if (!box) return;
    box.classList.toggle('hidden', teachSubjects.length === 0);
    document.getElementById('lbl-teach').textContent = HOST.tr('teachLabel');
    document.getElementById('teach-hint').textContent = HOST.tr('teachHint');
    var chosenNames = teachSubjects.filter(function (s) { return teachChosen.indexOf(s.slug) >= 0; }).map(teachName);
    document.getElementById('teach-summary').textContent = chosenNames.length ? chosenNames.join(', ') : HOST.tr('teachNone');
    var collator = typeof Intl === 'object' ? new Intl.Collator(HOST.lang()) : null;
    var sorted = teachSubjects.slice().sort(function (a, b) {
      return collator ? collator.compare(teachName(a), teachName(b)) : (teachName(a) < teachName(b) ? -1 : 1);
    });
    var list = document.getElementById('teach-list');
    list.textContent = '';
    sorted.forEach(function (subject) {
      var row = document.createElement('label');
      row.className = 'chk-row teach-row';
      var input = document.createElement('input');
      input.type = 'checkbox';
      input.value = subject.slug;
      input.checked = teachChosen.indexOf(subject.slug) >= 0;
      var name = document.createElement('span');
      name.textContent = teachName(subject);
      row.appendChild(input);
      row.appendChild(name);
      list.appendChild(row);
    });
    HOST.scheduleHitRectsSync();
  }

  function slugList(value) {
    return Array.isArray(value) ? value.filter(function (x) { return typeof x === 'string' && x !== ''; }) : [];
  }

  function loadTeach() {
    if (teachLoading || !HOST.isSignedIn()) return Promise.resolve();
    teachLoading = true;
    return Promise.all([HOST.dashApi('GET', '/api/v1/subjects'), HOST.dashApi('GET', '/api/v1/tutors/me')])
      .then(function (replies) {
        teachSubjects = (Array.isArray(replies[0]) ? replies[0] : []).filter(function (s) {
          return s !== null && typeof s === 'object' && typeof s.slug === 'string' && s.slug !== '';
        });
        teachChosen = slugList(replies[1] && replies[1].subjectSlugs);
      }, function () {
        teachSubjects = [];
      })
      .then(function () {
        teachLoading = false;
        renderTeach();
      });
  }

  function saveTeach(slug, checked, input) {
    var previous = teachChosen.slice();
    var next = previous.filter(function (s) { return s !== slug; });
    if (checked) next.push(slug);
    if (next.length === 0) {
      if (input) input.checked = true;
      HOST.showToast(HOST.tr('teachNeedOne'));
      return Promise.resolve();
    }
    var mine = ++teachSave;
    teachChosen = next;
    renderTeach();
    return HOST.dashApi('PATCH', '/api/v1/tutors/me', { subjectSlugs: next }).then(function (reply) {
      if (mine !== teachSave) return;
      var saved = slugList(reply && reply.subjectSlugs);
      teachChosen = reply && Array.isArray(reply.subjectSlugs) ? saved : next;
      renderTeach();
      HOST.invoke('calendar_refresh', {}).catch(function () {});
    }, function () {
      if (mine !== teachSave) return;
      teachChosen = previous;
      renderTeach();
      HOST.showToast(HOST.tr('teachSaveErr'));
    });
  }

  HOST.onLanguageChange(function () { if (document.getElementById('teach-box')) renderTeach(); });
  api.loadTeach = loadTeach;
  api.loadTaughtSubjects = loadTeach;
  api.renderTeach = renderTeach;

  window.KAVRO_TUTOR_UI = api;
})();
