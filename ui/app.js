// @ts-check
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

  // An element of the page by its id; of whatever kind the mark-up makes it (a field, a button, a frame).
  /** @param {string} id @returns {any} */
  function $(id) {
    return document.getElementById(id);
  }

  /**
   * An element with a class and a text (as text, never mark-up).
   * @template {keyof HTMLElementTagNameMap} K
   * @param {K} tag @param {string} [className] @param {string} [text]
   * @returns {HTMLElementTagNameMap[K]}
   */
  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // ---------- Bridge ----------

  var SHELL = window.__KAVRO_SHELL__;
  var hasShell = !!SHELL && typeof SHELL.invoke === 'function' && typeof SHELL.listen === 'function';

  // `options.headers` go with a raw byte body (an attachment staged with generation_stage_file).
  /** @param {string} cmd @param {object} [args] @param {object} [options] @returns {Promise<any>} */
  function invoke(cmd, args, options) {
    if (!hasShell) return Promise.reject(new Error('The Kavro shell runtime is unavailable'));
    try {
      return Promise.resolve(SHELL.invoke(cmd, args === undefined ? {} : args, options));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Subscriptions last as long as the page; the handler gets the payload alone.
  /** @param {string} event @param {(payload: any) => void} cb @returns {Promise<() => void>} */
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
  /** @param {any} e @returns {string} */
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

  // The native side's records as they last came; their fields are the native side's to add to.
  /** @type {Record<string, any>} */
  var settings = DEFAULT_SETTINGS;
  /** @type {Record<string, any>} */
  var platform = DEFAULT_PLATFORM;
  /** @type {Record<string, any>} */
  var telemetry = DEFAULT_TELEMETRY;

  /** @param {unknown} value @returns {value is Record<string, any>} */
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

  /** @returns {string} */
  function lang() {
    return I18N ? I18N.normalizeLang(settings.language) : 'ru';
  }
  /** @param {string} key @param {KavroVars} [vars] @returns {string} */
  function tr(key, vars) {
    return I18N ? I18N.t(lang(), key, vars) : key;
  }
  // Whether the message table has a text of its own for `key`.
  /** @param {string} key @returns {boolean} */
  function hasKey(key) {
    return tr(key) !== key;
  }
  /** @returns {boolean} */
  function isSignedIn() {
    var url = typeof settings.serverUrl === 'string' ? settings.serverUrl : '';
    if (url.trim() === '') return false;
    if (CONN) return CONN.credentialKind(settings.authToken) !== 'logged_out';
    return typeof settings.authToken === 'string' && settings.authToken.trim() !== '';
  }

  /** @param {object} patch @returns {Promise<Record<string, any>>} */
  function patchSettings(patch) {
    return invoke('update_settings', { patch: patch }).then(function (result) {
      setSettings(result);
      return settings;
    });
  }

  /** @type {Array<() => void>} */
  var languageCallbacks = [];
  /** @type {Array<() => void>} */
  var accountCallbacks = [];
  /** @param {() => void} cb */
  function onLanguageChange(cb) {
    if (typeof cb === 'function') languageCallbacks.push(cb);
  }
  /** @param {() => void} cb */
  function onAccountChange(cb) {
    if (typeof cb === 'function') accountCallbacks.push(cb);
  }
  /** @param {Array<() => void>} list */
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

  // The message key of a failed relay reply.
  /** @param {any} reply @param {string} [prefix] @returns {string} */
  function apiErrorKey(reply, prefix) {
    var body = reply && reply.body;
    var detail = isRecord(body) ? body.detail : undefined;
    return CONN ? CONN.apiErrorKey(reply && reply.status, detail, hasKey, prefix) : 'apiErr_generic';
  }
  /** @param {any} reply @param {string} [prefix] @returns {string} */
  function apiErrorText(reply, prefix) {
    return tr(apiErrorKey(reply, prefix));
  }

  // The relay for modules that choose their own message by the server's code: the body of a 2xx
  // reply; otherwise an error whose text is the reply's `detail` code (or "HTTP " and the status) and
  // which carries the status and the detail. A failure of the command itself passes through.
  /** @param {string} method @param {string} path @param {unknown} [body] @returns {Promise<any>} */
  function relayApi(method, path, body) {
    return invoke('calendar_api', { method: method, path: path, body: body === undefined ? null : body })
      .then(function (reply) {
        var status = reply ? Number(reply.status) : NaN;
        if (status >= 200 && status <= 299) return reply.body;
        var detail = reply && isRecord(reply.body) ? reply.body.detail : undefined;
        /** @type {KavroRelayError} */
        var err = new Error(typeof detail === 'string' ? detail : 'HTTP ' + (reply ? reply.status : ''));
        err.status = status;
        err.detail = detail;
        throw err;
      });
  }

  // The account whose page-local marks (the test student's) are meant: its tutor id, else its e-mail.
  /** @returns {string} */
  function accountKey() {
    return settings.accountTutorId || settings.accountEmail || '';
  }
  // The page's local storage, or none where even reaching it throws.
  /** @returns {Storage | null} */
  function pageStorage() {
    try {
      return window.localStorage;
    } catch (e) {
      return null;
    }
  }

  // A failure whose text is the message of `key`; the key goes with it, so that a line that shows
  // the failure can be written again in another language (see `say`).
  /** @param {string} key @returns {KavroKeyedError} */
  function keyedError(key) {
    /** @type {KavroKeyedError} */
    var err = new Error(tr(key));
    err.key = key;
    return err;
  }

  /** @param {string} method @param {string} path @param {unknown} [body] @returns {Promise<any>} */
  function dashApi(method, path, body) {
    var args = { method: method, path: path, body: body === undefined ? null : body };
    return invoke('calendar_api', args).then(function (reply) {
      var status = reply ? Number(reply.status) : NaN;
      if (status >= 200 && status <= 299) return reply.body;
      throw keyedError(apiErrorKey(reply));
    }, function (e) {
      var raw = errorText(e);
      if (raw === 'no_server') throw new Error('');
      var key = 'calErr_' + raw;
      throw keyedError(hasKey(key) ? key : 'calErr_network');
    });
  }

  // The words of a failure in the interface language of the moment: the message of its key when it
  // came from the message table, else its own text.
  /** @param {unknown} e @returns {() => string} */
  function errorWords(e) {
    return function () {
      var key = isRecord(e) && typeof e.key === 'string' ? e.key : '';
      return key !== '' ? tr(key) : errorText(e);
    };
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
  /** @param {string} id @param {boolean} show @returns {boolean} */
  function setOverlayShown(id, show) {
    var el = $(id);
    if (!el) return false;
    var was = !el.classList.contains('hidden');
    el.classList.toggle('hidden', !show);
    syncModalActiveState();
    scheduleHitRectsSync();
    return show && !was;
  }

  /** @returns {void} */
  function syncModalActiveState() {
    var touring = isOpen('tour');
    var gated = touring || !!document.querySelector('.gate-scrim:not(.hidden)');
    var body = document.body;
    body.classList.toggle('modal-active', overlayOpen());
    body.classList.toggle('gated', gated);
    body.classList.toggle('touring', touring);
    syncLayers();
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
  /** @returns {void} */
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

  // ---------- The keyboard in overlays ----------
  //
  // The open overlay on top holds the keyboard: the focus moves into it when it opens, Tab and
  // Shift+Tab go round inside it, what it covers is inert, and the focus goes back where it was when
  // it closes. The lesson-notes editor's formula dialog is a layer here too, but keeps its own Tab
  // rule (its visual field needs one).

  var LAYERS = '.modal-scrim, #tour, .cs-formula-backdrop';
  var FOCUSABLE = 'a[href], button, input, select, textarea, summary, iframe, math-field, [tabindex], [contenteditable="true"]';
  var HAS_INERT = typeof HTMLElement === 'function' && 'inert' in HTMLElement.prototype;
  var layerStack = [];  // the open layers as last seen, lowest first: {el, returnTo, held}
  var focusTrail = [];  // the elements that had the focus, newest last; null where it went nowhere

  // WebKitGTK reports Shift+Tab (the desktop's "ISO_Left_Tab") with the key "Unidentified".
  function isTabKey(e) {
    return e.key === 'Tab' || e.code === 'Tab' || (e.key === 'Unidentified' && e.keyCode === 9);
  }

  function layerDepth(el) {
    var z = parseInt(getComputedStyle(el).zIndex, 10);
    return isFinite(z) ? z : 0;
  }

  // The open layers, lowest first: by stacking order, then by document order.
  function openLayers() {
    return Array.prototype.filter.call(document.querySelectorAll(LAYERS), function (el) {
      return !el.classList.contains('hidden');
    }).map(function (el, i) {
      return { el: el, z: layerDepth(el), i: i };
    }).sort(function (a, b) {
      return a.z - b.z || a.i - b.i;
    }).map(function (x) { return x.el; });
  }

  function topLayer() {
    return layerStack.length ? layerStack[layerStack.length - 1].el : null;
  }

  // The part of a layer that holds its controls: the card of a scrim, the tour's card.
  function layerScope(el) {
    if (el.id === 'tour') return $('tour-card') || el;
    return el.querySelector(':scope > .modal-card') || el;
  }

  function canTakeFocus(node) {
    return !!node && node !== document.body && node.isConnected && typeof node.focus === 'function' &&
      !node.disabled && !(node.closest && node.closest('[inert]')) && node.getClientRects().length > 0;
  }

  function tabStops(scope) {
    return Array.prototype.filter.call(scope.querySelectorAll(FOCUSABLE), function (node) {
      if (node.disabled || node.tabIndex < 0 || (node.tagName === 'INPUT' && node.type === 'hidden')) return false;
      var fold = node.parentElement && node.parentElement.closest('details');
      if (fold && !fold.open && !(node.tagName === 'SUMMARY' && node.parentElement === fold)) return false;
      return canTakeFocus(node) && getComputedStyle(node).visibility !== 'hidden';
    });
  }

  function focusInto(layer) {
    var scope = layerScope(layer);
    var active = document.activeElement;
    if (scope.contains(active) && active !== scope) return;
    var target = tabStops(scope)[0];
    if (!target) {
      if (!scope.hasAttribute('tabindex')) scope.setAttribute('tabindex', '-1');
      target = scope;
    }
    target.focus();
  }

  // Where the focus was before it went into `layer`: the newest element of the trail outside it.
  function focusBefore(layer) {
    var active = document.activeElement;
    if (!layer.contains(active)) return canTakeFocus(active) ? active : null;
    for (var i = focusTrail.length - 1; i >= 0; i--) {
      var node = focusTrail[i];
      if (node === null) return null;
      if (!layer.contains(node)) return canTakeFocus(node) ? node : null;
    }
    return null;
  }

  function setInert(el, on) {
    if (!el || el.hasAttribute('inert') === on) return;
    if (on) el.setAttribute('inert', '');
    else el.removeAttribute('inert');
  }

  // Everything outside the top layer: the layers under it, the capture panel with the dashboard,
  // and, unless the top is a main panel (which the toolbar's buttons switch between), the toolbar's
  // controls; the toolbar itself still moves the window.
  function applyInert(top) {
    Array.prototype.forEach.call(document.querySelectorAll(LAYERS), function (el) {
      setInert(el, !!top && el !== top && !el.classList.contains('hidden'));
    });
    setInert($('panel'), !!top);
    var resting = !!top && !top.classList.contains('panel-scrim');
    Array.prototype.forEach.call(document.querySelectorAll('#toolbar .tb-leading, #toolbar .tb-trailing'), function (el) {
      setInert(el, resting);
    });
  }

  // Brings the layers' keyboard state up to date with what is shown; run at every change of the
  // overlays (from syncModalActiveState, and by a watcher for overlays shown without it).
  function syncLayers() {
    var open = openLayers();
    var same = open.length === layerStack.length && open.every(function (el, i) { return layerStack[i].el === el; });
    if (same) return;
    var closed = layerStack.filter(function (entry) { return open.indexOf(entry.el) < 0; });
    /** @type {{el: Element, returnTo: any, held: {restore: () => void} | null} | null} */
    var fresh = null;
    layerStack = open.map(function (el) {
      for (var i = 0; i < layerStack.length; i++) {
        if (layerStack[i].el === el) return layerStack[i];
      }
      var back = focusBefore(el);
      // Opened as another closed (the tour after onboarding): the focus goes back where it went from.
      for (var j = closed.length - 1; !back && j >= 0; j--) back = closed[j].returnTo;
      // With the caret or the selection it had, when the focus is still there: a repaint while the
      // layer is open (a language switch) may move the field, which loses its selection.
      fresh = { el: el, returnTo: back, held: back && back === document.activeElement ? holdFocus() : null };
      return fresh;
    });
    var top = topLayer();
    if (top && fresh && fresh.el === top && !layerScope(top).contains(document.activeElement)) {
      // The focus leaves what the new layer covers before that turns inert: an element blurred by
      // going inert would cancel a focus still under way (the formula field takes it a moment later).
      var scope = layerScope(top);
      if (!scope.hasAttribute('tabindex')) scope.setAttribute('tabindex', '-1');
      scope.focus({ preventScroll: true });
    }
    applyInert(top);
    if (top && fresh && fresh.el === top) {
      focusInto(top);
    } else if (closed.length && !canTakeFocus(document.activeElement)) {
      var last = closed[closed.length - 1];
      var back = last.returnTo;
      if (canTakeFocus(back)) {
        back.focus();
        if (last.held) last.held.restore();
      } else if (top) {
        focusInto(top);
      }
    }
  }

  // Tab and Shift+Tab go round the top layer's controls; nothing behind it is reached.
  function onLayerTab(e) {
    if (e.defaultPrevented || !isTabKey(e) || e.ctrlKey || e.altKey || e.metaKey) return;
    var top = topLayer();
    if (!top || top.classList.contains('cs-formula-backdrop')) return;
    var stops = tabStops(layerScope(top));
    e.preventDefault();
    if (stops.length === 0) {
      focusInto(top);
      return;
    }
    var active = document.activeElement;
    var at = -1;
    stops.forEach(function (node, i) {
      if (node === active || node.contains(active)) at = i;
    });
    var next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at < 0 || at === stops.length - 1 ? 0 : at + 1);
    stops[next].focus();
  }

  function onFocusIn(e) {
    focusTrail.push(e.target);
    if (focusTrail.length > 12) focusTrail.shift();
    // An engine without `inert` lets the focus reach what lies behind: it is taken back.
    var top = topLayer();
    if (!HAS_INERT && top && e.target.closest && e.target.closest('[inert]')) focusInto(top);
  }

  function watchLayers() {
    document.addEventListener('focusin', onFocusIn, true);
    document.addEventListener('focusout', function (e) {
      if (!e.relatedTarget) focusTrail.push(null);
    }, true);
    document.addEventListener('keydown', onLayerTab);
    if (typeof MutationObserver !== 'function') return;
    var watcher = new MutationObserver(syncLayers);
    // The formula dialog comes and goes as an element of the body; the others by their class.
    watcher.observe(document.body, { childList: true });
    Array.prototype.forEach.call(document.querySelectorAll(LAYERS), function (el) {
      watcher.observe(el, { attributes: true, attributeFilter: ['class'] });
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

  /** @param {string} name */
  function beforePanelOpen(name) {
    if (langMenuOpen()) setLangMenu(false);
    Object.keys(PANELS).forEach(function (other) {
      if (other !== name && isOpen(PANELS[other].scrim)) PANELS[other].close();
    });
  }

  // What Escape does with each layer on top; the formula dialog and the consent dialog close
  // themselves before this handler hears the key, the language choice and onboarding ignore it.
  var ESCAPE_CLOSERS = {
    'tour': function () { closeTour(); },
    'auth-scrim': function () { closeAuth(); },
    'settings-scrim': function () { saveAndCloseSettings(); },
    'reports-scrim': function () { pressIfPresent('rep-done-btn'); },
    'calendar-scrim': function () { pressIfPresent('cal-done-btn'); },
    'support-scrim': function () { pressIfPresent('support-close-btn'); },
    'consent-scrim': function () { pressIfPresent('consent-close-btn'); },
    'interrupted-scrim': function () { pressIfPresent('intr-later-btn'); },
    'beta-scrim': function () { pressIfPresent('beta-later-btn'); },
  };

  function onKeyDown(e) {
    if (e.key === 'Escape') {
      if (e.defaultPrevented) return;
      if (langMenuOpen()) {
        e.preventDefault();
        setLangMenu(false);
        return;
      }
      // Whatever has the focus, Escape acts on what is on top.
      syncLayers();
      var top = topLayer();
      var close = top && ESCAPE_CLOSERS[top.id];
      if (!close) return;
      e.preventDefault();
      close();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && e.key === ',') {
      // Outside the panels, the settings key waits: a gate, the tour or a dialog is answered first.
      var above = topLayer();
      if (above && !above.classList.contains('panel-scrim')) return;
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
  // An equal text is not written again: the write alone would lay the element out anew.
  /** @param {string} id @param {string} text */
  function setText(id, text) {
    var el = $(id);
    if (el && el.textContent !== text) el.textContent = text;
  }
  function setTitle(id, text) {
    var el = $(id);
    if (el) el.title = text;
  }

  // ---------- Words that follow the language ----------

  // How each line written by `say` was made; the attribute marks the lines for the repaint.
  /** @type {WeakMap<Element, () => string>} */
  var spoken = new WeakMap();
  var SPOKEN = 'data-words';

  // Writes a text of the message table into `node` and keeps how it was made, so that the repaint in
  // another language writes it again with the same values: `words` is a message key (with `vars`) or
  // a function that answers the text in the language of the moment; none or '' empties the node. A
  // line written this way is written this way only: a plain write would be undone by the repaint.
  /** @param {Element | null} node @param {string | (() => string) | null | undefined} words @param {KavroVars} [vars] */
  function say(node, words, vars) {
    if (!node) return;
    /** @type {(() => string) | null} */
    var paint = typeof words === 'function' ? words
      : typeof words === 'string' && words !== '' ? function () { return tr(words, vars); } : null;
    if (paint) {
      spoken.set(node, paint);
      node.setAttribute(SPOKEN, '');
    } else {
      spoken.delete(node);
      node.removeAttribute(SPOKEN);
    }
    node.textContent = paint ? paint() : '';
  }
  function sayAgain() {
    document.querySelectorAll('[' + SPOKEN + ']').forEach(function (node) {
      var paint = spoken.get(node);
      if (paint) node.textContent = paint();
    });
  }

  // The focus and the caret of the moment, and the selection in an edited text, to be given back once
  // a repaint has put them back into the page: a field of a kept block moved in the pane, or a notes
  // edit handed over to the new view of its report (moving it out of the page loses its selection).
  // The focus comes back only while nothing else took it; the selection only where its text is in
  // the page again, in the field that has the focus.
  /** @returns {{ restore: () => void }} */
  function holdFocus() {
    var active = /** @type {any} */ (document.activeElement);
    var node = active && active !== document.body && active !== document.documentElement ? active : null;
    var field = !!node && typeof node.setSelectionRange === 'function' && typeof node.selectionStart === 'number';
    var caret = field ? [node.selectionStart, node.selectionEnd, node.selectionDirection] : null;
    var scroll = node ? node.scrollTop : 0;
    var sel = window.getSelection();
    var range = sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : null;
    var host = range ? /** @type {any} */ (range.startContainer.nodeType === 1 ? range.startContainer : range.startContainer.parentElement) : null;
    // The boundary points themselves: a live range follows its nodes out of the page.
    var points = range && host && host.isContentEditable
      ? { start: range.startContainer, startOffset: range.startOffset, end: range.endContainer, endOffset: range.endOffset } : null;
    return {
      restore: function () {
        var now = document.activeElement;
        if (node && node.isConnected && now !== node && (!now || now === document.body || now === document.documentElement)) {
          node.focus({ preventScroll: true });
          node.scrollTop = scroll;
          if (caret) {
            try {
              node.setSelectionRange(caret[0], caret[1], caret[2]);
            } catch (e) {
              // A field kind without a caret.
            }
          }
        }
        // Only into the field that has the focus: elsewhere a selection set in an editable text would
        // draw the focus there in some engines (a layer that closes gives it back with its own hold).
        var focused = document.activeElement;
        if (!points || !sel || !focused || !focused.contains(points.start) || !focused.contains(points.end)) return;
        var shown = sel.rangeCount > 0 ? sel.getRangeAt(0) : null;
        if (shown && shown.startContainer === points.start && shown.startOffset === points.startOffset &&
          shown.endContainer === points.end && shown.endOffset === points.endOffset) return;
        try {
          var back = document.createRange();
          back.setStart(points.start, points.startOffset);
          back.setEnd(points.end, points.endOffset);
          sel.removeAllRanges();
          sel.addRange(back);
        } catch (e) {
          // The text under the selection changed meanwhile: the focus alone comes back.
        }
      },
    };
  }

  // ---------- Downloads ----------

  // Downloads under way, by what they fetch. A button for one that is drawn again meanwhile (by the
  // repaint in another language) stays disabled until it ends, so the same file is not asked twice.
  /** @type {Set<string>} */
  var downloadsUnderWay = new Set();
  var DOWNLOAD = 'data-download';

  /** @param {HTMLButtonElement} button @param {string} key */
  function markDownload(button, key) {
    button.setAttribute(DOWNLOAD, key);
    if (downloadsUnderWay.has(key)) button.disabled = true;
  }
  // Runs `work` (which says itself how the download went) for the download the button was marked
  // with, unless that download is under way; its buttons rest until the work has ended.
  /** @param {HTMLButtonElement} button @param {() => unknown} work @returns {Promise<void>} */
  function runDownload(button, work) {
    var key = button.getAttribute(DOWNLOAD) || '';
    if (downloadsUnderWay.has(key)) return Promise.resolve();
    downloadsUnderWay.add(key);
    button.disabled = true;
    var ended = function () {
      downloadsUnderWay.delete(key);
      document.querySelectorAll('[' + DOWNLOAD + ']').forEach(function (node) {
        if (node.getAttribute(DOWNLOAD) === key) /** @type {HTMLButtonElement} */ (node).disabled = false;
      });
    };
    return Promise.resolve().then(work).then(ended, ended);
  }

  /** @param {string} msg @param {number} [ms] */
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

  /** @param {string} msg @param {number} [ms] */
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
    // Status events come every few seconds through a lesson: an equal text is left alone, as
    // writing it would lay the button out and repaint it each time.
    setText('session-label', label);
    if (btn.title !== label) btn.title = label;
    setText('session-label-start', tr('startLesson'));
    setText('session-label-end', tr('endLesson'));
  }

  function defaultStudent() {
    var cal = window.KAVRO_CALENDAR_STATE;
    var slot = cal ? cal.currentSlot(dashSlots(), Date.now()) : null;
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
    dashboardStudents().forEach(function (s) {
      if (!s || s.id === undefined || s.id === null) return;
      add(String(s.id), I18N.textOf(s.name) || '—', false);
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
      ? cal.startChoice(value, dashSlots(), Date.now())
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

  // A failed lesson start, stop or extension in the tutor's words: never a raw native code.
  function lessonErrorText(e, action) {
    var pair = CONN ? CONN.lessonErrorMessage(e, action, hasKey) : [null, errorText(e)];
    return pair[0] === null ? pair[1] : tr(pair[0], pair[1]);
  }

  function onSessionButton() {
    if (busy) return;
    setBusy(true);
    var action = isActive() ? 'stop' : 'start';
    var work = action === 'stop' ? toggleIf(true, telemetry.sessionId, {}) : startLesson();
    work.then(function () {
      renderTelemetry();
    }, function (e) {
      var code = errorText(e).trim();
      if (REFUSALS.indexOf(code) >= 0) showBanner(tr('calErr_' + code), 15000);
      else showBanner(lessonErrorText(e, action), 8000);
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
      showBanner(lessonErrorText(e, 'extend'), 8000);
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
  // The latest levels that a hidden page has not painted yet.
  var pendingLevels = null;

  // Every 150 ms during a lesson: two fills and two classes, nothing else, all in one task, so WebKit
  // paints them in one update. A fill is a full-width bar slid left by what the level lacks: moving
  // it repaints the bar alone, where a width would lay the meter out again. It is written only when
  // it changed: an equal write still costs WebKit a style pass, and the program a repaint. (No
  // animation frame is asked for: waiting for one keeps WebKit's frame clock ticking between the
  // readings, which costs more than the update itself.)
  function setFill(bar, pct) {
    var slide = 'translateX(' + (pct - 100) + '%)';
    if (bar && bar.style.transform !== slide) bar.style.transform = slide;
  }

  function paintLevels(levels) {
    setFill(vuTutor, percent(levels.tutorLevel));
    setFill(vuStudent, percent(levels.studentLevel));
    if (meterTutor) meterTutor.classList.toggle('speaking', levels.tutorSpeaking === true);
    if (meterStudent) meterStudent.classList.toggle('speaking', levels.studentSpeaking === true);
  }

  // A hidden page paints no levels: it keeps the latest and paints it once it is shown again.
  function onLevels(p) {
    var levels = p || {};
    if (document.hidden) {
      pendingLevels = levels;
      return;
    }
    pendingLevels = null;
    paintLevels(levels);
  }

  function paintPendingLevels() {
    if (document.hidden || pendingLevels === null) return;
    var levels = pendingLevels;
    pendingLevels = null;
    paintLevels(levels);
  }

  function onFeed(item) {
    if (!item || item.kind !== 'warn') return;
    if (typeof item.text !== 'string' || item.text.trim() === '') return;
    showBanner(item.text, 10000);
  }

  // ---------- The modules loaded after the controller ----------

  // The dashboard, the sign-in card, the tour and the settings dialog load after the controller; it
  // finds each at the moment of use and skips the step while the module is not there yet.

  // A function a module publishes, called only when that module is there.
  /** @param {string} moduleName @param {string} fn @param {unknown} [arg] */
  function callModule(moduleName, fn, arg) {
    var mod = /** @type {any} */ (window)[moduleName];
    if (!mod || typeof mod[fn] !== 'function') return;
    try {
      mod[fn](arg);
    } catch (e) {
      // One module's fault must not stop the page's work.
    }
  }

  /** @returns {KavroDashboardUi | null} */
  function dashboard() {
    return window.KAVRO_DASHBOARD_UI || null;
  }
  /** @returns {Promise<void>} */
  function loadDashboard() {
    var d = dashboard();
    return d ? d.load() : Promise.resolve();
  }
  function ensureDashboardForToday() {
    var d = dashboard();
    if (d) d.ensureForToday();
  }
  /** @returns {any[]} */
  function dashSlots() {
    var d = dashboard();
    return d ? d.slots() : [];
  }
  /** @returns {any[]} */
  function dashboardStudents() {
    var d = dashboard();
    return d ? d.students() : [];
  }
  function studentById(id) {
    var d = dashboard();
    return d ? d.studentById(id) : null;
  }
  /** @param {string} [mode] */
  function openAuth(mode) {
    var a = window.KAVRO_AUTH_UI;
    if (a) a.open(mode);
  }
  function closeAuth() {
    var a = window.KAVRO_AUTH_UI;
    if (a) a.close();
  }
  /** @param {{ thenAuth?: boolean }} [options] */
  function openTour(options) {
    var t = window.KAVRO_TOUR_UI;
    if (t) t.open(options);
  }
  function closeTour() {
    var t = window.KAVRO_TOUR_UI;
    if (t) t.close();
  }
  /** @returns {KavroSettingsUi | null} */
  function settingsDialog() {
    return window.KAVRO_SETTINGS_UI || null;
  }
  function openSettings() {
    var s = settingsDialog();
    if (s) s.open();
  }
  /** @returns {Promise<void>} */
  function saveAndCloseSettings() {
    var s = settingsDialog();
    return s ? s.close() : Promise.resolve();
  }

  // ---------- Language ----------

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
    var focus = holdFocus();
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
    renderSettingsNotKept();
    var dialog = settingsDialog();
    if (dialog) dialog.render();
    renderSignInButton();
    callModule('KAVRO_TUTOR_UI', 'renderSoundCheck');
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
    var d = dashboard();
    if (d) d.render();
    if (isOpen('onboard-scrim')) callModule('KAVRO_TUTOR_UI', 'renderOnboardStep');
    var tour = window.KAVRO_TOUR_UI;
    if (tour && isOpen('tour')) tour.render();
    var auth = window.KAVRO_AUTH_UI;
    if (auth) auth.render();
    runCallbacks(languageCallbacks);
    sayAgain();
    focus.restore();
    scheduleHitRectsSync();
  }

  function setLanguage(code) {
    var next = I18N ? I18N.normalizeLang(code) : 'ru';
    var before = settings;
    settings = Object.assign({}, settings, { language: next });
    applyTranslations();
    return patchSettings({ language: next }).catch(function (e) {
      settings = before;
      return settingsSaveFailed(e);
    });
  }

  // A change of the settings was not saved: the page shows the settings as stored again (a language
  // picked a moment ago included), and the banner says why in the language they hold. A reason that
  // is not text, or blank, is left out.
  /** @param {unknown} err @returns {Promise<void>} */
  function settingsSaveFailed(err) {
    var reason = I18N.textOf(isRecord(err) ? err.message : err);
    return invoke('get_settings').then(setSettings, noop).then(function () {
      applyTranslations();
      showBanner(reason !== ''
        ? tr('settingsSaveFailed', { detail: reason })
        : tr('settingsSaveFailedNoReason'), 8000);
    });
  }

  // Saves a change of the settings: the page repaints in what was saved, or says why nothing was.
  /** @param {object} patch @returns {Promise<void>} */
  function saveSettings(patch) {
    return patchSettings(patch).then(function () { applyTranslations(); }, settingsSaveFailed);
  }

  // ---------- The platform and the settings store ----------

  var SYSTEM_PAGES = {
    windows: { mic: 'ms-settings:privacy-microphone', screen: 'ms-settings:privacy-screenrecorder' },
    macos: {
      mic: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone',
      screen: 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture',
    },
  };

  function platformName() {
    return typeof platform.platform === 'string' ? platform.platform : '';
  }

  // While the settings file could not be read at start, no change outlives this run, a sign-in
  // included: the settings dialog and the sign-in card say so.
  function renderSettingsNotKept() {
    var notKept = settings.savesChanges === false;
    [['s-not-kept', 'settingsNotKept'], ['auth-not-kept', 'authNotKept']].forEach(function (pair) {
      var note = $(pair[0]);
      if (!note) return;
      note.textContent = notKept ? tr(pair[1]) : '';
      note.classList.toggle('hidden', !notKept);
    });
  }

  // ---------- Account ----------

  var AUTH = window.KAVRO_AUTH_STATE;

  // The settings' server address, or the program's own server while the settings name none.
  function accountServerUrl() {
    var url = typeof settings.serverUrl === 'string' ? settings.serverUrl.trim() : '';
    return url !== '' ? url : AUTH.DEFAULT_SERVER_URL;
  }

  /** @param {string} id @returns {string} */
  function fieldValue(id) {
    var el = $(id);
    return el ? el.value : '';
  }
  /** @param {string} id @param {string} value */
  function setField(id, value) {
    var el = $(id);
    if (el) el.value = value;
  }
  /** @param {unknown} err @returns {string} */
  function accountErrorText(err) {
    var pair = CONN ? CONN.accountErrorMessage(err) : ['acctErrServer', { detail: errorText(err) }];
    return tr(pair[0], pair[1]);
  }
  /** @param {string} url */
  function openSystemUrl(url) {
    if (url) invoke('open_system_url', { target: url }).catch(noop);
  }

  // After a sign-in, a registration or a sign-out: the caches again, the panels that show the account,
  // then every module that listens.
  function refreshSettingsAfterAccountChange() {
    return Promise.all([
      invoke('get_settings').then(setSettings, noop),
      invoke('session_state').then(setTelemetry, noop),
    ]).then(function () {
      renderTelemetry();
      var dialog = settingsDialog();
      if (dialog) dialog.renderAccount();
      renderSignInButton();
      runCallbacks(accountCallbacks);
    });
  }

  // Signed out, the toolbar offers the sign-in card whatever the dashboard shows.
  function renderSignInButton() {
    var btn = $('signin-btn');
    if (!btn) return;
    btn.textContent = tr('btnSignIn');
    btn.classList.toggle('hidden', isSignedIn());
    scheduleHitRectsSync();
  }

  // ---------- Native events ----------

  function onTelemetry(payload) {
    var wasActive = isActive();
    setTelemetry(payload);
    renderTelemetry();
    if (isActive() !== wasActive) {
      var d = dashboard();
      if (wasActive && d) d.markDemoDone();
      scheduleHitRectsSync();
      loadDashboard();
    }
  }

  function onConsentNeeded(payload) {
    var id = payload && payload.appointmentId;
    var slot = null;
    var slots = dashSlots();
    for (var i = 0; i < slots.length; i++) {
      if (slots[i] && slots[i].id === id) slot = slots[i];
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
          showBanner(lessonErrorText(e, 'start'), 6000);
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
      if (langMenuOpen() && wrap && !wrap.contains(/** @type {Node} */ (e.target))) setLangMenu(false);
    });
    on('settings-btn', 'click', function () { openSettings(); });
    on('signin-btn', 'click', function () { openAuth(); });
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
    document.addEventListener('visibilitychange', paintPendingLevels);
    window.addEventListener('focus', ensureDashboardForToday);
    setInterval(ensureDashboardForToday, 60000);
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
        if (isRecord(answers[1])) {
          platform = answers[1];
          // The style sheet keeps room in the toolbar for the window buttons where they sit in it.
          document.documentElement.setAttribute('data-platform', platformName());
        }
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
  attachListeners();
  watchLayers();
  subscribe();
  renderTelemetry();

  window.KAVRO_HOST = Object.freeze({
    // The page helpers the modules share.
    byId: $,
    el: element,
    // An element with an id (none when absent) and a class: the dialogs that build their own cards.
    withId: function (tag, id, className) {
      var node = element(tag, className);
      if (id) node.id = id;
      return node;
    },
    setText: setText,
    say: say,
    holdFocus: holdFocus,
    errorWords: errorWords,
    keyedError: keyedError,
    markDownload: markDownload,
    runDownload: runDownload,
    on: on,
    icon: icon,
    isRecord: isRecord,
    errorText: errorText,
    isOpen: isOpen,
    hideOverlay: hideOverlay,
    callModule: callModule,
    pressIfPresent: pressIfPresent,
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
    // The system's settings page of a permission ("mic" or "screen") on this platform; '' where there
    // is none.
    systemSettingsPage: function (kind) {
      var pages = SYSTEM_PAGES[platformName()];
      return pages && typeof pages[kind] === 'string' ? pages[kind] : '';
    },
    getTelemetry: function () { return telemetry; },
    setLanguage: setLanguage,
    patchSettings: patchSettings,
    saveSettings: saveSettings,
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
    accountKey: accountKey,
    pageStorage: pageStorage,
    showToast: showToast,
    dashApi: dashApi,
    relayApi: relayApi,
    renderLessonReport: function (container, lessonId) {
      var d = dashboard();
      return d ? d.renderLessonReport(container, lessonId) : Promise.resolve();
    },
    relabelLessonReport: function (container) {
      var d = dashboard();
      return d ? d.relabelLessonReport(container) : Promise.resolve();
    },
    selectDemo: function () {
      var d = dashboard();
      return d ? d.selectDemo() : false;
    },
    isDemoShown: function () {
      var d = dashboard();
      return d ? d.isDemoShown() : false;
    },
    getSelectedSlotId: function () {
      var d = dashboard();
      return d ? d.getSelectedSlotId() : null;
    },
    // The capture panel's parts that the dashboard's cards use.
    consentBeforeStart: consentBeforeStart,
    renderStudentPicker: renderStudentPicker,
    // The account's parts shared by the sign-in card and the settings' account section.
    accountServerUrl: accountServerUrl,
    fieldValue: fieldValue,
    setField: setField,
    accountErrorText: accountErrorText,
    openSystemUrl: openSystemUrl,
  });

  boot();
})();
