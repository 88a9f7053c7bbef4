// @ts-check
/* The settings dialog: its tabs, the device lists and the permission line, launch at login, the
   language and theme segments (and the theme itself), the account section of the first tab, and
   saving on close. The sound check, the taught subjects, the linked bots and the partner tab belong
   to their own modules. Publishes window.KAVRO_SETTINGS_UI; the controller opens it, saves and closes
   it (the settings key, Escape, the dimmed area, another panel opening) and repaints it with the page. */
(function () {
  'use strict';

  var HOST = window.KAVRO_HOST;
  if (!HOST) return;

  var CONN = window.KAVRO_CONN_STATE;
  var AUTH = window.KAVRO_AUTH_STATE;
  var $ = HOST.byId;
  var on = HOST.on;
  var tr = HOST.tr;
  var setText = HOST.setText;
  var invoke = HOST.invoke;
  var isRecord = HOST.isRecord;
  var isOpen = HOST.isOpen;
  var fieldValue = HOST.fieldValue;
  var setField = HOST.setField;
  var accountErrorText = HOST.accountErrorText;
  var openSystemUrl = HOST.openSystemUrl;
  var scheduleHitRectsSync = HOST.scheduleHitRectsSync;

  function noop() {}

  // ---------- The theme: a preference of the pages, kept in local storage ----------

  var THEME_KEY = 'kavro-theme';
  var darkQuery = null;
  try {
    darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
  } catch (e) {
    darkQuery = null;
  }

  function storedTheme() {
    try {
      var v = localStorage.getItem(THEME_KEY);
      return v === 'dark' || v === 'system' ? v : 'light';
    } catch (e) {
      return 'light';
    }
  }

  function applyTheme(pref) {
    var value = pref === 'dark' || pref === 'system' ? pref : 'light';
    try {
      localStorage.setItem(THEME_KEY, value);
    } catch (e) {
      // Storage may be off; the theme still applies for this page.
    }
    var dark = value === 'dark' || (value === 'system' && !!darkQuery && darkQuery.matches);
    document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
    document.querySelectorAll('#theme-seg [data-theme]').forEach(function (b) {
      b.classList.toggle('on', b.getAttribute('data-theme') === value);
    });
  }

  // The stored preference applies at load; "system" follows the system's switch while the page is open.
  function watchTheme() {
    applyTheme(storedTheme());
    if (!darkQuery || typeof darkQuery.addEventListener !== 'function') return;
    darkQuery.addEventListener('change', function () {
      if (storedTheme() === 'system') applyTheme('system');
    });
  }

  // ---------- The dialog ----------

  var SETTINGS_TEXTS = {
    's-modal-title': 'settingsModalTitle', 's-done-btn': 'settingsDone', 'tab-btn-server': 'tabServer',
    'tab-btn-audio': 'tabAudio', 'tab-btn-view': 'tabView', 'tab-btn-partner': 'tabPartner', 'lbl-account': 'lblAccount',
    'chk-autostart': 'chkAutostart', 'lbl-tutor-mic': 'lblTutorMic', 'lbl-student-audio': 'lblStudentAudio',
    'lbl-permissions': 'lblPermissions', 'btn-request-perms': 'btnRefreshPerms', 'btn-open-mic-os': 'btnOpenMicSettings',
    'btn-open-screen-os': 'btnOpenScreenSettings', 'lbl-theme': 'lblTheme', 'theme-btn-light': 'themeLight',
    'theme-btn-dark': 'themeDark', 'theme-btn-system': 'themeSystem', 'lbl-language': 'lblLanguage',
  };

  var settingsTab = 'server';
  // Whether the device lists were filled from the native side at least once in this page's life:
  // until then the selects hold nothing of the tutor's, and saving must not overwrite the choice.
  var deviceListsLoaded = false;
  var lastPermissions = null;
  var deviceLists = { inputs: [], outputs: [] };

  // Windows and Linux capture the student from any output's loopback and ask only for the microphone.
  function loopbackPlatform() {
    var name = HOST.getPlatform().platform;
    return name === 'windows' || name === 'linux';
  }

  function renderTexts() {
    Object.keys(SETTINGS_TEXTS).forEach(function (id) { setText(id, tr(SETTINGS_TEXTS[id])); });
    if (lastPermissions) renderPermissions(lastPermissions);
    if (deviceListsLoaded && isOpen('settings-scrim')) refreshDeviceOptionTexts();
  }

  function selectTab(name) {
    var found = false;
    document.querySelectorAll('#settings-card .s-tab').forEach(function (tab) {
      var on = tab.getAttribute('data-tab') === name;
      found = found || on;
      tab.classList.toggle('on', on);
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
    });
    if (!found) return;
    document.querySelectorAll('#settings-card .s-pane').forEach(function (pane) {
      pane.classList.toggle('hidden', pane.getAttribute('data-pane') !== name);
    });
    settingsTab = name;
    syncSoundCheck();
    scheduleHitRectsSync();
  }

  // The sound check runs only while the Audio tab of an open dialog is shown.
  function syncSoundCheck() {
    HOST.callModule('KAVRO_TUTOR_UI', 'syncSettingsSoundCheck', isOpen('settings-scrim') && settingsTab === 'audio');
  }

  function markSegments() {
    var code = HOST.lang();
    document.querySelectorAll('#lang-seg [data-lang]').forEach(function (b) {
      b.classList.toggle('on', b.getAttribute('data-lang') === code);
    });
    var theme = storedTheme();
    document.querySelectorAll('#theme-seg [data-theme]').forEach(function (b) {
      b.classList.toggle('on', b.getAttribute('data-theme') === theme);
    });
  }

  function addOption(select, value, text) {
    var opt = document.createElement('option');
    opt.value = value;
    opt.textContent = text;
    select.appendChild(opt);
  }

  function deviceRows(list) {
    if (!Array.isArray(list)) return [];
    return list.filter(function (d) { return isRecord(d) && typeof d.id === 'string' && d.id !== ''; }).map(function (d) {
      return { id: d.id, label: typeof d.label === 'string' && d.label !== '' ? d.label : d.id };
    });
  }

  function chooseOrDefault(select, wanted, fallback) {
    var value = typeof wanted === 'string' ? wanted : '';
    var has = Array.prototype.some.call(select.options, function (o) { return o.value === value; });
    select.value = value !== '' && has ? value : fallback;
  }

  function fillDeviceLists(tutorWanted, studentWanted) {
    var mic = $('cfg-tutor-device');
    var student = $('cfg-student-source');
    if (!mic || !student) return;
    mic.textContent = '';
    addOption(mic, 'default', tr('devDefaultMic'));
    deviceLists.inputs.forEach(function (d) { addOption(mic, d.id, d.label); });
    chooseOrDefault(mic, tutorWanted, 'default');

    student.textContent = '';
    addOption(student, 'system', tr('devSystemLoopback'));
    if (loopbackPlatform()) {
      deviceLists.outputs.forEach(function (d) { addOption(student, d.id, tr('devLoopback', { label: d.label })); });
    } else {
      addOption(student, 'coreaudio_tap', tr('devMacCoreAudioTap'));
      addOption(student, 'sck', tr('devMacSck'));
    }
    deviceLists.inputs.forEach(function (d) { addOption(student, 'input:' + d.id, tr('devInput', { label: d.label })); });
    addOption(student, 'off', tr('devStudentOff'));
    chooseOrDefault(student, studentWanted, 'system');
  }

  // A change of language while the dialog is open keeps the tutor's current picks.
  function refreshDeviceOptionTexts() {
    fillDeviceLists(fieldValue('cfg-tutor-device'), fieldValue('cfg-student-source'));
  }

  function renderPermissions(status) {
    lastPermissions = status;
    var word = function (value) { return tr(value === 'granted' ? 'permGranted' : 'permDenied'); };
    var micOnly = loopbackPlatform();
    setText('perm-status-text', micOnly
      ? tr('permStatusLineWin', { mic: word(status.mic) })
      : tr('permStatusLine', { mic: word(status.mic), screen: word(status.screen) }));
    // Only the systems that have such a settings page get a button that opens one.
    var hasPages = HOST.systemSettingsPage('mic') !== '';
    var micBtn = $('btn-open-mic-os');
    var screenBtn = $('btn-open-screen-os');
    if (micBtn) micBtn.classList.toggle('hidden', !hasPages);
    if (screenBtn) screenBtn.classList.toggle('hidden', !hasPages || micOnly);
  }

  function loadDevicesAndPermissions() {
    return Promise.all([invoke('list_devices'), invoke('get_permissions_status')]).then(function (answers) {
      var lists = isRecord(answers[0]) ? answers[0] : {};
      deviceLists = { inputs: deviceRows(lists.inputs), outputs: deviceRows(lists.outputs) };
      deviceListsLoaded = true;
      var settings = HOST.getSettings();
      fillDeviceLists(settings.tutorDevice, settings.studentSource);
      if (isRecord(answers[1])) renderPermissions(answers[1]);
    }, noop);
  }

  function fillForm() {
    fillAccountBox();
    var box = $('cfg-autostart');
    invoke('get_autostart').then(function (on) {
      if (box) box.checked = on === true;
    }, function () {
      if (box) box.checked = false;
    });
    markSegments();
  }

  function openSettings() {
    if (isOpen('settings-scrim')) return;
    HOST.beforePanelOpen('settings');
    fillForm();
    HOST.callModule('KAVRO_TUTOR_UI', 'loadTeach');
    HOST.callModule('KAVRO_GENERATIONS_UI', 'loadBots');
    selectTab(settingsTab);
    $('settings-scrim').classList.remove('hidden');
    scheduleHitRectsSync();
    loadDevicesAndPermissions().then(syncSoundCheck);
  }

  function settingsPatch() {
    var on = document.querySelector('#lang-seg [data-lang].on');
    var patch = { language: on ? on.getAttribute('data-lang') : HOST.lang() };
    if (deviceListsLoaded) {
      patch.tutorDevice = fieldValue('cfg-tutor-device') || 'default';
      patch.studentSource = fieldValue('cfg-student-source') || 'system';
    }
    return patch;
  }

  /** @returns {Promise<void>} */
  function saveAndCloseSettings() {
    if (!isOpen('settings-scrim')) return Promise.resolve();
    var patch = settingsPatch();
    HOST.hideOverlay('settings-scrim');
    syncSoundCheck();
    return HOST.saveSettings(patch);
  }

  function onAutostartChange(e) {
    var box = e.target;
    var wanted = box.checked;
    invoke('set_autostart', { enabled: wanted }).then(function (state) {
      box.checked = state === true;
    }, function () {
      box.checked = !wanted;
    });
  }

  function openSystemPage(kind) {
    var page = HOST.systemSettingsPage(kind);
    if (page) openSystemUrl(page);
  }

  function attachSettingsListeners() {
    on('s-done-btn', 'click', function () { saveAndCloseSettings(); });
    document.querySelectorAll('#settings-card .s-tab').forEach(function (tab) {
      tab.addEventListener('click', function () { selectTab(tab.getAttribute('data-tab')); });
    });
    on('lang-seg', 'click', function (e) {
      var b = e.target.closest('[data-lang]');
      if (!b) return;
      document.querySelectorAll('#lang-seg [data-lang]').forEach(function (x) { x.classList.toggle('on', x === b); });
      HOST.setLanguage(b.getAttribute('data-lang'));
    });
    on('theme-seg', 'click', function (e) {
      var b = e.target.closest('[data-theme]');
      if (b) applyTheme(b.getAttribute('data-theme'));
    });
    on('cfg-autostart', 'change', onAutostartChange);
    on('btn-request-perms', 'click', function () {
      invoke('request_permissions').then(function (status) {
        if (isRecord(status)) renderPermissions(status);
      }, noop);
    });
    on('btn-open-mic-os', 'click', function () { openSystemPage('mic'); });
    on('btn-open-screen-os', 'click', function () { openSystemPage('screen'); });
  }

  // ---------- The account section ----------

  var acctMode = 'login';
  var acctModeTouched = false;

  function setAcctStatus(text, isError) {
    var el = $('acct-status');
    if (!el) return;
    el.textContent = text || '';
    el.classList.toggle('error', !!isError && !!text);
  }

  function setAcctMode(mode) {
    acctMode = mode === 'upgrade' ? 'upgrade' : 'login';
    document.querySelectorAll('#acct-mode-seg [data-mode]').forEach(function (b) {
      var onMode = b.getAttribute('data-mode') === acctMode;
      b.classList.toggle('on', onMode);
      b.setAttribute('aria-pressed', onMode ? 'true' : 'false');
    });
    var pw = $('acct-password');
    if (pw) pw.setAttribute('autocomplete', acctMode === 'upgrade' ? 'new-password' : 'current-password');
    setText('btn-acct-submit', tr(acctMode === 'upgrade' ? 'btnUpgrade' : 'btnSignIn'));
  }

  function renderAccountBox() {
    var settings = HOST.getSettings();
    var kind = CONN ? CONN.credentialKind(settings.authToken) : 'logged_out';
    var legacy = kind === 'legacy';
    var inBox = $('acct-in');
    var outBox = $('acct-out');
    if (!inBox || !outBox) return;
    inBox.classList.toggle('hidden', kind !== 'session');
    outBox.classList.toggle('hidden', kind === 'session');
    var shownText = function (v) { return window.KAVRO_I18N.textOf(v) || '—'; };
    setText('acct-who', tr('acctSignedIn', { name: shownText(settings.accountName), email: shownText(settings.accountEmail) }));
    setText('acct-note', tr(legacy ? 'acctLegacyNote' : 'acctSignedOutNote'));
    setText('acct-mode-login', tr('acctModeLogin'));
    setText('acct-mode-upgrade', tr('acctModeUpgrade'));
    $('acct-mode-seg').classList.toggle('hidden', !legacy);
    $('acct-mode-upgrade').classList.toggle('hidden', !legacy);
    var mode = acctMode;
    if (legacy && !acctModeTouched) mode = 'upgrade';
    if (!legacy && mode === 'upgrade') mode = 'login';
    setAcctMode(mode);
    ['acct-email', 'acct-password'].forEach(function (id, i) {
      var el = $(id);
      if (!el) return;
      var label = tr(i === 0 ? 'phAcctEmail' : 'phAcctPassword');
      el.placeholder = label;
      el.setAttribute('aria-label', label);
    });
    setText('acct-signup-q', tr('acctSignupQ'));
    setText('acct-signup-link', tr('acctSignupOnSite'));
    setText('acct-reset-link', tr('acctResetOnSite'));
    setText('btn-resend-verify', tr('acctResendVerify'));
    setText('btn-logout', tr('btnLogout'));
    setText('btn-logout-all', tr('btnLogoutAll'));
  }

  // Filling the form: the e-mail from the settings, never a password left from before.
  function fillAccountBox() {
    setField('acct-password', '');
    var accountEmail = HOST.getSettings().accountEmail;
    var email = typeof accountEmail === 'string' ? accountEmail : '';
    if (fieldValue('acct-email') === '' || email !== '') setField('acct-email', email);
    setAcctStatus('', false);
    renderAccountBox();
  }

  function onAcctSubmit(e) {
    if (e) e.preventDefault();
    var btn = $('btn-acct-submit');
    if (!AUTH || (btn && btn.disabled)) return Promise.resolve();
    var email = fieldValue('acct-email').trim();
    var password = fieldValue('acct-password');
    if (email === '' || password === '') {
      setAcctStatus(tr('acctErrValidation'), true);
      return Promise.resolve();
    }
    if (btn) btn.disabled = true;
    setAcctStatus(tr('acctWorking'), false);
    var cmd = acctMode === 'upgrade' ? 'auth_set_password' : 'auth_login';
    return invoke(cmd, { serverUrl: HOST.accountServerUrl(), email: email, password: password }).then(function () {
      setField('acct-password', '');
      acctModeTouched = false;
      setAcctStatus('', false);
      return HOST.refreshAfterAccountChange();
    }, function (err) {
      setAcctStatus(accountErrorText(err), true);
    }).then(function () {
      if (btn) btn.disabled = false;
    });
  }

  function onAcctModeClick(e) {
    var b = e.target.closest('[data-mode]');
    if (!b) return;
    acctModeTouched = true;
    setAcctMode(b.getAttribute('data-mode'));
    setAcctStatus('', false);
  }

  function signOut(everywhere) {
    return invoke('auth_logout', { everywhere: everywhere }).then(function () {
      acctModeTouched = false;
      return HOST.refreshAfterAccountChange().then(function () { HOST.reloadDashboard(); });
    }, function (err) {
      HOST.showBanner(accountErrorText(err), 8000);
    });
  }

  function onResendVerify() {
    var btn = $('btn-resend-verify');
    if (btn) btn.disabled = true;
    var status = $('acct-verify-status');
    return invoke('account_resend_verification').then(function (already) {
      if (status) status.classList.remove('error');
      setText('acct-verify-status', tr(already === true ? 'acctVerifyAlready' : 'acctVerifySent'));
    }, function (err) {
      if (status) status.classList.add('error');
      setText('acct-verify-status', accountErrorText(err));
    }).then(function () {
      if (btn) btn.disabled = false;
    });
  }

  function attachAccountListeners() {
    on('acct-out', 'submit', onAcctSubmit);
    on('acct-mode-seg', 'click', onAcctModeClick);
    on('btn-logout', 'click', function () { signOut(false); });
    on('btn-logout-all', 'click', function () { signOut(true); });
    on('btn-resend-verify', 'click', onResendVerify);
    on('acct-signup-link', 'click', function () {
      saveAndCloseSettings().then(function () { HOST.openAuth('register'); });
    });
    on('acct-reset-link', 'click', function () {
      if (AUTH) openSystemUrl(AUTH.ACCOUNT_SITE + '/#reset');
    });
  }

  function render() {
    renderTexts();
    renderAccountBox();
  }

  watchTheme();
  attachSettingsListeners();
  attachAccountListeners();
  // The controller's first paint in the interface language may come before this module has loaded.
  render();

  window.KAVRO_SETTINGS_UI = Object.freeze({
    open: openSettings,
    close: saveAndCloseSettings,
    render: render,
    renderAccount: renderAccountBox,
  });
})();
