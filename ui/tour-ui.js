// @ts-check
/* The guided tour: a light card that walks over the dimmed window, lighting one part after the
   other through a cut-out; the corner steps light a copy of the corner card drawn from a made-up
   view. Publishes window.KAVRO_TOUR_UI; the controller opens it and closes it by Escape. */
(function () {
  'use strict';

  var HOST = window.KAVRO_HOST;
  if (!HOST) return;

  var TUTOR_STATE = window.KAVRO_TUTOR_STATE;
  var I18N = window.KAVRO_I18N;
  var $ = HOST.byId;
  var on = HOST.on;
  var el = HOST.el;
  var tr = HOST.tr;
  var setText = HOST.setText;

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
    return TUTOR_STATE ? TUTOR_STATE.tourSteps({ demo: HOST.isDemoShown() }) : [];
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
    if (!card || !hole || !HOST.isOpen('tour') || !TUTOR_STATE) return;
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
      described.lines.forEach(function (line) { lines.appendChild(el('div', 'tour-corner-line', line)); });
    }
    if (buttons) {
      buttons.textContent = '';
      described.buttons.forEach(function (b) {
        buttons.appendChild(el('span', 'tour-corner-btn ' + (b.role === 'primary' ? 'primary' : 'secondary'), b.label));
      });
    }
  }

  // The one text of the page put in as mark-up: the message table's list, with glyphs of the toolbar's
  // own icons and the language's short code in its placeholders.
  function renderTourTopBody(body) {
    var glyph = function (name) {
      return '<span class="tour-glyph" data-glyph="' + name + '">' + HOST.icon(name, { size: 13 }) + '</span>';
    };
    var code = I18N ? I18N.shortCode(HOST.lang()) : HOST.lang().toUpperCase();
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
    var dash = window.KAVRO_DASHBOARD_UI;
    if (name === 'notes' && dash && dash.isDemoShown() && !dash.isDemoPicked()) dash.selectDemo();
    // The step that shows the sample card shows all of it, also below a long day of lessons.
    var demoCard = name === 'demo' ? $('dash-demo-card') : null;
    if (demoCard) demoCard.scrollIntoView({ block: 'nearest' });
    setText('tour-count', tr('tourStepOf', { n: tourStep + 1, total: steps.length }));
    var body = $('tour-body');
    if (body) {
      body.textContent = '';
      if (name === 'top') {
        setText('tour-title', tr('tourTopTitle'));
        renderTourTopBody(body);
      } else if (name === 'notes') {
        setText('tour-title', tr('tourNotesTitle'));
        body.appendChild(el('p', 'tour-text', tr(HOST.isDemoShown() ? 'tourNotesDemoBody' : 'tourNotesBody')));
        if (!HOST.isDemoShown()) body.appendChild(el('div', 'tour-note', tr('tourNotesEmpty')));
      } else {
        setText('tour-title', tr(TOUR_TEXTS[name][0]));
        body.appendChild(el('p', 'tour-text', tr(TOUR_TEXTS[name][1])));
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
    // Every main panel and the language menu close; the tour is no panel of theirs.
    HOST.beforePanelOpen('tour');
    tourThenAuth = !!options && options.thenAuth === true;
    tourStep = 0;
    renderTourStep();
    HOST.setOverlayShown('tour', true);
    scheduleTourPlacement();
    var next = $('tour-next');
    if (next) next.focus();
  }

  function closeTour() {
    var corner = $('tour-corner');
    if (corner) corner.classList.add('hidden');
    HOST.setOverlayShown('tour', false);
    var thenAuth = tourThenAuth;
    tourThenAuth = false;
    if (thenAuth && !HOST.isSignedIn()) HOST.openAuth();
  }

  function onTourNext() {
    var steps = tourStepList();
    if (tourStep >= steps.length - 1) {
      closeTour();
      return;
    }
    if (steps[tourStep] === 'demo') HOST.selectDemo();
    tourStep += 1;
    renderTourStep();
  }

  function onTourBack() {
    if (tourStep === 0) return;
    tourStep -= 1;
    renderTourStep();
  }

  function attachTourListeners() {
    on('tour-next', 'click', onTourNext);
    on('tour-back', 'click', onTourBack);
    on('tour-skip', 'click', closeTour);
    window.addEventListener('resize', function () {
      if (HOST.isOpen('tour')) scheduleTourPlacement();
    });
  }
  attachTourListeners();

  window.KAVRO_TOUR_UI = Object.freeze({
    open: openTour,
    close: closeTour,
    render: renderTourStep,
  });
})();
