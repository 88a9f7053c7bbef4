/* The settings window's Partners tab: the tutor's invite code with a copy button, the time earned
   through it and the tutors who joined with it, from `referrals_status` (the login never reaches the
   page). Names and codes from the server go in as text. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  var STATE = window.KAVRO_PARTNER_STATE;
  var ICONS = window.KAVRO_ICONS;
  var SECTIONS = window.KAVRO_REPORT_SECTIONS;
  if (!HOST || !STATE) return;

  var COPIED_MS = 2000;
  var COPY_FAILED_MS = 4000;

  var data = null;
  var error = '';
  var loading = false;
  var copied = false;
  var copyTimer = null;
  // Advanced by every load and account change: a reply that finds another value is dropped.
  var seq = 0;

  var $ = HOST.byId;
  var setText = HOST.setText;
  var tr = HOST.tr;
  function paneShown() {
    var scrim = $('settings-scrim');
    var pane = document.querySelector('#settings-card .s-pane[data-pane="partner"]');
    return !!scrim && !scrim.classList.contains('hidden') && !!pane && !pane.classList.contains('hidden');
  }

  function renderLabels() {
    setText('ptn-text', tr('ptnText'));
    setText('ptn-code-label', tr('ptnCodeLabel'));
    setText('ptn-list-title', tr('ptnListTitle'));
    setText('ptn-need-auth', tr('ptnNeedSignIn'));
  }

  function renderCopyButton(code) {
    var btn = $('ptn-copy-btn');
    if (!btn) return;
    var key = STATE.copyCaptionKey(copied);
    btn.classList.toggle('copied', !!key);
    if (key) btn.textContent = tr(key);
    else btn.innerHTML = ICONS ? ICONS.icon('copy', { size: 14 }) : '';
    btn.title = tr('ptnCopy');
    btn.setAttribute('aria-label', tr(key || 'ptnCopy'));
    btn.disabled = code === '';
  }

  function render() {
    var signedIn = HOST.isSignedIn();
    var need = $('ptn-need-auth');
    var body = $('ptn-body');
    if (!need || !body) return;
    need.classList.toggle('hidden', signedIn);
    body.classList.toggle('hidden', !signedIn);
    if (!signedIn) return;
    var view = STATE.view(data, HOST.lang());
    setText('ptn-code', view.code !== '' ? view.code : '—');
    setText('ptn-total', tr('ptnTotal', { time: view.total }));
    var note = $('ptn-note');
    if (note) {
      note.textContent = error !== '' ? error : loading && !data ? tr('ptnLoading') : '';
      note.classList.toggle('error', error !== '');
    }
    var list = $('ptn-list');
    if (list) {
      list.textContent = '';
      view.rows.forEach(function (row) {
        var line = document.createElement('div');
        line.className = 'ptn-row';
        var name = document.createElement('span');
        name.className = 'ptn-name';
        name.textContent = row.name;
        var time = document.createElement('span');
        time.className = 'ptn-time';
        time.textContent = row.time;
        line.appendChild(name);
        line.appendChild(time);
        list.appendChild(line);
      });
      if (data && view.empty) {
        var empty = document.createElement('div');
        empty.className = 'ptn-empty';
        empty.textContent = tr('ptnEmpty');
        list.appendChild(empty);
      }
    }
    var title = $('ptn-list-title');
    if (title) title.classList.toggle('hidden', view.empty);
    renderCopyButton(view.code);
    HOST.scheduleHitRectsSync();
  }

  function load() {
    seq += 1;
    if (!HOST.isSignedIn()) {
      data = null;
      error = '';
      loading = false;
      render();
      return Promise.resolve();
    }
    var mine = seq;
    loading = true;
    error = '';
    render();
    return HOST.invoke('referrals_status').then(function (reply) {
      if (mine !== seq) return;
      var key = STATE.errorKey(reply);
      if (key) error = tr(key);
      else data = reply && typeof reply.summary === 'object' ? reply.summary : null;
    }, function () {
      if (mine !== seq) return;
      error = tr('ptnErrNetwork');
    }).then(function () {
      if (mine !== seq) return;
      loading = false;
      render();
    });
  }

  function showCopied() {
    copied = true;
    clearTimeout(copyTimer);
    copyTimer = setTimeout(function () {
      copied = false;
      render();
    }, COPIED_MS);
    render();
  }

  // The report sections' copy: the page's clipboard, else the copy command; the banner when both fail.
  function copyCode() {
    var code = STATE.view(data, HOST.lang()).code;
    if (code === '') return Promise.resolve();
    var copying = SECTIONS ? SECTIONS.copyText(code) : Promise.reject(new Error('no copy'));
    return copying.then(showCopied, function () {
      HOST.showBanner(tr('ptnCopyFailed'), COPY_FAILED_MS);
    });
  }

  function onAccountChange() {
    seq += 1;
    data = null;
    error = '';
    loading = false;
    if (paneShown()) load();
    else render();
  }

  var tabBtn = $('tab-btn-partner');
  if (tabBtn) {
    tabBtn.addEventListener('click', function () {
      renderLabels();
      copied = false;
      clearTimeout(copyTimer);
      load();
    });
  }
  var copyBtn = $('ptn-copy-btn');
  if (copyBtn) copyBtn.addEventListener('click', copyCode);
  HOST.onLanguageChange(function () {
    renderLabels();
    if (paneShown()) render();
  });
  HOST.onAccountChange(onAccountChange);
  // The window remembers its last tab: opened again on Partners, the tab loads as if pressed.
  var scrim = $('settings-scrim');
  if (scrim && typeof MutationObserver === 'function') {
    var wasShown = false;
    new MutationObserver(function () {
      var nowShown = paneShown();
      if (nowShown && !wasShown) load();
      wasShown = nowShown;
    }).observe(scrim, { attributes: true, attributeFilter: ['class'] });
  }
  renderLabels();
  render();
})();
