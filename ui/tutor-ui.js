/* The tutor's own dialogs: recording consent, the first-run language screen, onboarding and the
   sound check. Reaches the native side only through KAVRO_HOST. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  if (!HOST) return;
  var api = {};
  var byId = HOST.byId;
  var el = HOST.el;
  var setText = HOST.setText;
  var tr = HOST.tr;
  var isRecord = HOST.isRecord;

  // ---- Recording consent ----

  // Server requests of the tutor's dialogs: failures carry the server's code, status and detail, so a
  // caller can choose a message for them.
  var tutorApi = HOST.relayApi;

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
    var node = byId(id);
    if (!node) return;
    node.textContent = text;
    node.classList.toggle('error', kind === 'error');
  }

  function paintConsentTexts() {
    var name = consent.student && typeof consent.student.name === 'string' ? consent.student.name : '';
    setText('consent-title', tr('consentTitle', { name: name }));
    setText('consent-explain', tr('consentExplain'));
    setText('consent-copy-btn', tr('consentCopy'));
    setText('consent-preview-summary', tr('consentPreview'));
    setText('consent-confirm-btn', tr('consentConfirm'));
    setText('consent-close-btn', tr('consentLater'));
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
    HOST.setOverlayShown('consent-scrim', false);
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
    HOST.setOverlayShown('consent-scrim', true);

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
    var on = HOST.on;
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
  // Its own scope: the other dialogs of this module keep their helpers apart from these.
  (function () {
    var I18N = window.KAVRO_I18N;
    var ICONS = window.KAVRO_ICONS;
    var TUTOR_STATE = window.KAVRO_TUTOR_STATE;
    var AC = window.KAVRO_AUDIO_CHECK_STATE;
    var ACCOUNT_PATH = '/api/v1/tutors/me';
    var REPAINT_MS = 250;
    // Wording of the permission step per platform family: [title, body, note or null].
    var PERM_TEXTS = {
      windows: ['obPermTitleWin', 'obPermBodyWin', null],
      linux: ['obPermTitleLinux', 'obPermBodyLinux', null],
      macos: ['obPermTitleMac', 'obPermBodyMac', 'obPermNoteMac'],
    };
    var REMOTE_NOTES = { windows: 'obRemoteSessionWin', linux: 'obRemoteSessionLinux' };

    function noop() {}
    var errorText = HOST.errorText;
    function hasKey(key) {
      return !!I18N && Object.prototype.hasOwnProperty.call(I18N.DICT.ru, key);
    }
    function platformName() {
      var p = HOST.getPlatform();
      return p && typeof p.platform === 'string' ? p.platform : '';
    }
    function shown(id) {
      var node = byId(id);
      return !!node && !node.classList.contains('hidden');
    }
    function lessonActive() {
      var t = HOST.getTelemetry();
      return !!t && t.active === true;
    }

    // -- Sound check --

    var acState = null;
    var acOwner = null;
    var acToken = 0;
    var acTicker = null;
    var acPerms = null;
    var acError = null;
    var acLast = { tutor: 0, student: 0 };
    // Opening the devices takes seconds. Every native start and stop of the check goes through one
    // chain, so a stop never overtakes the start it means and a start waits for the previous reply;
    // `startSerial` tells a reply whether a newer start was queued behind it.
    var nativeChain = Promise.resolve();
    var startSerial = 0;

    function queueNative(work) {
      var run = nativeChain.then(work);
      nativeChain = run.then(noop, noop);
      return run;
    }
    function queueStop() {
      return queueNative(function () { return HOST.invoke('audio_check_stop'); }).catch(noop);
    }

    function stopTicker() {
      if (acTicker !== null) clearInterval(acTicker);
      acTicker = null;
    }

    function soundCheckMarkup(root) {
      root.textContent = '';
      root.appendChild(el('div', 'sc-title'));
      var meter = function (channel, iconName) {
        var m = el('div', 'sc-meter meter');
        m.setAttribute('data-ch', channel);
        var ic = el('span', 'ch-ic');
        ic.setAttribute('aria-hidden', 'true');
        ic.innerHTML = ICONS ? ICONS.icon(iconName, { size: 13 }) : '';
        var track = el('span', 'vu-track');
        track.setAttribute('aria-hidden', 'true');
        track.appendChild(el('span', 'vu-fill'));
        m.appendChild(ic);
        m.appendChild(el('span', 'ch-name ch-label'));
        m.appendChild(track);
        return m;
      };
      var status = function (channel) {
        var s = el('div', 'sc-status s-status');
        s.setAttribute('data-ch', channel);
        s.setAttribute('aria-live', 'polite');
        return s;
      };
      root.appendChild(meter('tutor', 'mic'));
      root.appendChild(status('tutor'));
      var row = el('div', 'sc-row');
      row.appendChild(meter('student', 'headphones'));
      var play = el('button', 's-action-btn secondary sc-play');
      play.type = 'button';
      play.addEventListener('click', playSoundCheckTone);
      row.appendChild(play);
      root.appendChild(row);
      root.appendChild(status('student'));
    }

    function mountSoundCheck(root) {
      if (!root) return;
      soundCheckMarkup(root);
      renderSoundCheck();
    }

    function hintContext() {
      var source = acOwner === 'settings' && byId('cfg-student-source')
        ? byId('cfg-student-source').value
        : HOST.getSettings().studentSource;
      return { platform: platformName(), studentSource: source, perms: acPerms };
    }

    function setIfChanged(node, text) {
      if (node && node.textContent !== text) node.textContent = text;
    }

    function renderSoundCheck() {
      if (!AC) return;
      var now = Date.now();
      var ctx = hintContext();
      document.querySelectorAll('.sc-root').forEach(function (root) {
        if (!root.querySelector('.sc-title')) return;
        var inCard = !!root.closest('#onboard-card');
        var text = function (key, vars) {
          return tr(inCard && hasKey(key + 'Ob') ? key + 'Ob' : key, vars);
        };
        setIfChanged(root.querySelector('.sc-title'), tr('acTitle'));
        var play = root.querySelector('.sc-play');
        setIfChanged(play, tr('acPlayTone'));
        if (play) play.disabled = !acState;
        ['tutor', 'student'].forEach(function (channel) {
          var meter = root.querySelector('.sc-meter[data-ch="' + channel + '"]');
          var line = root.querySelector('.sc-status[data-ch="' + channel + '"]');
          if (meter) {
            setIfChanged(meter.querySelector('.ch-name'), tr(channel === 'tutor' ? 'acMicLabel' : 'acSysLabel'));
            var level = acState ? Math.min(1, Math.max(0, Number(acLast[channel]) || 0)) : 0;
            meter.querySelector('.vu-fill').style.width = Math.round(level * 100) + '%';
            meter.classList.toggle('speaking', !!acState && AC.channelStatus(acState, channel, now) === 'ok');
          }
          if (!line) return;
          var message = '';
          var style = null;
          if (acState) {
            var pair = AC.statusLine(acState, channel, now, ctx);
            message = text(pair[0]);
            style = pair[1];
          } else if (channel === 'tutor' && acError) {
            message = text(acError[0], acError[1]);
            style = 'err';
          }
          setIfChanged(line, message);
          line.classList.toggle('ok', style === 'ok');
          line.classList.toggle('error', style === 'err');
        });
      });
    }

    function fieldValue(id) {
      var node = byId(id);
      return node ? node.value : '';
    }

    function startSoundCheck(owner) {
      var token = ++acToken;
      acOwner = owner;
      acState = null;
      acError = null;
      acLast = { tutor: 0, student: 0 };
      stopTicker();
      renderSoundCheck();
      if (lessonActive()) {
        acError = ['acLessonActive'];
        renderSoundCheck();
        return Promise.resolve();
      }
      var args = {};
      if (owner === 'settings') {
        if (fieldValue('cfg-tutor-device') !== '') args.tutorDevice = fieldValue('cfg-tutor-device');
        if (fieldValue('cfg-student-source') !== '') args.studentSource = fieldValue('cfg-student-source');
      }
      var serial = ++startSerial;
      var start = queueNative(function () { return HOST.invoke('audio_check_start', args); });
      var perms = HOST.invoke('get_permissions_status').then(function (p) { return isRecord(p) ? p : null; }, function () {
        return null;
      });
      return start.then(function (reply) {
        return perms.then(function (p) {
          if (token !== acToken) {
            // Nobody wants this check any more; a newer start queued behind it replaces it natively.
            if (serial === startSerial) queueStop();
            return;
          }
          acPerms = p;
          acState = AC.create(Date.now(), reply);
          if (acTicker === null) acTicker = setInterval(renderSoundCheck, REPAINT_MS);
          renderSoundCheck();
        });
      }, function (err) {
        if (token !== acToken) return;
        var text = errorText(err).trim();
        acError = text === 'lesson_active' ? ['acLessonActive'] : ['acStartFailed', { detail: text }];
        renderSoundCheck();
      });
    }

    // Stops the check of `owner`, or whichever runs when no owner is given. A start still under way is
    // not stopped here: its reply sees the token taken and stops the check then.
    function stopSoundCheck(owner) {
      if (owner && owner !== acOwner) return;
      var ran = acState !== null;
      acToken += 1;
      acOwner = null;
      acState = null;
      acError = null;
      stopTicker();
      if (ran) queueStop();
      renderSoundCheck();
    }

    function playSoundCheckTone() {
      if (!acState) return;
      acState = AC.markTone(acState, Date.now());
      renderSoundCheck();
      HOST.invoke('audio_check_play_tone').catch(function (e) { HOST.showBanner(errorText(e), 8000); });
    }

    function onCheckLevel(payload) {
      if (!acState || !isRecord(payload)) return;
      acLast = { tutor: Number(payload.tutor) || 0, student: Number(payload.student) || 0 };
      acState = AC.applyLevel(acState, payload, Date.now());
      renderSoundCheck();
    }

    // The settings window's check runs while its Audio pane is shown.
    function syncSettingsSoundCheck(visible) {
      if (visible) {
        if (acOwner !== 'settings') startSoundCheck('settings');
      } else {
        stopSoundCheck('settings');
      }
    }

    function onDeviceChoice() {
      if (acOwner === 'settings') startSoundCheck('settings');
    }

    // The native side closed the check when the lesson started.
    function onLessonStatus(payload) {
      if (!isRecord(payload) || payload.active !== true || acOwner === null) return;
      stopSoundCheck();
      acError = ['acLessonActive'];
      renderSoundCheck();
    }

    // -- Account language --

    var serverLanguage = null;
    var pendingLang = null;
    var langAnswer = null;

    function normalize(code) {
      return I18N ? I18N.normalizeLang(code) : 'ru';
    }
    function accountLanguageOf(body) {
      return isRecord(body) && typeof body.language === 'string' && body.language.trim() !== ''
        ? normalize(body.language) : null;
    }
    function readAccountLanguage() {
      return tutorApi('GET', ACCOUNT_PATH).then(accountLanguageOf, function () { return null; });
    }
    function pushLanguage(code) {
      return tutorApi('PATCH', ACCOUNT_PATH, { language: code }).then(function (body) {
        serverLanguage = accountLanguageOf(body) || code;
      }, noop);
    }
    // A settings write that fails still marks the page's copy, so the flow goes on.
    function storeSettings(patch) {
      return HOST.patchSettings(patch).catch(function () { HOST.markSettings(patch); });
    }

    function syncLanguage(allowAsk) {
      var signedIn = HOST.isSignedIn();
      var read = signedIn ? readAccountLanguage() : Promise.resolve(null);
      return read.then(function (server) {
        serverLanguage = server;
        var action = TUTOR_STATE.languageSyncAction({
          localLanguage: HOST.lang(), confirmed: HOST.getSettings().languageConfirmed === true,
          signedIn: signedIn, serverLanguage: server,
        });
        if (action.action === 'adopt') {
          return Promise.resolve(HOST.setLanguage(action.language)).then(function () {
            return storeSettings({ languageConfirmed: true });
          });
        }
        if (action.action === 'push') return pushLanguage(action.language);
        if (action.action === 'ask' && allowAsk) {
          return openLanguageScreen().then(function () {
            if (HOST.isSignedIn()) return pushLanguage(HOST.lang());
            return undefined;
          });
        }
        return undefined;
      });
    }

    function resolveLanguageAtBoot() {
      return syncLanguage(true);
    }

    function onLanguageChanged() {
      if (shown('lang-scrim')) renderLanguageScreen();
      var code = HOST.lang();
      if (HOST.getSettings().languageConfirmed === true && HOST.isSignedIn() && serverLanguage !== null &&
          serverLanguage !== code) {
        pushLanguage(code);
      }
    }

    function languageButtons(box, picked, onPick) {
      box.textContent = '';
      var order = I18N ? I18N.LANGUAGES.filter(function (l) { return l.code === 'ru'; })
        .concat(I18N.LANGUAGES.filter(function (l) { return l.code !== 'ru'; })) : [];
      order.forEach(function (l) {
        var b = el('button', l.code === picked ? 'on' : '', l.label);
        b.type = 'button';
        b.setAttribute('data-lang', l.code);
        b.setAttribute('lang', l.code);
        b.setAttribute('aria-pressed', l.code === picked ? 'true' : 'false');
        b.addEventListener('click', function () { onPick(normalize(l.code)); });
        box.appendChild(b);
      });
    }

    function renderLanguageScreen() {
      setText('lang-title', tr('langPickTitle'));
      setText('lang-body', tr('langPickBody'));
      setText('lang-continue-btn', tr('langPickContinue'));
      var box = byId('lang-choices');
      if (box) {
        languageButtons(box, pendingLang, function (code) {
          pendingLang = code;
          HOST.setLanguage(code);
          renderLanguageScreen();
          var again = box.querySelector('[data-lang="' + code + '"]');
          if (again) again.focus();
        });
      }
    }

    function openLanguageScreen() {
      if (langAnswer) return langAnswer.promise;
      var answer = {};
      answer.promise = new Promise(function (resolve) { answer.resolve = resolve; });
      langAnswer = answer;
      pendingLang = HOST.lang();
      renderLanguageScreen();
      HOST.setOverlayShown('lang-scrim', true);
      var next = byId('lang-continue-btn');
      if (next) next.focus();
      return answer.promise;
    }

    function onLanguageContinue() {
      var code = pendingLang || HOST.lang();
      var answer = langAnswer;
      langAnswer = null;
      HOST.setOverlayShown('lang-scrim', false);
      storeSettings({ language: code, languageConfirmed: true }).then(function () {
        if (answer) answer.resolve(code);
      });
    }

    // -- Onboarding card --

    var STEPS = TUTOR_STATE ? TUTOR_STATE.onboardingSteps() : [];
    var onboardStep = 0;
    var onboardLang = null;
    var onboardPerms = null;

    function stepName() {
      return STEPS[onboardStep];
    }

    // The message table marks words between double asterisks; they become <strong> elements here,
    // the rest stays text.
    function boldText(parent, text) {
      String(text).split('**').forEach(function (part, i) {
        if (part === '') return;
        parent.appendChild(i % 2 === 1 ? el('strong', '', part) : document.createTextNode(part));
      });
    }

    function renderPermissionStep(body) {
      var platform = platformName();
      var texts = PERM_TEXTS[platform] || PERM_TEXTS.windows;
      body.appendChild(el('p', '', tr(texts[1])));
      var rows = el('div', 'perm-rows');
      TUTOR_STATE.permKinds(platform).forEach(function (kind) {
        var raw = onboardPerms ? onboardPerms[kind] : undefined;
        var state = TUTOR_STATE.permState(raw, platform);
        var row = el('div', 'perm-row');
        row.setAttribute('data-state', state);
        var dot = el('span', 'perm-dot');
        dot.setAttribute('aria-hidden', 'true');
        var label = el('div', 'perm-label');
        label.appendChild(el('div', 'perm-name', tr(kind === 'mic' ? 'permRowMic' : 'permRowScreen')));
        label.appendChild(el('div', 'perm-state', tr('permState_' + state)));
        var actions = el('div', 'perm-actions');
        TUTOR_STATE.permActions(platform, kind, state).forEach(function (action) {
          var b = el('button', action === 'open' ? 's-action-btn secondary' : 's-action-btn',
            tr(action === 'open' ? 'permOpenSettings' : 'permAsk'));
          b.type = 'button';
          b.addEventListener('click', function () { onPermAction(action, kind); });
          actions.appendChild(b);
        });
        row.appendChild(dot);
        row.appendChild(label);
        row.appendChild(actions);
        rows.appendChild(row);
      });
      body.appendChild(rows);
      var note = texts[2];
      var info = HOST.getPlatform();
      if (!note && REMOTE_NOTES[platform] && info && info.localConsoleSession === false) note = REMOTE_NOTES[platform];
      if (note) body.appendChild(el('p', 's-note', tr(note)));
      if (onboardPerms === null) {
        HOST.invoke('get_permissions_status').then(function (status) {
          if (!isRecord(status)) return;
          onboardPerms = status;
          if (shown('onboard-scrim') && stepName() === 'permissions') renderOnboardingStep();
        }, noop);
      }
    }

    function onPermAction(action, kind) {
      if (action === 'ask') {
        HOST.invoke('request_permissions').then(function (status) {
          if (!isRecord(status)) return;
          onboardPerms = status;
          if (shown('onboard-scrim') && stepName() === 'permissions') renderOnboardingStep();
        }, noop);
        return;
      }
      var page = HOST.systemSettingsPage(kind);
      if (page) HOST.invoke('open_system_url', { target: page }).catch(noop);
    }

    function renderOnboardingStep() {
      var card = byId('onboard-card');
      var body = byId('ob-body');
      if (!card || !body || !TUTOR_STATE) return;
      var name = stepName();
      card.setAttribute('data-step', name);
      var dots = byId('ob-dots');
      if (dots) {
        dots.textContent = '';
        STEPS.forEach(function (s, i) {
          var dot = el('span', i === onboardStep ? 'on' : '');
          dots.appendChild(dot);
        });
        dots.setAttribute('aria-label', tr('tourStepOf', { n: onboardStep + 1, total: STEPS.length }));
      }
      body.textContent = '';
      var title = '';
      if (name === 'language') {
        title = 'langPickTitle';
        body.appendChild(el('p', '', tr('langPickBody')));
        var box = el('div', 'lang-choices');
        languageButtons(box, onboardLang, function (code) {
          onboardLang = code;
          HOST.setLanguage(code);
          renderOnboardingStep();
          var again = byId('ob-body').querySelector('[data-lang="' + code + '"]');
          if (again) again.focus();
        });
        body.appendChild(box);
      } else if (name === 'welcome') {
        title = 'obWelcomeTitle';
        // The message table's own mark-up.
        body.innerHTML = tr('obWelcomeBody');
      } else if (name === 'permissions') {
        title = (PERM_TEXTS[platformName()] || PERM_TEXTS.windows)[0];
        renderPermissionStep(body);
      } else if (name === 'sound') {
        title = 'obSoundTitle';
        var p = el('p');
        boldText(p, tr('obSoundBody'));
        body.appendChild(p);
        var root = el('div', 'sc-root s-perm-box');
        body.appendChild(root);
        mountSoundCheck(root);
      }
      setText('ob-title', tr(title));
      setText('ob-skip-btn', tr('obSkip'));
      setText('ob-back-btn', tr('obBack'));
      setText('ob-next-btn', tr(name === 'language' ? 'langPickContinue' : 'obNext'));
      byId('ob-back-btn').classList.toggle('hidden', onboardStep === 0);
      byId('ob-skip-btn').classList.toggle('hidden', name === 'language');
      if (name === 'sound') {
        if (acOwner !== 'onboard') startSoundCheck('onboard');
      } else {
        stopSoundCheck('onboard');
      }
      HOST.scheduleHitRectsSync();
    }

    function openOnboarding() {
      onboardStep = 0;
      onboardLang = HOST.lang();
      renderOnboardingStep();
      HOST.setOverlayShown('onboard-scrim', true);
      var next = byId('ob-next-btn');
      if (next) next.focus();
    }

    function confirmLanguage() {
      var chosen = onboardLang || HOST.lang();
      var switched = chosen !== HOST.lang() ? Promise.resolve(HOST.setLanguage(chosen)) : Promise.resolve();
      return switched.then(function () {
        return storeSettings({ language: chosen, languageConfirmed: true });
      });
    }

    function finishOnboardingCard() {
      if (stepName() === 'language') confirmLanguage();
      HOST.setOverlayShown('onboard-scrim', false);
      stopSoundCheck('onboard');
      if (HOST.getSettings().onboarded !== true) {
        HOST.markSettings({ onboarded: true });
        HOST.invoke('update_settings', { patch: { onboarded: true } }).catch(noop);
      }
      // The guided tour follows, and after it the sign-in card while nobody is signed in.
      HOST.openTour({ thenAuth: true });
    }

    function onOnboardNext() {
      var name = stepName();
      if (name === 'language') confirmLanguage();
      if (onboardStep >= STEPS.length - 1) {
        finishOnboardingCard();
        return;
      }
      onboardStep += 1;
      renderOnboardingStep();
    }

    function onOnboardBack() {
      if (onboardStep === 0) return;
      onboardStep -= 1;
      renderOnboardingStep();
    }

    function attachFirstRun() {
      var on = HOST.on;
      on('ob-next-btn', 'click', onOnboardNext);
      on('ob-back-btn', 'click', onOnboardBack);
      on('ob-skip-btn', 'click', finishOnboardingCard);
      on('lang-continue-btn', 'click', onLanguageContinue);
      on('cfg-tutor-device', 'change', onDeviceChoice);
      on('cfg-student-source', 'change', onDeviceChoice);
      HOST.listen('audio-check-level', onCheckLevel);
      HOST.listen('audio-check-stopped', function () { stopSoundCheck(); });
      HOST.listen('session:telemetry', onLessonStatus);
      HOST.onLanguageChange(onLanguageChanged);
      HOST.onAccountChange(function () { syncLanguage(false).catch(noop); });
      mountSoundCheck(byId('sound-check'));
    }

    if (AC && TUTOR_STATE && TUTOR_STATE.languageSyncAction) {
      attachFirstRun();
      api.mountSoundCheck = mountSoundCheck;
      api.startSoundCheck = startSoundCheck;
      api.stopSoundCheck = stopSoundCheck;
      api.playSoundCheckTone = playSoundCheckTone;
      api.renderSoundCheck = renderSoundCheck;
      api.syncSettingsSoundCheck = syncSettingsSoundCheck;
      api.resolveLanguageAtBoot = resolveLanguageAtBoot;
      api.syncLanguage = syncLanguage;
      api.openLanguageScreen = openLanguageScreen;
      api.openOnboarding = openOnboarding;
      api.renderOnboardStep = renderOnboardingStep;
    }
  })();

  // ---- Support form ----

  var SUPPORT_CLOSE_AFTER_MS = 1600;
  // The message of the send under way, if any: one at a time, answered whether or not the form is
  // still open (a closed form's answer comes as a toast or a banner), and a reopened form waits for it.
  var supportPending = null;
  // The last send failed while the form was closed: a reopened form says so beside the kept text.
  var supportFailedClosed = false;
  var supportCloseTimer = null;

  function buildSupport() {
    var card = byId('support-card');
    if (!card || byId('support-title')) return card;
    var STATE = window.KAVRO_TUTOR_STATE;
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    card.setAttribute('aria-labelledby', 'support-title');
    card.noValidate = true;
    var withId = HOST.withId;
    var head = withId('div', null, 'modal-head');
    var titles = withId('div');
    titles.appendChild(withId('h2', 'support-title', 'modal-title'));
    titles.appendChild(withId('p', 'support-subtitle', 'modal-subtitle'));
    head.appendChild(titles);
    var close = withId('button', 'support-close-btn', 'done-btn');
    close.type = 'button';
    head.appendChild(close);
    card.appendChild(head);
    var topicLabel = withId('label', 'lbl-support-topic', 's-label');
    topicLabel.htmlFor = 'support-topic';
    var topic = withId('select', 'support-topic');
    STATE.SUPPORT_TOPICS.forEach(function (value) {
      var option = document.createElement('option');
      option.value = value;
      topic.appendChild(option);
    });
    var messageLabel = withId('label', 'lbl-support-message', 's-label');
    messageLabel.htmlFor = 'support-message';
    var message = withId('textarea', 'support-message');
    message.rows = 6;
    message.maxLength = 5000;
    var emailLabel = withId('label', 'lbl-support-email', 's-label');
    emailLabel.htmlFor = 'support-email';
    var email = withId('input', 'support-email');
    email.type = 'email';
    email.maxLength = 320;
    email.autocomplete = 'email';
    email.spellcheck = false;
    [topicLabel, topic, messageLabel, message, emailLabel, email, withId('p', 'support-diag-note', 's-note')]
      .forEach(function (node) { card.appendChild(node); });
    var actions = withId('div', null, 's-actions support-actions');
    var send = withId('button', 'support-send-btn', 's-action-btn');
    send.type = 'submit';
    actions.appendChild(send);
    card.appendChild(actions);
    var status = withId('div', 'support-status', 's-status');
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
    var scrim = byId('support-scrim');
    return !!scrim && !scrim.classList.contains('hidden');
  }

  // The status line says a message key (or nothing), so that it follows a language switch.
  function setSupportStatus(key, kind) {
    var status = byId('support-status');
    if (!status) return;
    HOST.say(status, key);
    status.classList.toggle('error', kind === 'error');
    status.classList.toggle('success', kind === 'success');
  }

  function paintSupport() {
    var STATE = window.KAVRO_TUTOR_STATE;
    var t = HOST.tr;
    setText('support-title', t('supTitle'));
    setText('support-subtitle', t('supSubtitle'));
    setText('support-close-btn', t('supClose'));
    setText('lbl-support-topic', t('supTopic'));
    setText('lbl-support-message', t('supMessage'));
    byId('support-message').placeholder = t('supMessagePh');
    setText('lbl-support-email', t('supEmail'));
    setText('support-diag-note', t('supDiag'));
    setText('support-send-btn', t('supSend'));
    var options = byId('support-topic').options;
    STATE.SUPPORT_TOPICS.forEach(function (value, i) { options[i].textContent = t('supTopic_' + value); });
  }

  function setSupportShown(show) {
    HOST.setOverlayShown('support-scrim', show);
  }

  function openSupport(topic) {
    var STATE = window.KAVRO_TUTOR_STATE;
    if (!STATE || !buildSupport()) return;
    HOST.beforePanelOpen('support');
    clearTimeout(supportCloseTimer);
    paintSupport();
    if (STATE.SUPPORT_TOPICS.indexOf(topic) >= 0) byId('support-topic').value = topic;
    var email = byId('support-email');
    var account = HOST.getSettings().accountEmail;
    if (email.value.trim() === '' && typeof account === 'string') email.value = account;
    if (supportPending !== null) setSupportStatus('supSending', '');
    else if (!HOST.isSignedIn()) setSupportStatus('supNeedSignIn', 'error');
    else setSupportStatus(supportFailedClosed ? 'supFailed' : '', 'error');
    supportFailedClosed = false;
    byId('support-send-btn').disabled = supportPending !== null;
    setSupportShown(true);
    byId('support-message').focus();
  }

  function closeSupport() {
    clearTimeout(supportCloseTimer);
    setSupportShown(false);
  }

  function sendSupport() {
    var STATE = window.KAVRO_TUTOR_STATE;
    var form = {
      topic: byId('support-topic').value,
      message: byId('support-message').value,
      email: byId('support-email').value,
    };
    var error = STATE.supportFormError(form);
    if (error) return Promise.resolve(setSupportStatus(error, 'error'));
    if (!HOST.isSignedIn()) return Promise.resolve(setSupportStatus('supNeedSignIn', 'error'));
    if (supportPending !== null) return Promise.resolve();
    var sent = form.message.trim();
    supportPending = sent;
    var button = byId('support-send-btn');
    button.disabled = true;
    setSupportStatus('supSending', '');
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
      supportPending = null;
      button.disabled = false;
      // The text that went out is cleared, so that it is not sent twice; one typed since stays.
      var field = byId('support-message');
      if (field.value.trim() === sent) field.value = '';
      if (supportShown()) {
        setSupportStatus('supSent', 'success');
        supportCloseTimer = setTimeout(closeSupport, SUPPORT_CLOSE_AFTER_MS);
      } else {
        setSupportStatus('', '');
        HOST.showToast(HOST.tr('supSent'), 4000);
      }
    }, function () {
      supportPending = null;
      button.disabled = false;
      setSupportStatus('supFailed', 'error');
      if (!supportShown()) {
        supportFailedClosed = true;
        HOST.showBanner(HOST.tr('supFailed'), 10000);
      }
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

  function teachName(subject) {
    var textOf = window.KAVRO_I18N.textOf;
    var ru = textOf(subject.nameRu);
    var en = textOf(subject.nameEn);
    if (HOST.lang() === 'ru') return ru || en || textOf(subject.slug);
    return en || ru || textOf(subject.slug);
  }

  // The page's own #teach-box (empty in the document) is filled once; without one, a box is made
  // after the account section.
  function buildTeach() {
    var box = document.getElementById('teach-box');
    if (box && document.getElementById('teach-list')) return box;
    if (!box) {
      var pane = document.getElementById('acct-box');
      if (!pane || !pane.parentNode) return null;
      box = document.createElement('div');
      box.id = 'teach-box';
      pane.parentNode.insertBefore(box, pane.nextSibling);
    }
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
  api.renderTeach = renderTeach;

  window.KAVRO_TUTOR_UI = api;
})();
