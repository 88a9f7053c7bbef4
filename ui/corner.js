/* The corner card's page: draws the corner view that the native calendar pushes, sends the tutor's
   presses as calendar commands (one at a time), reports its height so the window fits the card, and
   lets the tutor drag the window or tuck the card away. Everything it knows comes from
   `corner_get_view` and "corner:view"; without the shell's page API the card stays hidden.

   The view is redrawn every second while a countdown or a clock runs, so a drawing touches only the
   texts, attributes and classes that changed, and keeps the button elements while the set of
   buttons stays the same: a click that spans a rebuilt element would be lost. */
(function () {
  'use strict';

  var I18N = window.KAVRO_I18N;
  var CAL = window.KAVRO_CALENDAR_STATE;
  var SHELL = window.__KAVRO_SHELL__;
  var hasShell = !!SHELL && typeof SHELL.invoke === 'function' && typeof SHELL.listen === 'function';

  var ERROR_SHOWN_MS = 6000;
  var EXPAND_WITHIN_SEC = 120;
  var RESIZE_STEP_PX = 2;
  var THEME_KEY = 'kavro-theme';

  var root = document.documentElement;
  var card = document.getElementById('card');
  var linesBox = document.getElementById('lines');
  var line1 = document.getElementById('line-1');
  var line2 = document.getElementById('line-2');
  var buttonsBox = document.getElementById('buttons');
  var skipBtn = document.getElementById('skip-btn');
  var collapseBtn = document.getElementById('collapse-btn');
  var restoreTab = document.getElementById('restore-tab');

  var state = {
    payload: { language: 'ru', view: { kind: 'hidden' } },
    busy: false,
    errorText: '',
    lastHeight: 0,
    skipId: null,
    collapsed: false,
    buttons: [],
  };
  var errorTimer = null;
  var shownSignature = null;
  var heightFrame = false;

  function noop() {}

  function invoke(cmd, args) {
    if (!hasShell) return Promise.reject(new Error('The Kavro shell runtime is unavailable'));
    try {
      return Promise.resolve(SHELL.invoke(cmd, args === undefined ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    if (e === undefined || e === null) return '';
    return String(e);
  }

  function language() {
    return I18N.normalizeLang(state.payload.language);
  }

  function translator(lang) {
    return function (key, vars) { return I18N.t(lang, key, vars); };
  }

  // ---------- Writing only what changed ----------

  function setText(el, text) {
    var node = el.firstChild;
    if (node && node === el.lastChild && node.nodeType === 3) {
      if (node.data !== text) node.data = text;
    } else if (el.textContent !== text) {
      el.textContent = text;
    }
  }

  function setAttr(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  function setClass(el, name, on) {
    if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
  }

  function setDisabled(el, disabled) {
    if (el.disabled !== disabled) el.disabled = disabled;
  }

  function setLabel(el, text) {
    setAttr(el, 'title', text);
    setAttr(el, 'aria-label', text);
  }

  // ---------- Theme ----------

  function applyTheme() {
    try {
      var stored = window.localStorage.getItem(THEME_KEY) || 'light';
      var dark = stored === 'dark' ||
        (stored === 'system' && window.matchMedia('(prefers-color-scheme: dark)').matches);
      setAttr(root, 'data-theme', dark ? 'dark' : 'light');
    } catch (e) {
      // Storage that cannot be read leaves the theme as it is.
    }
  }

  // ---------- Drawing ----------

  function within(seconds) {
    return typeof seconds === 'number' && seconds <= EXPAND_WITHIN_SEC;
  }

  // A tucked-away card comes back by itself when something needs the tutor soon.
  function needsTutor(view) {
    if (!view) return false;
    if (view.kind === 'start') {
      var phase = view.row && view.row.phase;
      return !!phase && (phase.kind === 'late' || (phase.kind === 'soon' && within(phase.inSec)));
    }
    if (view.kind === 'recording') {
      var current = view.current || {};
      if (within(current.remainingSec)) return true;
      if (current.phase && current.phase.kind === 'overtime') return true;
      var next = view.next && view.next.phase;
      return !!next && within(next.inSec);
    }
    return false;
  }

  function drawButtons(list) {
    var signature = list.map(function (b) { return b.id + ':' + b.role; }).join('|');
    if (signature !== shownSignature) {
      while (buttonsBox.firstChild) buttonsBox.removeChild(buttonsBox.firstChild);
      list.forEach(function (b) {
        var el = document.createElement('button');
        el.type = 'button';
        el.className = b.role;
        el.dataset.action = b.id;
        el.addEventListener('click', function () { press(b.id); });
        buttonsBox.appendChild(el);
      });
      shownSignature = signature;
    }
    list.forEach(function (b, i) {
      var el = buttonsBox.children[i];
      setText(el, b.label);
      setAttr(el, 'title', b.label);
      setDisabled(el, state.busy);
    });
  }

  function draw() {
    var lang = language();
    setAttr(root, 'lang', lang);
    var t = translator(lang);
    var view = state.payload.view;
    var description = CAL.describeCorner(view, t);
    if (state.collapsed && needsTutor(view)) state.collapsed = false;
    var recording = !!view && view.kind === 'recording';
    var overtime = recording && !!view.current && !!view.current.phase && view.current.phase.kind === 'overtime';

    setClass(card, 'hidden', !description.visible);
    setClass(card, 'slid-away', state.collapsed);
    setClass(restoreTab, 'hidden', !(state.collapsed && description.visible));
    setClass(restoreTab, 'recording', recording);
    setLabel(collapseBtn, t('cornerCollapse'));
    setLabel(restoreTab, t('cornerExpand'));

    var first = description.lines[0] || '';
    setText(line1, first);
    setAttr(line1, 'title', first);
    setClass(line1, 'live', recording);
    setClass(line1, 'over', overtime);

    var second = state.errorText || description.lines[1] || '';
    setText(line2, second);
    setAttr(line2, 'title', second);
    setClass(line2, 'error', state.errorText !== '');
    setClass(line2, 'hidden', second === '');

    state.buttons = description.buttons;
    drawButtons(description.buttons);

    var skipId = description.skipId;
    state.skipId = skipId === undefined || skipId === null || skipId === '' ? null : skipId;
    setClass(skipBtn, 'hidden', state.skipId === null);
    setLabel(skipBtn, t('cornerSkipTitle'));
    setDisabled(skipBtn, state.busy);

    reportHeightSoon();
  }

  // ---------- Height ----------

  // The card stretches to the window, so its own box says nothing about what it needs: that is
  // the content's bottom plus the card's bottom padding and border.
  function neededHeight() {
    if (state.collapsed) return restoreTab.getBoundingClientRect().height;
    if (card.classList.contains('hidden')) return 0;
    var last = buttonsBox.childElementCount ? buttonsBox : linesBox;
    var style = window.getComputedStyle(card);
    return last.getBoundingClientRect().bottom - card.getBoundingClientRect().top +
      parseFloat(style.paddingBottom) + parseFloat(style.borderBottomWidth);
  }

  function reportHeight() {
    heightFrame = false;
    var height = Math.ceil(neededHeight());
    if (!(height > 0) || Math.abs(height - state.lastHeight) < RESIZE_STEP_PX) return;
    state.lastHeight = height;
    invoke('corner_resize', { height: height }).catch(noop);
  }

  function reportHeightSoon() {
    if (heightFrame) return;
    heightFrame = true;
    window.requestAnimationFrame(reportHeight);
  }

  // ---------- Commands ----------

  function showError(e) {
    var text = errorText(e);
    var key = 'calErr_' + text;
    var message = I18N.t(language(), key);
    state.errorText = message !== key ? message : text;
    if (errorTimer !== null) clearTimeout(errorTimer);
    errorTimer = setTimeout(function () {
      errorTimer = null;
      state.errorText = '';
      draw();
    }, ERROR_SHOWN_MS);
    draw();
    return text;
  }

  function run(cmd, args) {
    if (state.busy) return;
    state.busy = true;
    state.errorText = '';
    if (errorTimer !== null) {
      clearTimeout(errorTimer);
      errorTimer = null;
    }
    draw();
    invoke(cmd, args).then(noop, function (e) {
      var text = showError(e);
      if (cmd === 'calendar_start' && text === 'consent_required') {
        // The main window asks for the student's consent and starts the lesson itself.
        invoke('consent_needed', { appointmentId: args.appointmentId }).catch(noop);
      }
    }).then(function () {
      state.busy = false;
      draw();
    });
  }

  function press(id) {
    var button = state.buttons.find(function (b) { return b.id === id; });
    if (!button) return;
    if (id === 'start') run('calendar_start', { appointmentId: button.appointmentId });
    else if (id === 'handoff') run('calendar_handoff', {});
    else run('calendar_finish', {});
  }

  function takePayload(payload) {
    if (!payload || typeof payload !== 'object' || Object.keys(payload).length === 0) return;
    state.payload = payload;
  }

  // ---------- Wiring ----------

  skipBtn.addEventListener('click', function (e) {
    e.stopPropagation();
    if (state.skipId !== null) run('calendar_skip', { appointmentId: state.skipId });
  });
  collapseBtn.addEventListener('click', function (e) {
    e.stopPropagation();
    state.collapsed = true;
    draw();
  });
  restoreTab.addEventListener('click', function (e) {
    e.stopPropagation();
    state.collapsed = false;
    draw();
  });

  // A press anywhere outside a button moves the window.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest('button')) return;
    e.preventDefault();
    invoke('start_window_drag', {}).catch(noop);
  });

  applyTheme();
  window.addEventListener('storage', function (e) {
    if (e.key === THEME_KEY || e.key === null) applyTheme();
  });
  try {
    var darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
    if (typeof darkQuery.addEventListener === 'function') darkQuery.addEventListener('change', applyTheme);
  } catch (e) {
    // Without the query the theme follows storage alone.
  }

  if (hasShell) {
    try {
      Promise.resolve(SHELL.listen('corner:view', function (envelope) {
        takePayload(envelope ? envelope.payload : undefined);
        draw();
      })).catch(noop);
    } catch (e) {
      // No events: the card shows what the first read gave.
    }
  }

  invoke('corner_get_view', {}).then(takePayload, noop).then(draw);
})();
