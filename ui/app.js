/* The main page's controller: the bridge to the native side, the page-wide caches, the module host
   KAVRO_HOST, the window interaction of the page, the capture panel, the native events and the boot.
   Text that comes from the server, the tutor or the native side goes into the page as text; only icon
   SVG and the message table's own mark-up are put in as mark-up. */
(function () {
  'use strict';

  var ICONS = window.KAVRO_ICONS;
  var I18N = window.KAVRO_I18N;
  var CONN = window.KAVRO_CONN_STATE;
  var TUTOR_STATE = window.KAVRO_TUTOR_STATE;

  function noop() {}

  function $(id) {
    return document.getElementById(id);
  }

  // ---------- Bridge ----------

  var SHELL = window.__KAVRO_SHELL__;
  var hasShell = !!SHELL && typeof SHELL.invoke === 'function' && typeof SHELL.listen === 'function';

  // `options.headers` go with a raw byte body (an attachment staged with generation_stage_file).
  function invoke(cmd, args, options) {
    if (!hasShell) return Promise.reject(new Error('The Kavro shell runtime is unavailable'));
    try {
      return Promise.resolve(SHELL.invoke(cmd, args === undefined ? {} : args, options));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Subscriptions last as long as the page; the handler gets the payload alone.
  function listen(event, cb) {
    if (!hasShell) return Promise.resolve(noop);
    try {
      return Promise.resolve(SHELL.listen(event, function (envelope) {
        cb(envelope ? envelope.payload : undefined);
      })).catch(function () { return noop; });
    } catch (e) {
      return Promise.resolve(noop);
    }
  }

  // The text of a rejection: its message when it has one, else the value itself.
  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    if (e === undefined || e === null) return '';
    return String(e);
  }

  // ---------- Caches ----------

  var DEFAULT_SETTINGS = Object.freeze({
    serverUrl: '', authToken: '', accountEmail: '', accountName: '', language: 'ru',
    tutorDevice: 'default', studentSource: 'system', onboarded: false,
  });
  var DEFAULT_PLATFORM = Object.freeze({ platform: 'macos', winBuild: 0, contentProtectionSupported: true });
  var DEFAULT_TELEMETRY = Object.freeze({ active: false });

  var settings = DEFAULT_SETTINGS;
  var platform = DEFAULT_PLATFORM;
  var telemetry = DEFAULT_TELEMETRY;

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }
  function setSettings(value) {
    if (isRecord(value)) settings = value;
  }
  function setTelemetry(value) {
    if (isRecord(value)) telemetry = value;
  }
  function isActive() {
    return telemetry.active === true;
  }

  function lang() {
    return I18N ? I18N.normalizeLang(settings.language) : 'ru';
  }
  function tr(key, vars) {
    return I18N ? I18N.t(lang(), key, vars) : key;
  }
  // Whether the message table has a text of its own for `key`.
  function hasKey(key) {
    return tr(key) !== key;
  }
  function isSignedIn() {
    var url = typeof settings.serverUrl === 'string' ? settings.serverUrl : '';
    if (url.trim() === '') return false;
    if (CONN) return CONN.credentialKind(settings.authToken) !== 'logged_out';
    return typeof settings.authToken === 'string' && settings.authToken.trim() !== '';
  }

  function patchSettings(patch) {
    return invoke('update_settings', { patch: patch }).then(function (result) {
      setSettings(result);
      return settings;
    });
  }

  var languageCallbacks = [];
  var accountCallbacks = [];
  function onLanguageChange(cb) {
    if (typeof cb === 'function') languageCallbacks.push(cb);
  }
  function onAccountChange(cb) {
    if (typeof cb === 'function') accountCallbacks.push(cb);
  }
  function runCallbacks(list) {
    list.slice().forEach(function (cb) {
      try {
        cb();
      } catch (e) {
        // One module's fault must not keep the others from hearing the change.
      }
    });
  }

  // ---------- Relay of server requests ----------

  function apiErrorText(reply, prefix) {
    var body = reply && reply.body;
    var detail = isRecord(body) ? body.detail : undefined;
    var key = CONN ? CONN.apiErrorKey(reply && reply.status, detail, hasKey, prefix) : 'apiErr_generic';
    return tr(key);
  }

  // The relay for modules that choose their own message by the server's code: the body of a 2xx
  // reply; otherwise an error whose text is the reply's `detail` code (or "HTTP " and the status) and
  // which carries the status and the detail. A failure of the command itself passes through.
  function relayApi(method, path, body) {
    return invoke('calendar_api', { method: method, path: path, body: body === undefined ? null : body })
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

  function dashApi(method, path, body) {
    var args = { method: method, path: path, body: body === undefined ? null : body };
    return invoke('calendar_api', args).then(function (reply) {
      var status = reply ? Number(reply.status) : NaN;
      if (status >= 200 && status <= 299) return reply.body;
      throw new Error(apiErrorText(reply));
    }, function (e) {
      var raw = errorText(e);
      if (raw === 'no_server') throw new Error('');
      var key = 'calErr_' + raw;
      throw new Error(hasKey(key) ? tr(key) : tr('calErr_network'));
    });
  }

  // ---------- Window interaction ----------

  var syncQueued = false;
  var syncRound = 0;

  function overlayOpen() {
    return !!document.querySelector('.modal-scrim:not(.hidden), #tour:not(.hidden)');
  }
  function isOpen(id) {
    var el = $(id);
    return !!el && !el.classList.contains('hidden');
  }

  // Shows or hides an overlay (a dialog's scrim) and brings the overlay classes and the hit rectangles
  // up to date; true when this call is the one that showed it.
  function setOverlayShown(id, show) {
    var el = $(id);
    if (!el) return false;
    var was = !el.classList.contains('hidden');
    el.classList.toggle('hidden', !show);
    syncModalActiveState();
    scheduleHitRectsSync();
    return show && !was;
  }

  function syncModalActiveState() {
    var touring = isOpen('tour');
    var gated = touring || !!document.querySelector('.gate-scrim:not(.hidden)');
    var body = document.body;
    body.classList.toggle('modal-active', overlayOpen());
    body.classList.toggle('gated', gated);
    body.classList.toggle('touring', touring);
  }

  function runHitRectsSync() {
    syncQueued = false;
    syncModalActiveState();
    var rects = [];
    ['toolbar', 'lang-menu', 'panel'].forEach(function (id) {
      var el = $(id);
      if (!el || el.classList.contains('hidden')) return;
      var r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) rects.push({ x: r.left, y: r.top, width: r.width, height: r.height });
    });
    invoke('update_hit_rects', { rects: rects, forceInteractive: overlayOpen() }).catch(noop);
  }

  // One sync per burst: on the next frame or after 80 ms, whichever comes first (frames may be
  // throttled while the window is in the background).
  function scheduleHitRectsSync() {
    if (syncQueued) return;
    syncQueued = true;
    var round = ++syncRound;
    var step = function () {
      if (syncQueued && round === syncRound) runHitRectsSync();
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(step);
    setTimeout(step, 80);
  }

  function onHandlePress(e) {
    if (e.button !== 0) return;
    if (e.target && e.target.closest && e.target.closest('button, input, select, textarea, a, label')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'toggle_maximize' : 'start_window_drag').catch(noop);
  }

  function pressIfPresent(id) {
    var el = $(id);
    if (el) el.click();
  }

  function hideOverlay(id) {
    var el = $(id);
    if (!el || el.classList.contains('hidden')) return;
    el.classList.add('hidden');
    scheduleHitRectsSync();
  }

  function openSettings() {
    openSettingsModal();
  }
  // ---------- Guided tour ----------

  // A light card that walks over the dimmed window, lighting one part after the other through a
  // cut-out; the corner steps light a copy of the corner card drawn from a made-up view.
  var TOUR_GAP = 14;
  var TOUR_TEXTS = {
    calendar: ['tourCalTitle', 'tourCalBody'],
    demo: ['tourDemoTitle', 'tourDemoBody'],
    cornerStart: ['tourCornerStartTitle', 'tourCornerStartBody'],
    cornerEnd: ['tourCornerEndTitle', 'tourCornerEndBody'],
  };
  var tourStep = 0;
  var tourThenAuth = false;
  var tourFrame = 0;

  function tourStepList() {
    return TUTOR_STATE ? TUTOR_STATE.tourSteps({ demo: demoShown }) : [];
  }

  function boxOf(node) {
    if (!node || node.closest('.hidden')) return null;
    var r = node.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
  }
  function unionOf(boxes) {
    var list = boxes.filter(Boolean);
    if (list.length === 0) return null;
    return list.reduce(function (a, b) {
      return { left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom) };
    });
  }

  function tourTarget(name) {
    var left = document.querySelector('.dash-left');
    switch (name) {
      case 'top': return unionOf(['lang-btn', 'help-btn', 'support-btn', 'settings-btn'].map(function (id) { return boxOf($(id)); }));
      case 'calendar': return boxOf(left);
      case 'demo': {
        var demoCard = $('dash-demo-card');
        if (demoCard && typeof demoCard.scrollIntoView === 'function') demoCard.scrollIntoView({ block: 'nearest' });
        return boxOf(demoCard) || boxOf(left);
      }
      case 'notes': return boxOf(document.querySelector('.dash-right'));
      default: return boxOf($('tour-corner'));
    }
  }

  // Lights the target and puts the card beside it; without a target the card stands in the middle.
  function placeTour() {
    tourFrame = 0;
    var card = $('tour-card');
    var hole = $('tour-hole');
    if (!card || !hole || !isOpen('tour') || !TUTOR_STATE) return;
    var view = { width: window.innerWidth, height: window.innerHeight };
    var size = { width: card.offsetWidth, height: card.offsetHeight };
    var steps = tourStepList();
    var box = tourTarget(steps[tourStep]);
    var spot;
    // Without a target the cut-out shrinks to nothing and only the dimming stays.
    hole.classList.toggle('empty', !box);
    if (box) {
      var holeLeft = Math.max(4, box.left - 6);
      var holeTop = Math.max(4, box.top - 6);
      hole.style.left = holeLeft + 'px';
      hole.style.top = holeTop + 'px';
      hole.style.width = box.right + 6 - holeLeft + 'px';
      hole.style.height = box.bottom + 6 - holeTop + 'px';
      spot = TUTOR_STATE.placeTourCard(box, size, view, TOUR_GAP);
    } else {
      hole.style.left = '50%';
      hole.style.top = '50%';
      hole.style.width = '0px';
      hole.style.height = '0px';
      spot = { left: Math.max(12, Math.round((view.width - size.width) / 2)), top: Math.max(12, Math.round((view.height - size.height) / 2)), side: 'none' };
    }
    card.style.left = spot.left + 'px';
    card.style.top = spot.top + 'px';
    card.setAttribute('data-side', spot.side);
    // The arrow points at the middle of the target's near edge, within the card's rounded corners.
    if (box) {
      var across = spot.side === 'left' || spot.side === 'right';
      var middle = across ? (box.top + box.bottom) / 2 - spot.top : (box.left + box.right) / 2 - spot.left;
      var room = across ? size.height : size.width;
      card.style.setProperty('--tour-arrow', Math.round(Math.max(22, Math.min(middle, room - 22))) + 'px');
    }
  }

  function scheduleTourPlacement() {
    if (tourFrame) return;
    if (typeof requestAnimationFrame !== 'function') {
      placeTour();
      return;
    }
    tourFrame = requestAnimationFrame(placeTour);
  }

  // The corner card as it looks before and during a lesson of the test student.
  function renderTourCorner(name) {
    var box = $('tour-corner');
    var cal = window.KAVRO_CALENDAR_STATE;
    if (!box) return;
    var shown = (name === 'cornerStart' || name === 'cornerEnd') && !!cal;
    box.classList.toggle('hidden', !shown);
    if (!shown) return;
    var student = tr('demoStudentName');
    var view = name === 'cornerStart'
      ? { kind: 'start', row: { appointmentId: 'tour', student: student, phase: { kind: 'soon', inSec: 120 } } }
      : { kind: 'recording', current: { appointmentId: 'tour', student: student, phase: { kind: 'running', elapsedSec: 3134 } }, next: null };
    var described = cal.describeCorner(view, tr);
    var lines = $('tour-corner-lines');
    var buttons = $('tour-corner-buttons');
    if (lines) {
      lines.textContent = '';
      described.lines.forEach(function (line) { lines.appendChild(dashEl('div', 'tour-corner-line', line)); });
    }
    if (buttons) {
      buttons.textContent = '';
      described.buttons.forEach(function (b) {
        buttons.appendChild(dashEl('span', 'tour-corner-btn ' + (b.role === 'primary' ? 'primary' : 'secondary'), b.label));
      });
    }
  }

  // The one text of the page put in as mark-up: the message table's list, with glyphs of the toolbar's
  // own icons and the language's short code in its placeholders.
  function renderTourTopBody(body) {
    var glyph = function (name) {
      return '<span class="tour-glyph" data-glyph="' + name + '">' + icon(name, { size: 13 }) + '</span>';
    };
    var code = I18N ? I18N.shortCode(lang()) : lang().toUpperCase();
    body.innerHTML = tr('tourTopBody', {
      lang: '<span class="tour-glyph lang" data-glyph="lang">' + code + '</span>',
      help: glyph('help'),
      support: glyph('support'),
      settings: glyph('settings'),
    });
    body.querySelectorAll('.tour-glyph').forEach(function (g) {
      var button = $(g.getAttribute('data-glyph') + '-btn');
      var label = button ? button.getAttribute('aria-label') || button.title : '';
      if (label) {
        g.setAttribute('role', 'img');
        g.setAttribute('aria-label', label);
      }
      var item = g.closest('li');
      if (item) item.classList.add('has-glyph');
    });
  }

  function renderTourStep() {
    var steps = tourStepList();
    if (steps.length === 0) return;
    tourStep = Math.max(0, Math.min(tourStep, steps.length - 1));
    var name = steps[tourStep];
    var last = tourStep === steps.length - 1;
    renderTourCorner(name);
    var demo = shownDemoSlot();
    if (name === 'notes' && demo && !(selectedSlotId === demo.id && selectedStudentId === null)) selectDemo();
    setText('tour-count', tr('tourStepOf', { n: tourStep + 1, total: steps.length }));
    var body = $('tour-body');
    if (body) {
      body.textContent = '';
      if (name === 'top') {
        setText('tour-title', tr('tourTopTitle'));
        renderTourTopBody(body);
      } else if (name === 'notes') {
        setText('tour-title', tr('tourNotesTitle'));
        body.appendChild(dashEl('p', 'tour-text', tr(demoShown ? 'tourNotesDemoBody' : 'tourNotesBody')));
        if (!demoShown) body.appendChild(dashEl('div', 'tour-note', tr('tourNotesEmpty')));
      } else {
        setText('tour-title', tr(TOUR_TEXTS[name][0]));
        body.appendChild(dashEl('p', 'tour-text', tr(TOUR_TEXTS[name][1])));
      }
    }
    setText('tour-back', tr('obBack'));
    setText('tour-skip', tr('obSkip'));
    setText('tour-next', tr(last ? 'tourDone' : 'obNext'));
    var back = $('tour-back');
    if (back) back.classList.toggle('hidden', tourStep === 0);
    var skip = $('tour-skip');
    if (skip) skip.classList.toggle('hidden', last);
    scheduleTourPlacement();
  }

  // options.thenAuth: the sign-in card follows the tour while nobody is signed in (after onboarding).
  function openTour(options) {
    Object.keys(PANELS).forEach(function (name) {
      if (isOpen(PANELS[name].scrim)) PANELS[name].close();
    });
    if (langMenuOpen()) setLangMenu(false);
    tourThenAuth = !!options && options.thenAuth === true;
    tourStep = 0;
    renderTourStep();
    setOverlayShown('tour', true);
    scheduleTourPlacement();
    var next = $('tour-next');
    if (next) next.focus();
  }

  function closeTour() {
    var corner = $('tour-corner');
    if (corner) corner.classList.add('hidden');
    setOverlayShown('tour', false);
    var thenAuth = tourThenAuth;
    tourThenAuth = false;
    if (thenAuth && !isSignedIn()) openAuth();
  }

  function onTourNext() {
    var steps = tourStepList();
    if (tourStep >= steps.length - 1) {
      closeTour();
      return;
    }
    if (steps[tourStep] === 'demo') selectDemo();
    tourStep += 1;
    renderTourStep();
  }

  function onTourBack() {
    if (tourStep === 0) return;
    tourStep -= 1;
    renderTourStep();
  }

  // Tab stays on the card's buttons: the window behind the tour takes no input.
  function onTourKeyDown(e) {
    if (e.key !== 'Tab' || !isOpen('tour')) return;
    var buttons = Array.prototype.filter.call(document.querySelectorAll('#tour-card button'), function (b) {
      return !b.classList.contains('hidden') && !b.disabled;
    });
    if (buttons.length === 0) return;
    var at = buttons.indexOf(document.activeElement);
    var next = e.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at < 0 || at === buttons.length - 1 ? 0 : at + 1);
    e.preventDefault();
    buttons[next].focus();
  }

  function attachTourListeners() {
    on('tour-next', 'click', onTourNext);
    on('tour-back', 'click', onTourBack);
    on('tour-skip', 'click', closeTour);
    document.addEventListener('keydown', onTourKeyDown);
    window.addEventListener('resize', function () {
      if (isOpen('tour')) scheduleTourPlacement();
    });
  }

  function openOnboarding() {
    var ui = window.KAVRO_TUTOR_UI;
    if (ui && typeof ui.openOnboarding === 'function') ui.openOnboarding();
    else openAuth();
  }

  var PANELS = {
    settings: { scrim: 'settings-scrim', close: saveAndCloseSettings },
    support: { scrim: 'support-scrim', close: function () { pressIfPresent('support-close-btn'); } },
    calendar: { scrim: 'calendar-scrim', close: function () { pressIfPresent('cal-done-btn'); } },
    reports: { scrim: 'reports-scrim', close: function () { pressIfPresent('rep-done-btn'); } },
  };

  function langMenuOpen() {
    return isOpen('lang-menu');
  }
  function setLangMenu(open) {
    var menu = $('lang-menu');
    var btn = $('lang-btn');
    if (!menu) return;
    menu.classList.toggle('hidden', !open);
    if (btn) btn.setAttribute('aria-expanded', open ? 'true' : 'false');
    scheduleHitRectsSync();
  }

  function beforePanelOpen(name) {
    if (langMenuOpen()) setLangMenu(false);
    Object.keys(PANELS).forEach(function (other) {
      if (other !== name && isOpen(PANELS[other].scrim)) PANELS[other].close();
    });
  }

  function anyOpen(selectors) {
    return selectors.some(function (sel) { return !!document.querySelector(sel); });
  }

  function onKeyDown(e) {
    if (e.key === 'Escape') {
      // Dialogs that close themselves on Escape, and the language choice that ignores it.
      if (anyOpen(['#consent-scrim:not(.hidden)', '#support-scrim:not(.hidden)', '#lang-scrim:not(.hidden)',
        '.cs-formula-scrim:not(.hidden)'])) {
        return;
      }
      if (langMenuOpen()) {
        e.preventDefault();
        setLangMenu(false);
        return;
      }
      if (isOpen('tour')) {
        e.preventDefault();
        closeTour();
        return;
      }
      if (isOpen('auth-scrim')) {
        e.preventDefault();
        closeAuth();
        return;
      }
      if (isOpen('settings-scrim')) {
        e.preventDefault();
        saveAndCloseSettings();
      } else if (isOpen('reports-scrim')) {
        e.preventDefault();
        pressIfPresent('rep-done-btn');
      } else if (isOpen('calendar-scrim')) {
        e.preventDefault();
        pressIfPresent('cal-done-btn');
      }
      return;
    }
    if ((e.ctrlKey || e.metaKey) && e.key === ',') {
      if (document.querySelector('.gate-scrim:not(.hidden)') || isOpen('tour')) return;
      e.preventDefault();
      if (isOpen('settings-scrim')) saveAndCloseSettings();
      else openSettings();
    }
  }

  // ---------- Capture panel ----------

  var REFUSALS = ['consent_required', 'student_required', 'lesson_already_active', 'email_not_verified'];

  var busy = false;
  var idleWaiters = [];
  var pick = null;
  var dismissedNotice = '';
  var autoStopped = false;
  var limitAction = null;
  var bannerTimer = null;
  var toastTimer = null;

  function setBusy(value) {
    busy = value;
    // Presses on the lesson button are ignored while a start or stop is under way; say so to
    // assistive technology (and to anything that drives the page).
    var btn = $('session-btn');
    if (btn) btn.setAttribute('aria-busy', value ? 'true' : 'false');
    if (value) return;
    var waiting = idleWaiters;
    idleWaiters = [];
    waiting.forEach(function (resolve) { resolve(); });
  }
  function whenIdle() {
    return busy ? new Promise(function (resolve) { idleWaiters.push(resolve); }).then(whenIdle) : Promise.resolve();
  }

  function noStudentValue() {
    var cal = window.KAVRO_CALENDAR_STATE;
    return cal && cal.NO_STUDENT ? cal.NO_STUDENT : '__none__';
  }

  function icon(name, options) {
    return ICONS ? ICONS.icon(name, options) : '';
  }
  function putIcon(id, name, size) {
    var el = $(id);
    if (el) el.innerHTML = icon(name, { size: size });
  }
  function setText(id, text) {
    var el = $(id);
    if (el) el.textContent = text;
  }
  function setTitle(id, text) {
    var el = $(id);
    if (el) el.title = text;
  }

  function showBanner(msg, ms) {
    var el = $('status-banner');
    if (!el) return;
    el.textContent = msg === undefined || msg === null ? '' : String(msg);
    el.classList.remove('hidden');
    scheduleHitRectsSync();
    clearTimeout(bannerTimer);
    bannerTimer = setTimeout(function () {
      el.classList.add('hidden');
      scheduleHitRectsSync();
    }, ms || 8000);
  }

  function showToast(msg, ms) {
    var el = $('toast');
    if (!el) return;
    el.textContent = msg === undefined || msg === null ? '' : String(msg);
    el.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.classList.remove('show'); }, ms || 2200);
  }

  var shownButtonState = null;
  function renderSessionButton() {
    var btn = $('session-btn');
    if (!btn) return;
    var active = isActive();
    var label = tr(active ? 'endLesson' : 'startLesson');
    btn.classList.toggle('active', active);
    if (shownButtonState !== active) {
      var slot = btn.querySelector('.ic');
      if (slot) slot.innerHTML = icon(active ? 'stop' : 'play', { size: 13, filled: true });
      shownButtonState = active;
    }
    setText('session-label', label);
    btn.title = label;
    setText('session-label-start', tr('startLesson'));
    setText('session-label-end', tr('endLesson'));
  }

  function studentById(id) {
    for (var i = 0; i < dashboardStudents.length; i++) {
      var s = dashboardStudents[i];
      if (s && s.id === id) return s;
    }
    return null;
  }

  function defaultStudent() {
    var cal = window.KAVRO_CALENDAR_STATE;
    var slot = cal ? cal.currentSlot(dashSlots, Date.now()) : null;
    return slot && studentById(slot.studentId) ? slot.studentId : '';
  }

  function renderStudentPicker() {
    var who = $('session-who');
    var sel = $('session-student');
    if (who) who.classList.toggle('hidden', isActive());
    if (!sel || isActive()) return;
    var pickText = tr('sessionStudentPick');
    sel.setAttribute('aria-label', pickText);
    var wanted = pick !== null ? pick : defaultStudent();
    sel.textContent = '';
    var add = function (value, text, disabled) {
      var opt = document.createElement('option');
      opt.value = value;
      opt.textContent = text;
      if (disabled) opt.disabled = true;
      sel.appendChild(opt);
    };
    add('', pickText, true);
    dashboardStudents.forEach(function (s) {
      if (!s || s.id === undefined || s.id === null) return;
      add(String(s.id), s.name === undefined || s.name === null ? '' : String(s.name), false);
    });
    add(noStudentValue(), tr('sessionStudentNone'), false);
    var index = 0;
    for (var i = 0; i < sel.options.length; i++) {
      if (sel.options[i].value === wanted) {
        index = i;
        break;
      }
    }
    sel.selectedIndex = index;
    sel.title = index === 0 ? pickText : sel.options[index].textContent;
  }

  function computeNotice() {
    if (!isActive()) {
      autoStopped = false;
      return null;
    }
    var cap = Number(telemetry.capMinutes);
    if (!(cap > 0)) return null;
    var elapsed = Number(telemetry.elapsedSec);
    var left = cap * 60 - (Number.isFinite(elapsed) ? elapsed : 0);
    if (left <= 0) {
      if (!autoStopped) {
        autoStopped = true;
        stopAtCap();
      }
      return null;
    }
    if (left > 300) return null;
    var id = 'warn:' + telemetry.sessionId + ':' + telemetry.capMinutes;
    if (dismissedNotice === id) return null;
    var mins = Math.max(1, Math.ceil(left / 60));
    return {
      id: id,
      text: tr('limitEndingSoon', { mins: mins + ' ' + tr('unitMin') }),
      main: tr('limitAdd'),
      later: tr('limitOk'),
      action: 'extend',
    };
  }

  function renderLimitNotice() {
    var banner = $('limit-banner');
    if (!banner) return;
    var notice = computeNotice();
    var wasVisible = !banner.classList.contains('hidden');
    if (!notice) {
      banner.classList.add('hidden');
      limitAction = null;
      if (wasVisible) scheduleHitRectsSync();
      return;
    }
    banner.dataset.noticeId = notice.id;
    setText('limit-text', notice.text);
    setText('limit-main-btn', notice.main);
    setText('limit-later-btn', notice.later);
    limitAction = notice.action;
    banner.classList.remove('hidden');
    if (!wasVisible) scheduleHitRectsSync();
  }

  // ---------- Update banner ----------

  var UPDATE = window.KAVRO_UPDATE_STATE;
  var updateState = UPDATE ? UPDATE.initialUpdateState() : null;

  function renderUpdateBanner() {
    var banner = $('update-banner');
    if (!banner || !UPDATE) return;
    var view = UPDATE.updateBannerView(updateState, isActive());
    var wasVisible = !banner.classList.contains('hidden');
    if (!view) {
      banner.classList.add('hidden');
      if (wasVisible) scheduleHitRectsSync();
      return;
    }
    setText('update-text', tr(view.textKey, view.vars));
    setText('update-install-btn', tr('updInstall'));
    setText('update-later-btn', tr('updLater'));
    $('update-install-btn').classList.toggle('hidden', !view.showInstall);
    $('update-later-btn').classList.toggle('hidden', !view.showLater);
    banner.classList.remove('hidden');
    if (!wasVisible) scheduleHitRectsSync();
  }

  function onUpdateAvailable(info) {
    if (!UPDATE) return;
    updateState = UPDATE.onUpdateOffered(updateState, info);
    renderUpdateBanner();
  }

  function onUpdateInstall() {
    if (!UPDATE || isActive() || updateState.installing) return;
    updateState = UPDATE.onInstallStarted(updateState);
    renderUpdateBanner();
    // On success the installer takes over and the program restarts: no answer comes back.
    invoke('install_update').catch(function (reason) {
      console.warn('[kavro-updater] install failed:', reason);
      updateState = UPDATE.onInstallFailed(updateState, reason);
      renderUpdateBanner();
    });
  }

  function onUpdateLater() {
    if (!UPDATE) return;
    updateState = UPDATE.onUpdateDismissed(updateState);
    renderUpdateBanner();
  }

  function renderTelemetry() {
    renderSessionButton();
    renderStudentPicker();
    renderUpdateBanner();
    renderLimitNotice();
  }

  // Asks for the student's recording consent before a start; resolves true when the start may go on.
  function consentBeforeStart(studentId) {
    var ui = window.KAVRO_TUTOR_UI;
    var student = studentById(studentId);
    if (!ui || typeof ui.openConsent !== 'function' || !student) return Promise.resolve(true);
    var state = window.KAVRO_TUTOR_STATE;
    var needs = state && typeof state.needsConsent === 'function' ? state.needsConsent(student) : student.consentActive !== true;
    if (!needs) return Promise.resolve(true);
    return Promise.resolve(ui.openConsent(student)).then(function (updated) {
      if (!isRecord(updated)) return false;
      Object.assign(student, updated);
      return true;
    });
  }

  // A toggle stops a lesson only when it runs: every stop of the page first reads the live status and
  // toggles only while the lesson it means (`sessionId`) is still the active one. A start likewise
  // toggles only while no lesson is active. Otherwise the panel just takes the status it read.
  function toggleIf(wantActive, sessionId, args) {
    return invoke('session_state').then(function (status) {
      var live = isRecord(status) && status.active === true;
      var same = !sessionId || (isRecord(status) && status.sessionId === sessionId);
      if (live === wantActive && (!wantActive || same)) {
        return invoke('session_toggle', args).then(function (result) {
          setTelemetry(result);
          return true;
        });
      }
      setTelemetry(status);
      return false;
    });
  }

  function afterStart() {
    pick = null;
    loadDashboard();
  }

  function startLesson() {
    var cal = window.KAVRO_CALENDAR_STATE;
    var sel = $('session-student');
    var value = sel ? sel.value : '';
    var none = noStudentValue();
    var choice = cal
      ? cal.startChoice(value, dashSlots, Date.now())
      : value === '' ? { kind: 'need' } : value === none ? { kind: 'none' } : { kind: 'student', studentId: value };
    if (choice.kind === 'need') {
      if (sel) {
        sel.classList.add('attention');
        sel.focus();
      }
      showBanner(tr('sessionStudentNeed'), 6000);
      return Promise.resolve();
    }
    if (choice.kind === 'slot') {
      var slot = choice.slot;
      return consentBeforeStart(slot.studentId).then(function (ok) {
        if (!ok) return undefined;
        return invoke('calendar_start', { appointmentId: slot.id })
          .then(function () { return invoke('session_state'); })
          .then(function (status) {
            setTelemetry(status);
            afterStart();
          });
      });
    }
    var studentId = choice.kind === 'student' ? choice.studentId : null;
    var consent = studentId === null ? Promise.resolve(true) : consentBeforeStart(studentId);
    return consent.then(function (ok) {
      if (!ok) return undefined;
      return toggleIf(false, '', { studentId: studentId }).then(function (started) {
        if (started) afterStart();
      });
    });
  }

  function onSessionButton() {
    if (busy) return;
    setBusy(true);
    var work = isActive() ? toggleIf(true, telemetry.sessionId, {}) : startLesson();
    work.then(function () {
      renderTelemetry();
    }, function (e) {
      var text = errorText(e);
      var code = text.trim();
      if (REFUSALS.indexOf(code) >= 0) showBanner(tr('calErr_' + code), 15000);
      else showBanner(text, 8000);
    }).then(function () {
      setBusy(false);
      scheduleHitRectsSync();
    });
  }

  // The automatic stop at the lesson's time cap: it waits for a start or stop under way, holds the
  // busy flag itself, and stops only the lesson that reached the cap.
  function stopAtCap() {
    var sessionId = telemetry.sessionId;
    whenIdle().then(function () {
      setBusy(true);
      return toggleIf(true, sessionId, {}).then(function (stopped) {
        renderTelemetry();
        if (stopped) showBanner(tr('limitEnded'), 15000);
      }, noop);
    }).then(function () {
      setBusy(false);
      scheduleHitRectsSync();
    });
  }

  function onLimitLater() {
    var banner = $('limit-banner');
    if (banner && banner.dataset.noticeId) dismissedNotice = banner.dataset.noticeId;
    renderLimitNotice();
  }

  function onLimitMain() {
    if (limitAction !== 'extend') return;
    invoke('session_extend').then(function (cap) {
      var minutes = Number(cap);
      if (Number.isFinite(minutes) && minutes !== 0) telemetry = Object.assign({}, telemetry, { capMinutes: minutes });
    }, function (e) {
      showBanner(errorText(e), 8000);
    }).then(renderLimitNotice);
  }

  function percent(level) {
    var n = Number(level);
    if (!Number.isFinite(n)) n = 0;
    return Math.round(100 * Math.min(1, Math.max(0, n)));
  }

  var meterTutor = null;
  var meterStudent = null;
  var vuTutor = null;
  var vuStudent = null;

  // Every 150 ms during a lesson: two widths and two classes, nothing else. A width is written only
  // when it changed: an equal write still costs WebKit a style pass, and the program a repaint.
  function setWidth(bar, pct) {
    if (bar && bar.style.width !== pct) bar.style.width = pct;
  }

  function onLevels(p) {
    var levels = p || {};
    setWidth(vuTutor, percent(levels.tutorLevel) + '%');
    setWidth(vuStudent, percent(levels.studentLevel) + '%');
    if (meterTutor) meterTutor.classList.toggle('speaking', levels.tutorSpeaking === true);
    if (meterStudent) meterStudent.classList.toggle('speaking', levels.studentSpeaking === true);
  }

  function onFeed(item) {
    if (!item || item.kind !== 'warn') return;
    if (typeof item.text !== 'string' || item.text.trim() === '') return;
    showBanner(item.text, 10000);
  }

  // ---------- Dashboard data ----------

  var dashSlots = [];
  var dashboardStudents = [];
  var dashLoadedDayKey = '';
  var dashLoadRound = 0;
  var demoShown = false;

  function accountKey() {
    return settings.accountTutorId || settings.accountEmail || '';
  }

  // The page's local storage, or none where even reaching it throws.
  function pageStorage() {
    try {
      return window.localStorage;
    } catch (e) {
      return null;
    }
  }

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

  // ---------- Dashboard painting ----------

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

  function dashEl(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function dashButton(className, text, onPress) {
    var b = dashEl('button', className, text);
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
    return dashEl('span', 'cal-chip ' + word, tr('calStatus' + word.charAt(0).toUpperCase() + word.slice(1)));
  }
  function nameText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function slotCard(slot, now) {
    var picked = slot.id === selectedSlotId && selectedStudentId === null;
    // The card's own button holds the time and the name; the consent badge stands beside it, so no
    // button sits inside another.
    var card = dashEl('div', 'dash-slot-card' + (picked ? ' on' : ''));
    var main = dashEl('button', 'dash-slot-main');
    main.type = 'button';
    main.setAttribute('aria-pressed', picked ? 'true' : 'false');
    var top = dashEl('span', 'dash-slot-top');
    top.appendChild(dashEl('span', 'dash-slot-time', slotTimeText(slot)));
    if (isSeries(slot)) {
      var rec = dashEl('span', 'dash-slot-rec');
      rec.innerHTML = icon('repeat', { size: 11 });
      rec.title = tr('calRecurrenceWeekly');
      top.appendChild(rec);
    }
    top.appendChild(statusChipNode(slot, now));
    main.appendChild(top);
    var name = dashEl('span', 'dash-slot-name', nameText(slot.studentName));
    name.title = nameText(slot.studentName);
    main.appendChild(name);
    card.appendChild(main);
    if (needsConsentFor(slot.studentId)) {
      var badge = dashButton('cal-consent-badge dash-consent-badge', tr('consentMissingBadge'), function (e) {
        e.stopPropagation();
        consentBeforeStart(slot.studentId).then(function (ok) {
          if (ok) renderDashSlots();
        }, noop);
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
    var card = dashEl('button', 'dash-slot-card demo' + (picked ? ' on' : ''));
    card.type = 'button';
    card.id = 'dash-demo-card';
    var top = dashEl('span', 'dash-slot-top');
    top.appendChild(dashEl('span', 'dash-demo-badge', tr('demoBadge')));
    card.appendChild(top);
    card.appendChild(dashEl('span', 'dash-slot-name', nameText(slot.studentName)));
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
    if (students.length === 0) {
      if (isSignedIn()) list.appendChild(dashEl('div', 'cal-empty', tr('stuListEmpty')));
      return;
    }
    students.forEach(function (s) {
      var item = dashButton('dash-student-item' + (s.id === selectedStudentId ? ' on' : ''), undefined, function () {
        if (s.id === selectedStudentId) return;
        selectedStudentId = s.id;
        renderDashSlots();
      });
      var name = dashEl('span', 'nm', nameText(s.name));
      name.title = nameText(s.name);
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
    return JSON.stringify([isSignedIn(), selectedStudentId, selectedSlotId, slot,
      slot && cal ? cal.effectiveStatus(slot, Date.now()) : null,
      selectedStudentId === null ? null : studentById(selectedStudentId) || null, demoShown]);
  }

  // Paints the lesson list and the students, then the pane unless `paneBefore` (an earlier
  // paneShows()) says it still shows the same.
  function renderDashSlots(paneBefore) {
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
      if (dashSlots.length === 0 && isSignedIn()) list.appendChild(dashEl('div', 'cal-empty', tr('dashNoSlots')));
      dashSlots.forEach(function (slot) {
        if (isRecord(slot)) list.appendChild(slotCard(slot, now));
      });
      if (demo) list.appendChild(demoCard(demo));
    }
    renderDashStudents();
    if (paneBefore === undefined || paneShows() !== paneBefore) renderDashRight();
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
  // for a pick the tutor has left and writes nothing.
  function renderDashRight() {
    var pane = $('dash-context-pane');
    if (!pane) return;
    var gen = ++dashContextGen;
    var isStale = function () { return gen !== dashContextGen; };
    var studentUi = window.KAVRO_STUDENT_UI;
    if (selectedStudentId !== null && studentUi && typeof studentUi.render === 'function') {
      var column = pane.closest('.dash-right');
      if (column) column.scrollTop = 0;
      pane.textContent = '';
      studentUi.render(pane, selectedStudentId, isStale);
      return;
    }
    var demo = shownDemoSlot();
    var slot = selectedSlotId === null ? null : demo && selectedSlotId === demo.id ? demo : slotById(selectedSlotId);
    renderDashContext(pane, slot, isStale);
  }

  function renderWarmEmpty(pane) {
    var box = dashEl('div', 'dash-warm-empty');
    var signedIn = isSignedIn();
    box.appendChild(dashEl('h3', 'dash-warm-title', tr(signedIn ? 'dashNoSlots' : 'dashSignInTitle')));
    box.appendChild(dashEl('p', 'dash-warm-body', tr(signedIn ? 'calRadarEmpty' : 'dashSignInBody')));
    box.appendChild(dashButton('s-action-btn dash-warm-cta', tr(signedIn ? 'calNewLesson' : 'btnSignIn'), function () {
      if (!signedIn) {
        openAuth();
        return;
      }
      var ui = window.KAVRO_CALENDAR_UI;
      if (ui && typeof ui.openAdd === 'function') ui.openAdd();
      else pressIfPresent('calendar-btn');
    }));
    pane.appendChild(box);
  }

  function renderDashContext(pane, slot, isStale) {
    pane.textContent = '';
    if (!slot) {
      renderWarmEmpty(pane);
      return;
    }
    var cal = window.KAVRO_CALENDAR_STATE;
    var now = Date.now();
    var isDemo = slot.demo === true;
    var header = dashEl('div', 'dash-pane-header');
    var meta = dashEl('div', 'dash-student-meta');
    var nameRow = dashEl('div', 'dash-name-row');
    nameRow.appendChild(dashEl('h3', 'dash-student-name', nameText(slot.studentName)));
    var actions = buildSlotActions(slot, now);
    if (actions) nameRow.appendChild(actions);
    meta.appendChild(nameRow);
    meta.appendChild(dashEl('div', 'dash-lesson-time', slotTimeText(slot)));
    if (!isDemo && slot.studentId && studentById(slot.studentId)) {
      meta.appendChild(dashButton('dash-student-link', tr('stuOpenCard'), function () {
        selectedStudentId = slot.studentId;
        renderDashSlots();
      }));
    }
    header.appendChild(meta);
    header.appendChild(statusChipNode(slot, now));
    pane.appendChild(header);

    var status = cal ? cal.effectiveStatus(slot, now) : slot.status;
    var finished = status === 'done' || (!!slot.lessonId && status !== 'recording');
    if (isDemo) {
      renderDemoReport(pane);
      return;
    }
    // The report of a finished lesson or the brief for a coming one; the blocks below wait for it and
    // then check that the pane is still this lesson's.
    var shown = finished ? renderReportInPane(pane, slot, isStale) : renderBriefInPane(pane, slot, isStale);
    shown.then(function () {
      if (isStale() || !slot.studentId) return;
      var plan = window.KAVRO_STUDY_PLAN_UI;
      if (plan && typeof plan.render === 'function') plan.render(pane, slot.studentId);
      var gens = window.KAVRO_GENERATIONS_UI;
      if (gens && typeof gens.renderForStudent === 'function') {
        gens.renderForStudent(pane, slot.studentId, { lessonId: finished && slot.lessonId ? slot.lessonId : null });
      }
    });
  }

  // ---------- Lesson report and brief ----------

  // Rich text (text with mathematics) through the mathematics view; without it, as plain text.
  var PLAIN_LATEX = Object.freeze({
    setRichText: function (node, text) { node.textContent = nameText(text); },
    renderConspect: function (node, latex) { node.textContent = nameText(latex); },
  });
  function latexView() {
    var view = window.KAVRO_LATEX;
    return view && typeof view.setRichText === 'function' ? view : PLAIN_LATEX;
  }
  function richEl(tag, className, text) {
    var node = dashEl(tag, className);
    latexView().setRichText(node, nameText(text));
    return node;
  }

  // Day and abbreviated month in the page's language; a text that is no date shows its first 10
  // characters.
  function formatShortDate(iso) {
    var text = nameText(iso);
    var rules = window.KAVRO_STUDENT_STATE;
    var date = rules ? rules.shortDate(text, lang()) : '';
    return date !== '' ? date : text.slice(0, 10);
  }

  function dashSection(title, child) {
    var node = dashEl('section', 'rep-section');
    node.appendChild(dashEl('h3', '', title));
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
      lang: lang,
      Latex: latexView(),
      R: window.KAVRO_REPORTS_STATE,
      section: dashSection,
      api: dashApi,
      copyText: sections ? sections.copyText : function () { return Promise.reject(new Error(tr('apiErr_generic'))); },
      notify: dashNotify,
      rerender: rerender,
      icon: icon,
      readOnly: readOnly === true,
    };
  }

  function loadingNote(container) {
    var note = dashEl('div', 'cal-empty', tr('repLoading'));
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
    return dashApi('GET', '/api/v1/sessions/' + encodeURIComponent(nameText(lessonId)) + '/report');
  }

  // The report of a lesson into any container (a lesson row of the student card); a repaint asks again.
  function renderLessonReport(container, lessonId) {
    if (!container) return Promise.resolve();
    container.textContent = '';
    var note = loadingNote(container);
    return fetchReport(lessonId).then(function (detail) {
      note.remove();
      renderConspectInDash(container, lessonId, detail, function () { renderLessonReport(container, lessonId); });
    }, function (e) {
      turnIntoError(note, e, 'repFailedGeneric');
    });
  }

  // The pane's report of a finished lesson, by its lesson id or else by the appointment's own id.
  function renderReportInPane(pane, slot, isStale) {
    var lessonId = slot.lessonId ? slot.lessonId : slot.id;
    var note = loadingNote(pane);
    return fetchReport(lessonId).then(function (detail) {
      if (isStale()) return;
      note.remove();
      renderConspectInDash(pane, lessonId, detail, function () {
        if (!isStale()) renderDashRight();
      });
    }, function (e) {
      if (!isStale()) turnIntoError(note, e, 'repFailedGeneric');
    });
  }

  function renderDemoReport(pane) {
    var demo = demoModule();
    if (!demo || typeof demo.demoReport !== 'function') return;
    renderConspectInDash(pane, demo.DEMO_ID, { report: demo.demoReport(tr) }, function () { renderDashRight(); }, { demo: true });
  }

  function listText(item) {
    return typeof item === 'string' ? item : JSON.stringify(item);
  }
  function bulletSection(pane, list, titleKey) {
    if (!Array.isArray(list) || list.length === 0) return;
    var ul = dashEl('ul', 'rep-bullets');
    list.forEach(function (item) { ul.appendChild(richEl('li', '', listText(item))); });
    pane.appendChild(dashSection(tr(titleKey), ul));
  }
  function recordsOf(list) {
    return Array.isArray(list) ? list.filter(isRecord) : [];
  }

  function strengthCards(pane, report) {
    var list = recordsOf(report.strengths);
    if (list.length === 0) return;
    var box = dashEl('div', 'rep-cards');
    list.forEach(function (s) {
      var card = dashEl('div', 'rep-card good');
      card.appendChild(dashEl('div', 'rep-card-skill', nameText(s.skill) + (s.t ? ' · ' + nameText(s.t) : '')));
      card.appendChild(richEl('div', 'rep-card-body', s.evidence));
      box.appendChild(card);
    });
    pane.appendChild(dashSection(tr('repStrengths'), box));
  }

  function problemCards(pane, report) {
    var list = recordsOf(report.problems);
    if (list.length === 0) return;
    var rules = window.KAVRO_REPORTS_STATE;
    var box = dashEl('div', 'rep-cards');
    list.forEach(function (p) {
      var card = dashEl('div', 'rep-card bad');
      var count = rules ? rules.problemCountLabel(p) : '';
      card.appendChild(dashEl('div', 'rep-card-skill', nameText(p.skill) + (count ? ' ' + count : '')));
      card.appendChild(richEl('div', 'rep-card-body', p.detail || p.studentAnswer));
      var right = p.correctAnswer || p.correction;
      if (right) {
        var fix = richEl('div', 'rep-card-body', '✓ ' + nameText(right));
        fix.style.marginTop = '4px';
        card.appendChild(fix);
      }
      box.appendChild(card);
    });
    pane.appendChild(dashSection(tr('repProblems'), box));
  }

  // A brief field as lines: a list's texts, a single text, trimmed, blanks dropped.
  function briefLines(value) {
    var list = Array.isArray(value) ? value : [value];
    return list.map(function (v) { return typeof v === 'string' ? v.trim() : ''; }).filter(function (v) { return v !== ''; });
  }
  function tutorNote(pre) {
    return typeof pre.tutorNotes === 'string' ? pre.tutorNotes.trim() : '';
  }
  function labelledList(box, labelText, lines) {
    if (lines.length === 0) return null;
    var block = dashEl('div', 'dash-pre-block');
    block.appendChild(dashEl('div', 'dash-pre-lbl', labelText));
    var ul = dashEl('ul', 'dash-pre-list');
    lines.forEach(function (line) { ul.appendChild(richEl('li', '', line)); });
    block.appendChild(ul);
    box.appendChild(block);
    return block;
  }
  function tutorNoteBlock(box, pre) {
    var text = tutorNote(pre);
    if (text !== '') box.appendChild(richEl('div', 'dash-pre-note', text));
  }

  function reportPreLesson(pane, report) {
    var pre = isRecord(report.preLesson) ? report.preLesson : {};
    var box = dashEl('div', 'dash-pre-box');
    labelledList(box, tr('dashRecapitulate'), briefLines(pre.recapitulate));
    labelledList(box, tr('dashNewTopics'), briefLines(pre.newTopicSuggestions));
    tutorNoteBlock(box, pre);
    if (box.childNodes.length > 0) pane.appendChild(dashSection(tr('dashPreLessonRadar'), box));
  }

  function downloadPdf(lessonId, variant, b) {
    b.disabled = true;
    showToast(tr('dashPdfSaving'));
    return invoke('download_conspect_pdf', { lessonId: lessonId, variant: variant }).then(function (path) {
      showToast(tr('dashPdfSaved') + ' (' + nameText(path) + ')', 3500);
    }, function () {
      showBanner(tr('dashPdfErr'), 8000);
    }).then(function () { b.disabled = false; });
  }

  // The student's share link onto the clipboard; the link is only copied, never opened.
  function copyStudentShareLink(lessonId, b) {
    b.disabled = true;
    var sections = window.KAVRO_REPORT_SECTIONS;
    var link = dashApi('POST', '/api/v1/sessions/' + encodeURIComponent(nameText(lessonId)) + '/share').then(function (reply) {
      var url = isRecord(reply) && typeof reply.url === 'string' && reply.url !== '' ? reply.url : '';
      if (url === '' || !sections) throw new Error(tr('apiErr_generic'));
      return url;
    });
    // The copy begins now, within the click, and takes the link when the server gives it.
    return (sections ? sections.copyText(link) : link).then(function () {
      showToast(tr('dashShareCopied'), 3500);
    }, function (e) {
      var text = errorText(e);
      showBanner(tr('dashShareErr') + ': ' + (text !== '' ? text : tr('apiErr_generic')), 8000);
    }).then(function () { b.disabled = false; });
  }

  function reportActions(lessonId, report, ctx) {
    var bar = dashEl('div', 'dash-report-actions');
    var sections = window.KAVRO_REPORT_SECTIONS;
    if (sections) {
      sections.pdfButtons(report, ctx, function (variant, b) { downloadPdf(lessonId, variant, b); })
        .forEach(function (b) { bar.appendChild(b); });
    }
    var share = dashButton('dash-pdf-btn', tr('dashShareLink'), function () { copyStudentShareLink(lessonId, share); });
    bar.appendChild(share);
    return bar;
  }

  // The report view of a lesson: action bar (or the test student's note), notes, then the sections
  // that have content.
  function renderConspectInDash(pane, lessonId, detail, rerender, opts) {
    var demo = !!(opts && opts.demo);
    var report = isRecord(detail) && isRecord(detail.report) ? detail.report : null;
    if (!report) {
      pane.appendChild(dashEl('div', 'cal-empty', tr('repNoBody')));
      scheduleHitRectsSync();
      return;
    }
    var ctx = dashSectionCtx(rerender, demo);
    var sections = window.KAVRO_REPORT_SECTIONS;
    if (demo) pane.appendChild(dashEl('div', 's-note dash-demo-note', tr('demoNote')));
    else pane.appendChild(reportActions(lessonId, report, ctx));
    if (sections) {
      sections.renderConspect(pane, lessonId, report, ctx);
      sections.renderConspect(pane, lessonId, report, ctx, 'study');
    }
    var summary = nameText(report.protocolSummary);
    if (summary.trim() !== '') pane.appendChild(dashSection(tr('repProtocol'), richEl('p', 'rep-summary', summary)));
    if (sections) sections.renderLessonFacts(pane, report, ctx);
    strengthCards(pane, report);
    problemCards(pane, report);
    if (sections) sections.renderFollowUps(pane, report, ctx);
    bulletSection(pane, report.homework, 'repHomework');
    bulletSection(pane, report.nextFocus, 'repNextFocus');
    reportPreLesson(pane, report);
    scheduleHitRectsSync();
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
    var title = pick ? nameText(pick.title).trim() : '';
    return title === '' ? null : title;
  }

  // The brief of a coming lesson: the pre-lesson reply and the plan asked at once; a failed
  // pre-lesson request draws the brief without data.
  function renderBriefInPane(pane, slot, isStale) {
    var note = loadingNote(pane);
    var replies;
    if (slot.studentId) {
      var base = '/api/v1/students/' + encodeURIComponent(nameText(slot.studentId));
      var at = slot.startsAt ? '?at=' + encodeURIComponent(nameText(slot.startsAt)) : '';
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
    var summary = nameText(preData.protocolSummary).trim();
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
    var summary = nameText(data.protocolSummary).trim();
    var hasBrief = ['lastLesson', 'recapitulate', 'newTopicSuggestions'].some(function (k) { return briefLines(pre[k]).length > 0; }) ||
      tutorNote(pre) !== '';
    if (!hasBrief && summary === '') {
      var empty = dashEl('div', 'dash-warm-empty');
      empty.appendChild(dashEl('h3', 'dash-warm-title', tr('dashPreLessonRadar')));
      empty.appendChild(dashEl('p', 'dash-warm-body', tr('dashPreLessonEmpty')));
      pane.appendChild(empty);
    } else {
      var box = dashEl('div', 'dash-pre-box dash-brief');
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

  // The student's errors due for review by this lesson's day; each can be dismissed.
  function renderReviewDue(pane, slot, reviewDue) {
    var items = recordsOf(reviewDue);
    if (items.length === 0) return;
    var node = dashEl('section', 'rep-section dash-review');
    node.appendChild(dashEl('h3', '', tr('dashReviewDue')));
    var list = dashEl('ul', 'dash-review-list');
    items.forEach(function (item) {
      var row = dashEl('li', 'dash-review-item');
      var top = dashEl('div', 'dash-review-top');
      top.appendChild(richEl('span', 'dash-review-skill', item.skill));
      var count = Math.floor(Number(item.errorCount));
      if (count > 1) top.appendChild(dashEl('span', 'stu-count', '×' + count));
      var dismiss = dashButton('dash-review-dismiss', tr('dashReviewDismiss'), function (e) {
        e.stopPropagation();
        dismiss.disabled = true;
        var path = '/api/v1/students/' + encodeURIComponent(nameText(slot.studentId)) + '/review-items/' +
          encodeURIComponent(nameText(item.id)) + '/dismiss';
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
      if (nameText(item.detail) !== '') {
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
    var row = dashEl('div', 'dash-slot-actions');
    var act = function (kind, key, onPress) {
      return dashButton('dash-slot-act ' + kind, tr(key), onPress);
    };
    var showDefault = function () {
      row.textContent = '';
      row.appendChild(act('resched', 'dashReschedule', function () {
        var ui = window.KAVRO_CALENDAR_UI;
        if (ui && typeof ui.openEdit === 'function') ui.openEdit(slot);
        else pressIfPresent('calendar-btn');
      }));
      row.appendChild(act('cancel', 'dashCancelLesson', showAsk));
      scheduleHitRectsSync();
    };
    var showAsk = function () {
      row.textContent = '';
      row.appendChild(dashEl('span', 'dash-slot-ask', tr('dashCancelAsk')));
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
      dashApi('GET', path).then(function (v) { return { ok: true, value: v }; }, function () { return { ok: false }; }),
      dashApi('GET', '/api/v1/students').catch(function () { return []; }),
      dashApi('GET', '/api/v1/lessons?limit=1').catch(function () { return null; }),
    ]).then(function (replies) {
      if (round !== dashLoadRound) return;
      var paneBefore = paneShows();
      if (replies[0].ok) {
        dashSlots = Array.isArray(replies[0].value) ? replies[0].value : [];
        dashboardStudents = Array.isArray(replies[1]) ? replies[1] : [];
        if (Array.isArray(replies[2]) && replies[2].length > 0) markDemoDone();
      } else {
        dashSlots = [];
      }
      demoShown = demoVisibleNow();
      dashLoadedDayKey = cal.localDayKey(now);
      renderDashSlots(paneBefore);
      renderStudentPicker();
    });
  }

  function ensureDashboardForToday() {
    var cal = window.KAVRO_CALENDAR_STATE;
    if (!cal || dashLoadedDayKey === '') return;
    if (cal.localDayKey(new Date()) !== dashLoadedDayKey) loadDashboard();
  }

  // ---------- Language and theme ----------

  function renderWelcomeCard() {
    var box = $('messages');
    if (!box || !I18N || typeof I18N.renderMarkdown !== 'function') return;
    var card = document.createElement('div');
    card.className = 'response-group welcome-card';
    var body = document.createElement('div');
    body.className = 'ai-text';
    body.innerHTML = I18N.renderMarkdown('**' + tr('welcomeTitle') + '**\n\n' + tr('welcomeBody'));
    var tagline = document.createElement('div');
    tagline.className = 'welcome-tagline';
    tagline.textContent = tr('welcomeTagline');
    if (body.firstChild) body.insertBefore(tagline, body.firstChild.nextSibling);
    else body.appendChild(tagline);
    card.appendChild(body);
    box.textContent = '';
    box.appendChild(card);
  }

  function applyTranslations() {
    var code = lang();
    document.documentElement.lang = code;
    var titles = {
      'help-btn': 'helpTitle', 'support-btn': 'supTitle', 'settings-btn': 'settingsTitle',
      'calendar-btn': 'calOpenTitle', 'reports-btn': 'repOpenTitle',
    };
    Object.keys(titles).forEach(function (id) { setTitle(id, tr(titles[id])); });
    setText('calendar-btn-label', tr('navCalendar'));
    setText('reports-btn-label', tr('navReports'));
    setText('session-label-start', tr('startLesson'));
    setText('session-label-end', tr('endLesson'));
    setText('lang-btn', I18N ? I18N.shortCode(code) : code.toUpperCase());
    setTitle('lang-btn', tr('lblLanguage'));
    document.querySelectorAll('#lang-menu [data-lang], #lang-seg [data-lang]').forEach(function (b) {
      b.classList.toggle('on', b.getAttribute('data-lang') === code);
    });
    ['help-btn', 'support-btn', 'settings-btn'].forEach(function (id) {
      var el = $(id);
      if (el) el.setAttribute('aria-label', el.title);
    });
    setText('lbl-ch-tutor', tr('chTutor'));
    setText('lbl-ch-student', tr('chStudent'));
    renderSettingsTexts();
    renderAccountBox();
    repaintModule('KAVRO_TUTOR_UI', 'renderSoundCheck');
    setText('ob-skip-btn', tr('obSkip'));
    setText('ob-back-btn', tr('obBack'));
    setText('dash-today-title', tr('dashToday'));
    setText('dash-students-title', tr('stuListTitle'));
    setTitle('dash-add-slot-btn', tr('dashAddSlot'));
    var add = $('dash-add-slot-btn');
    if (add) add.setAttribute('aria-label', tr('dashAddSlot'));
    setText('dash-open-cal-lbl', tr('dashOpenCal'));
    renderTelemetry();
    renderWelcomeCard();
    renderDashSlots();
    if (isOpen('onboard-scrim')) repaintModule('KAVRO_TUTOR_UI', 'renderOnboardStep');
    if (isOpen('tour')) renderTourStep();
    renderAuth();
    runCallbacks(languageCallbacks);
    scheduleHitRectsSync();
  }

  function setLanguage(code) {
    var next = I18N ? I18N.normalizeLang(code) : 'ru';
    settings = Object.assign({}, settings, { language: next });
    applyTranslations();
    return patchSettings({ language: next }).catch(noop);
  }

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

  // ---------- Settings dialog ----------

  var SETTINGS_TEXTS = {
    's-modal-title': 'settingsModalTitle', 's-done-btn': 'settingsDone', 'tab-btn-server': 'tabServer',
    'tab-btn-audio': 'tabAudio', 'tab-btn-view': 'tabView', 'tab-btn-partner': 'tabPartner', 'lbl-account': 'lblAccount',
    'chk-autostart': 'chkAutostart', 'lbl-tutor-mic': 'lblTutorMic', 'lbl-student-audio': 'lblStudentAudio',
    'lbl-permissions': 'lblPermissions', 'btn-request-perms': 'btnRefreshPerms', 'btn-open-mic-os': 'btnOpenMicSettings',
    'btn-open-screen-os': 'btnOpenScreenSettings', 'lbl-theme': 'lblTheme', 'theme-btn-light': 'themeLight',
    'theme-btn-dark': 'themeDark', 'theme-btn-system': 'themeSystem', 'lbl-language': 'lblLanguage',
  };
  var SYSTEM_PAGES = {
    windows: { mic: 'ms-settings:privacy-microphone', screen: 'ms-settings:privacy-screenrecorder' },
    macos: {
      mic: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone',
      screen: 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture',
    },
  };

  var settingsTab = 'server';
  // Whether the device lists were filled from the native side at least once in this page's life:
  // until then the selects hold nothing of the tutor's, and saving must not overwrite the choice.
  var deviceListsLoaded = false;
  var lastPermissions = null;

  function platformName() {
    return typeof platform.platform === 'string' ? platform.platform : '';
  }
  // Windows and Linux capture the student from any output's loopback and ask only for the microphone.
  function loopbackPlatform() {
    var name = platformName();
    return name === 'windows' || name === 'linux';
  }

  // A repaint a module publishes, called only when that module is there.
  function repaintModule(moduleName, fn) {
    var mod = window[moduleName];
    if (!mod || typeof mod[fn] !== 'function') return;
    try {
      mod[fn]();
    } catch (e) {
      // One module's fault must not stop the repaint of the page.
    }
  }

  function renderSettingsTexts() {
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
    syncSettingsSoundCheck();
    scheduleHitRectsSync();
  }

  // The sound check runs only while the Audio tab of an open dialog is shown.
  function syncSettingsSoundCheck() {
    var check = window.KAVRO_TUTOR_UI;
    if (check && typeof check.syncSettingsSoundCheck === 'function') {
      try {
        check.syncSettingsSoundCheck(isOpen('settings-scrim') && settingsTab === 'audio');
      } catch (e) {
        // The dialog works without its sound check.
      }
    }
  }

  function markSegments() {
    var code = lang();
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

  var deviceLists = { inputs: [], outputs: [] };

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
    var pages = SYSTEM_PAGES[platformName()];
    var micBtn = $('btn-open-mic-os');
    var screenBtn = $('btn-open-screen-os');
    // Only the systems that have such a settings page get a button that opens one.
    if (micBtn) micBtn.classList.toggle('hidden', !pages);
    if (screenBtn) screenBtn.classList.toggle('hidden', !pages || micOnly);
  }

  function loadDevicesAndPermissions() {
    return Promise.all([invoke('list_devices'), invoke('get_permissions_status')]).then(function (answers) {
      var lists = isRecord(answers[0]) ? answers[0] : {};
      deviceLists = { inputs: deviceRows(lists.inputs), outputs: deviceRows(lists.outputs) };
      deviceListsLoaded = true;
      fillDeviceLists(settings.tutorDevice, settings.studentSource);
      if (isRecord(answers[1])) renderPermissions(answers[1]);
    }, noop);
  }

  function fillSettingsForm() {
    fillAccountBox();
    var box = $('cfg-autostart');
    invoke('get_autostart').then(function (on) {
      if (box) box.checked = on === true;
    }, function () {
      if (box) box.checked = false;
    });
    markSegments();
  }

  function openSettingsModal() {
    if (isOpen('settings-scrim')) return;
    beforePanelOpen('settings');
    fillSettingsForm();
    repaintModule('KAVRO_TUTOR_UI', 'loadTeach');
    repaintModule('KAVRO_GENERATIONS_UI', 'loadBots');
    selectTab(settingsTab);
    $('settings-scrim').classList.remove('hidden');
    scheduleHitRectsSync();
    loadDevicesAndPermissions().then(syncSettingsSoundCheck);
  }

  function settingsPatch() {
    var on = document.querySelector('#lang-seg [data-lang].on');
    var patch = { language: on ? on.getAttribute('data-lang') : lang() };
    if (deviceListsLoaded) {
      patch.tutorDevice = fieldValue('cfg-tutor-device') || 'default';
      patch.studentSource = fieldValue('cfg-student-source') || 'system';
    }
    return patch;
  }

  function saveAndCloseSettings() {
    if (!isOpen('settings-scrim')) return Promise.resolve();
    var patch = settingsPatch();
    hideOverlay('settings-scrim');
    syncSettingsSoundCheck();
    return invoke('update_settings', { patch: patch }).then(function (result) {
      setSettings(result);
      applyTranslations();
    }, function (e) {
      showBanner(errorText(e), 8000);
    });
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

  function attachSettingsListeners() {
    on('s-done-btn', 'click', function () { saveAndCloseSettings(); });
    document.querySelectorAll('#settings-card .s-tab').forEach(function (tab) {
      tab.addEventListener('click', function () { selectTab(tab.getAttribute('data-tab')); });
    });
    on('lang-seg', 'click', function (e) {
      var b = e.target.closest('[data-lang]');
      if (!b) return;
      document.querySelectorAll('#lang-seg [data-lang]').forEach(function (x) { x.classList.toggle('on', x === b); });
      setLanguage(b.getAttribute('data-lang'));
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
    on('btn-open-mic-os', 'click', function () {
      var pages = SYSTEM_PAGES[platformName()];
      if (pages) openSystemUrl(pages.mic);
    });
    on('btn-open-screen-os', 'click', function () {
      var pages = SYSTEM_PAGES[platformName()];
      if (pages) openSystemUrl(pages.screen);
    });
  }

  // ---------- Sign-in and sign-up card ----------

  var AUTH = window.KAVRO_AUTH_STATE;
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
  var captchaTimer = null;
  var regBusy = false;
  var authStatusIsError = false;

  // The settings' server address, or the program's own server while the settings name none.
  function accountServerUrl() {
    var url = typeof settings.serverUrl === 'string' ? settings.serverUrl.trim() : '';
    return url !== '' ? url : AUTH.DEFAULT_SERVER_URL;
  }

  function fieldValue(id) {
    var el = $(id);
    return el ? el.value : '';
  }
  function setField(id, value) {
    var el = $(id);
    if (el) el.value = value;
  }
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
  function accountErrorText(err) {
    var pair = CONN ? CONN.accountErrorMessage(err) : ['acctErrServer', { detail: errorText(err) }];
    return tr(pair[0], pair[1]);
  }
  function showAccountError(err) {
    setAuthStatus(accountErrorText(err), 'error');
  }
  // During registration the card's own texts for the server's refusal codes come first.
  function showRegisterError(err) {
    var own = AUTH.registerError(err);
    setAuthStatus(own ? tr(own[0], own[1]) : accountErrorText(err), 'error');
  }

  function openSystemUrl(url) {
    if (url) invoke('open_system_url', { target: url }).catch(noop);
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
    var first = lang() === 'ru' ? ru || en : en || ru;
    return first || row.slug;
  }

  function renderSubjects() {
    var box = $('reg-subjects');
    var more = $('reg-more');
    if (!box) return;
    box.textContent = '';
    if (regSubjects === null) {
      if (regSubjectsLoading) box.textContent = tr('authSubjectsLoading');
      if (more) more.classList.add('hidden');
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
    return reply.filter(function (row) { return isRecord(row) && typeof row.slug === 'string' && row.slug.trim() !== ''; })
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
    renderSubjects();
    return invoke('auth_subjects', { serverUrl: accountServerUrl() }).then(function (reply) {
      regSubjects = subjectRows(reply);
    }, function (err) {
      regSubjects = null;
      if (authMode === 'reg2') showAccountError(err);
    }).then(function () {
      regSubjectsLoading = false;
      renderSubjects();
      if (authMode === 'reg2' && isOpen('auth-scrim')) focusFirst('#reg-subjects input');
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
    setTitle('captcha-frame', tr('authCaptchaTitle'));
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
    var fresh = frame.cloneNode(false);
    fresh.removeAttribute('src');
    frame.parentNode.replaceChild(fresh, frame);
  }

  function onCaptchaSilent() {
    captchaTimer = null;
    $('captcha-fail').classList.remove('hidden');
    $('captcha-retry').classList.remove('hidden');
    scheduleHitRectsSync();
  }

  function startCaptcha() {
    stopCaptcha();
    $('captcha-fail').classList.add('hidden');
    $('captcha-retry').classList.add('hidden');
    $('captcha-frame').src = AUTH.CAPTCHA_URL + '?hl=' + encodeURIComponent(lang());
    captchaTimer = setTimeout(onCaptchaSilent, AUTH.CAPTCHA_TIMEOUT_MS);
    scheduleHitRectsSync();
  }

  function onWindowMessage(e) {
    if (authMode !== 'captcha' || !isOpen('auth-scrim')) return;
    var frame = $('captcha-frame');
    var msg = AUTH.parseCaptchaMessage(e, frame ? frame.contentWindow : null);
    if (!msg) return;
    if (msg.type === 'ready') {
      clearTimeout(captchaTimer);
      captchaTimer = null;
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
    var problem = AUTH.checkStart(regDraft);
    if (problem) {
      setAuthStatus(tr(problem), 'error');
      return Promise.resolve();
    }
    var btn = $('reg-next');
    btn.disabled = true;
    setAuthStatus(tr('acctWorking'), '');
    var args = { serverUrl: accountServerUrl(), email: regDraft.email, inviteCode: regDraft.invite || null };
    return invoke('auth_register_check', args).then(function () {
      if (authMode !== 'reg1' || !isOpen('auth-scrim')) return;
      setAuthMode('reg2');
      loadSubjects();
    }, function (err) {
      if (authMode === 'reg1') showRegisterError(err);
    }).then(function () {
      btn.disabled = false;
    });
  }

  function registerStep2() {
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
      captchaToken: captchaToken || null, inviteCode: regDraft.invite || null, language: lang(),
    };
    return invoke('auth_register', args).then(function () {
      args = null;
      regDraft.password = '';
      regDraft.repeat = '';
      setField('reg-password', '');
      setField('reg-password2', '');
      regBusy = false;
      return refreshSettingsAfterAccountChange().then(function () {
        loadDashboard();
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
    return invoke('auth_login', { serverUrl: accountServerUrl(), email: email, password: fieldValue('auth-password') })
      .then(function () {
        setField('auth-password', '');
        return refreshSettingsAfterAccountChange().then(function () {
          closeAuth();
          var shown = typeof settings.accountEmail === 'string' && settings.accountEmail !== '' ? settings.accountEmail : email;
          showToast(tr('authDone', { email: shown }), 3000);
          loadDashboard();
        });
      }, showAccountError)
      .then(function () {
        btn.disabled = false;
      });
  }

  function resendVerification() {
    var btn = $('sent-resend');
    btn.disabled = true;
    return invoke('account_resend_verification').then(function (already) {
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
    var email = typeof settings.accountEmail === 'string' ? settings.accountEmail : '';
    var pane = mode === 'login' ? 'login' : mode === 'register' ? 'reg1' : email !== '' ? 'login' : 'reg1';
    setField('auth-password', '');
    if (fieldValue('auth-email') === '') setField('auth-email', email);
    $('auth-scrim').classList.remove('hidden');
    syncModalActiveState();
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
    hideOverlay('auth-scrim');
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
      if ((e.key === 'Enter' || e.key === ' ') && e.target.matches && e.target.matches('a[data-doc]')) onDocLink(e);
    });
    var clearError = function () {
      if (authStatusIsError) setAuthStatus('', '');
    };
    card.addEventListener('input', clearError);
    card.addEventListener('change', clearError);
    ['reg-terms', 'reg-pd', 'reg-marketing'].forEach(function (id) { on(id, 'change', updateRegButtons); });
    on('reg-subjects', 'change', onSubjectTick);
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
  }

  // ---------- Account ----------

  // After a sign-in, a registration or a sign-out: the caches again, the panels that show the account,
  // then every module that listens.
  function refreshSettingsAfterAccountChange() {
    return Promise.all([
      invoke('get_settings').then(setSettings, noop),
      invoke('session_state').then(setTelemetry, noop),
    ]).then(function () {
      renderTelemetry();
      renderAccountBox();
      runCallbacks(accountCallbacks);
    });
  }

  // ---------- Settings: account section ----------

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
    var kind = CONN ? CONN.credentialKind(settings.authToken) : 'logged_out';
    var legacy = kind === 'legacy';
    var inBox = $('acct-in');
    var outBox = $('acct-out');
    if (!inBox || !outBox) return;
    inBox.classList.toggle('hidden', kind !== 'session');
    outBox.classList.toggle('hidden', kind === 'session');
    var shownText = function (v) { return typeof v === 'string' && v.trim() !== '' ? v : '—'; };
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
    var email = typeof settings.accountEmail === 'string' ? settings.accountEmail : '';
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
    return invoke(cmd, { serverUrl: accountServerUrl(), email: email, password: password }).then(function () {
      setField('acct-password', '');
      acctModeTouched = false;
      setAcctStatus('', false);
      return refreshSettingsAfterAccountChange();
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
      return refreshSettingsAfterAccountChange().then(function () { loadDashboard(); });
    }, function (err) {
      showBanner(accountErrorText(err), 8000);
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
      saveAndCloseSettings().then(function () { openAuth('register'); });
    });
    on('acct-reset-link', 'click', function () {
      if (AUTH) openSystemUrl(AUTH.ACCOUNT_SITE + '/#reset');
    });
  }

  // ---------- Native events ----------

  function onTelemetry(payload) {
    var wasActive = isActive();
    setTelemetry(payload);
    renderTelemetry();
    if (isActive() !== wasActive) {
      if (wasActive) markDemoDone();
      scheduleHitRectsSync();
      loadDashboard();
    }
  }

  function onConsentNeeded(payload) {
    var id = payload && payload.appointmentId;
    var slot = null;
    for (var i = 0; i < dashSlots.length; i++) {
      if (dashSlots[i] && dashSlots[i].id === id) slot = dashSlots[i];
    }
    if (!slot || !slot.studentId) return;
    consentBeforeStart(slot.studentId).then(function (ok) {
      if (!ok) return;
      return invoke('calendar_start', { appointmentId: id })
        .then(function () { return invoke('session_state'); })
        .then(function (status) {
          setTelemetry(status);
          renderTelemetry();
        }, function (e) {
          showBanner(errorText(e), 6000);
        })
        .then(function () { loadDashboard(); });
    });
  }

  // ---------- Load ----------

  function insertIcons() {
    putIcon('help-btn', 'help', 14);
    putIcon('support-btn', 'support', 14);
    putIcon('settings-btn', 'settings', 14);
    putIcon('calendar-btn-ic', 'calendar', 14);
    putIcon('reports-btn-ic', 'fileText', 14);
    putIcon('ic-tutor', 'mic', 13);
    putIcon('ic-student', 'headphones', 13);
    putIcon('dash-add-slot-btn', 'plus', 13);
    putIcon('dash-cal-ic', 'calendar', 13);
    putIcon('auth-mark', 'brand', 40);
  }

  function on(id, type, handler) {
    var el = $(id);
    if (el) el.addEventListener(type, handler);
  }

  function attachListeners() {
    on('toolbar', 'mousedown', onHandlePress);
    on('tour-drag', 'mousedown', onHandlePress);
    Object.keys(PANELS).forEach(function (name) {
      on(PANELS[name].scrim, 'pointerdown', function (e) {
        if (e.target === e.currentTarget) PANELS[name].close();
      });
    });
    document.addEventListener('keydown', onKeyDown);

    on('lang-btn', 'click', function (e) {
      e.stopPropagation();
      setLangMenu(!langMenuOpen());
    });
    on('lang-menu', 'click', function (e) {
      e.stopPropagation();
      var item = e.target.closest('[data-lang]');
      if (!item) return;
      setLangMenu(false);
      setLanguage(item.getAttribute('data-lang'));
    });
    document.addEventListener('pointerdown', function (e) {
      var wrap = $('lang-wrap');
      if (langMenuOpen() && wrap && !wrap.contains(e.target)) setLangMenu(false);
    });
    on('settings-btn', 'click', function () { openSettings(); });
    attachSettingsListeners();
    on('help-btn', 'click', function () { openTour(); });

    on('session-btn', 'click', onSessionButton);
    on('session-student', 'change', function (e) {
      pick = e.target.value;
      e.target.classList.remove('attention');
      renderStudentPicker();
    });
    on('limit-later-btn', 'click', onLimitLater);
    on('limit-main-btn', 'click', onLimitMain);
    on('update-install-btn', 'click', onUpdateInstall);
    on('update-later-btn', 'click', onUpdateLater);

    on('dash-add-slot-btn', 'click', function () {
      var ui = window.KAVRO_CALENDAR_UI;
      if (ui && typeof ui.openAdd === 'function') ui.openAdd();
      else pressIfPresent('calendar-btn');
    });
    on('dash-open-cal-btn', 'click', function () { pressIfPresent('calendar-btn'); });

    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') ensureDashboardForToday();
    });
    window.addEventListener('focus', ensureDashboardForToday);
    setInterval(ensureDashboardForToday, 60000);

    if (darkQuery) {
      var follow = function () {
        if (storedTheme() === 'system') applyTheme('system');
      };
      if (typeof darkQuery.addEventListener === 'function') darkQuery.addEventListener('change', follow);
    }
    if (typeof ResizeObserver === 'function') new ResizeObserver(scheduleHitRectsSync).observe(document.body);
  }

  function subscribe() {
    listen('audio:levels', onLevels);
    listen('session:telemetry', onTelemetry);
    listen('session:feed', onFeed);
    listen('consent:needed', onConsentNeeded);
    listen('calendar:changed', function () { loadDashboard(); });
    listen('updater:available', onUpdateAvailable);
  }

  // The page's modules load after the controller, and the first native answers may come before
  // they have: the first-run gates wait for the whole document, so they find their modules.
  function documentLoaded() {
    if (document.readyState !== 'loading') return Promise.resolve();
    return new Promise(function (resolve) { document.addEventListener('DOMContentLoaded', resolve, { once: true }); });
  }

  function boot() {
    Promise.all([invoke('get_settings'), invoke('get_platform_info'), invoke('session_state')])
      .then(function (answers) {
        setSettings(answers[0]);
        if (isRecord(answers[1])) platform = answers[1];
        setTelemetry(answers[2]);
      }, noop)
      .then(function () {
        applyTranslations();
        return documentLoaded();
      })
      .then(function () {
        // The first paint of the lesson pane asks for blocks whose modules load after the controller.
        loadDashboard();
        var gate = TUTOR_STATE
          ? TUTOR_STATE.bootGate({ signedIn: isSignedIn(), onboarded: settings.onboarded === true })
          : 'none';
        if (gate === 'onboarding') return openOnboarding();
        if (gate === 'auth') return openAuth();
        var ui = window.KAVRO_TUTOR_UI;
        if (ui && typeof ui.resolveLanguageAtBoot === 'function') {
          return Promise.resolve().then(function () { return ui.resolveLanguageAtBoot(); }).catch(noop);
        }
        return undefined;
      })
      .catch(noop)
      .then(scheduleHitRectsSync);
  }

  meterTutor = $('meter-tutor');
  meterStudent = $('meter-student');
  vuTutor = $('vu-tutor');
  vuStudent = $('vu-student');
  insertIcons();
  applyTheme(storedTheme());
  attachListeners();
  attachAuthListeners();
  attachAccountListeners();
  attachTourListeners();
  subscribe();
  renderTelemetry();

  window.KAVRO_HOST = Object.freeze({
    // An element with a class and a text (as text, never mark-up): the modules build with it.
    el: dashEl,
    invoke: invoke,
    listen: listen,
    lang: lang,
    tr: tr,
    scheduleHitRectsSync: scheduleHitRectsSync,
    syncModalActiveState: syncModalActiveState,
    setOverlayShown: setOverlayShown,
    beforePanelOpen: beforePanelOpen,
    apiErrorText: apiErrorText,
    showBanner: showBanner,
    onLanguageChange: onLanguageChange,
    onAccountChange: onAccountChange,
    getSettings: function () { return settings; },
    getPlatform: function () { return platform; },
    getTelemetry: function () { return telemetry; },
    setLanguage: setLanguage,
    patchSettings: patchSettings,
    // Marks the page's copy of the settings when the stored copy could not be written.
    markSettings: function (patch) {
      if (isRecord(patch)) settings = Object.assign({}, settings, patch);
    },
    // Without options the sign-in card does not follow; the onboarding's end passes {thenAuth: true}.
    openTour: function (options) { openTour(options); },
    reloadDashboard: loadDashboard,
    openSettings: openSettings,
    refreshAfterAccountChange: refreshSettingsAfterAccountChange,
    openAuth: openAuth,
    isSignedIn: isSignedIn,
    showToast: showToast,
    dashApi: dashApi,
    relayApi: relayApi,
    renderLessonReport: renderLessonReport,
    selectDemo: selectDemo,
    isDemoShown: function () { return demoShown; },
    getSelectedSlotId: function () { return selectedSlotId; },
  });

  boot();
})();
