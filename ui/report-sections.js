/* A lesson report as the notes panel and the dashboard's lesson view both show it, so the two never
   drift apart: the whole report body (`renderReport`, with options for where the views differ on
   purpose) and its blocks: the lesson facts (talk share, tasks), the cards, the follow-ups
   (misconceptions, progress, plan suggestions, the parent message), the folded lesson-notes block
   with its editor, the next-lesson context (whose labelled lists the dashboard's brief of a coming
   lesson uses too), the PDF buttons and the action bar they stand in with the student's link. Every text of the report enters the page as text; rich
   texts only through the mathematics view the caller hands in (`ctx.Latex`).

   The section context `ctx` comes from the calling view: tr, lang, Latex, R (the report rules),
   section, api, copyText, notify, rerender, icon, readOnly, and optionally parseMath and
   ConspectEditor. Loaded as a plain script it publishes window.KAVRO_REPORT_SECTIONS; loaded by a
   module loader (node's tests) it becomes that export. */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;

  var FLAG_REGIONS = {
    ru: 'RU', en: 'GB', es: 'ES', 'pt-BR': 'BR', pt: 'PT', de: 'DE', fr: 'FR', it: 'IT', zh: 'CN', ja: 'JP', ko: 'KR', ar: 'SA',
  };
  var EDITOR_ROWS = 18;

  // Keys of the opened notes blocks (lessonId, or lessonId + ":study"); they outlive every repaint.
  var openedBlocks = new Set();
  // Edits in progress by the same keys: {body, stored, report, drop}. A repaint of the view rebuilds
  // the notes block; the new block takes the body with the mounted editor over, so the tutor's
  // unsaved edit survives it.
  var liveEdits = new Map();

  function own(table, key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;
  }
  function str(value) {
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
  }
  // A field of the report that should hold text: the pages' one rule (blank texts and values of any
  // other kind count as none).
  var textOf = I18N.textOf;
  function hasText(value) {
    return textOf(value) !== '';
  }
  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }
  function records(list) {
    return Array.isArray(list) ? list.filter(isRecord) : [];
  }
  function primaryTag(code) {
    return str(code).split('-')[0];
  }

  function langFlag(code) {
    var region = own(FLAG_REGIONS, str(code)) || own(FLAG_REGIONS, primaryTag(code));
    if (!region) return '';
    return String.fromCodePoint(0x1f1e6 + region.charCodeAt(0) - 65, 0x1f1e6 + region.charCodeAt(1) - 65);
  }

  function hasStudyConspect(report) {
    return !!report && hasText(report.studyConspectLatex);
  }

  function errorMessage(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return e === undefined || e === null ? '' : String(e);
  }

  // ---------- Page helpers ----------

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function rich(ctx, tag, className, text) {
    var node = el(tag, className);
    if (ctx.Latex && typeof ctx.Latex.setRichText === 'function') ctx.Latex.setRichText(node, str(text));
    else node.textContent = str(text);
    return node;
  }

  function button(className, label, onPress) {
    var b = el('button', className, label);
    b.type = 'button';
    b.addEventListener('click', onPress);
    return b;
  }

  // Puts `text` on the clipboard: the page's clipboard, else the old copy command through a hidden
  // field off-screen. `text` may be a promise of the text (a link the server has yet to
  // give): the write then begins at once, inside the tutor's click, and takes the text when it
  // comes. WebKit refuses a clipboard write, and the copy command, begun after the click's gesture
  // has lapsed, which a wait for the server's answer can outlast.
  function copyText(text) {
    var later = !!text && typeof text.then === 'function';
    var fallback = function (value) {
      var field = document.createElement('textarea');
      field.value = value;
      field.readOnly = true;
      field.setAttribute('aria-hidden', 'true');
      field.style.position = 'fixed';
      field.style.left = '-9999px';
      field.style.top = '0';
      document.body.appendChild(field);
      try {
        field.select();
        if (!document.execCommand('copy')) throw new Error('copy refused');
      } finally {
        field.remove();
      }
    };
    try {
      var clip = navigator.clipboard;
      if (later) {
        var value = Promise.resolve(text).then(str);
        if (clip && typeof clip.write === 'function' && typeof root.ClipboardItem === 'function') {
          var blob = value.then(function (v) { return new Blob([v], { type: 'text/plain' }); });
          // A failed request rejects the write through the chain below; a clipboard that refuses at
          // once never reads the item, whose rejection would otherwise go unhandled.
          blob.catch(function () {});
          var item = new root.ClipboardItem({ 'text/plain': blob });
          return clip.write([item]).catch(function () { return value.then(fallback); });
        }
        return value.then(function (v) { return copyText(v); });
      }
      var plain = str(text);
      if (clip && typeof clip.writeText === 'function') {
        return clip.writeText(plain).catch(function () { fallback(plain); });
      }
      fallback(plain);
      return Promise.resolve();
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // ---------- Lesson facts ----------

  function renderTalkShare(pane, report, ctx) {
    var pct = ctx.R.talkSharePct(report.talkShare);
    if (!pct) return;
    var line = el('div', 'rep-talk-share');
    var bar = el('div', 'rep-talk-bar');
    var tutor = el('div', 'rep-talk-tutor');
    tutor.style.width = pct.tutor + '%';
    bar.appendChild(tutor);
    line.appendChild(bar);
    line.appendChild(el('div', 'rep-talk-legend', ctx.tr('repTalkTutor') + ' ' + pct.tutor + '% · ' +
      ctx.tr('repTalkStudent') + ' ' + pct.student + '%'));
    pane.appendChild(ctx.section(ctx.tr('repTalkShare'), line));
  }

  function renderTasks(pane, report, ctx) {
    var tasks = records(report.tasks).filter(function (t) { return hasText(t.ref) || hasText(t.result); });
    if (tasks.length === 0) return;
    var list = el('ul', 'rep-bullets rep-tasks');
    tasks.forEach(function (t) {
      var item = el('li');
      var key = ctx.R.independenceKey(t.independence);
      if (key) item.appendChild(el('span', 'rep-indep ' + t.independence, ctx.tr(key)));
      var parts = [t.ref, t.result].filter(hasText);
      item.appendChild(rich(ctx, 'span', 'rep-task-text', parts.join(' — ')));
      list.appendChild(item);
    });
    pane.appendChild(ctx.section(ctx.tr('repTasks'), list));
  }

  function renderLessonFacts(pane, report, ctx) {
    if (!pane || !report) return;
    renderTalkShare(pane, report, ctx);
    renderTasks(pane, report, ctx);
  }

  // ---------- Follow-ups ----------

  function renderMisconceptions(pane, report, ctx) {
    var items = records(report.misconceptions).filter(function (m) { return hasText(m.topic) || hasText(m.belief); });
    if (items.length === 0) return;
    var cards = el('div', 'rep-cards');
    items.forEach(function (m) {
      var card = el('div', 'rep-card bad');
      card.appendChild(el('div', 'rep-card-skill', textOf(m.topic)));
      if (hasText(m.belief)) {
        card.appendChild(el('div', 'rep-card-label', ctx.tr('repBelief')));
        card.appendChild(rich(ctx, 'div', 'rep-card-body', m.belief));
      }
      if (hasText(m.correction)) labelledBody(card, ctx.tr('repHowCorrect'), m.correction, ctx, '8px');
      cards.appendChild(card);
    });
    pane.appendChild(ctx.section(ctx.tr('repMisconceptions'), cards));
  }

  function renderProgress(pane, report, ctx) {
    var note = textOf(report.progressNote);
    if (note === '') return;
    pane.appendChild(ctx.section(ctx.tr('repProgress'), rich(ctx, 'p', 'rep-summary', note)));
  }

  function decideSuggestion(s, accept, b, ctx) {
    b.disabled = true;
    var path = '/api/v1/students/' + encodeURIComponent(str(s.studentId)) + '/plan/suggestions/' +
      encodeURIComponent(str(s.id)) + (accept ? '/accept' : '/reject');
    return Promise.resolve().then(function () { return ctx.api('POST', path); }).then(function () {
      s.state = accept ? 'accepted' : 'rejected';
    }, function (e) {
      ctx.notify(errorMessage(e), 'error');
    }).then(function () { ctx.rerender(); });
  }

  function renderPlanSuggestions(pane, report, ctx) {
    // A suggestion without a topic proposes nothing the tutor could accept.
    var list = records(report.planSuggestions).filter(function (s) { return hasText(s.title); });
    if (list.length === 0) return;
    var ul = el('ul', 'rep-bullets rep-plan-sugs');
    list.forEach(function (s) {
      var item = el('li');
      var line = ctx.R.planSuggestionLine(s, ctx.tr) + (hasText(s.reason) ? ' — ' + s.reason : '');
      item.appendChild(el('span', 'rep-plan-line', line));
      if (s.state === 'pending') {
        var accept = button('dash-review-dismiss', ctx.tr('repPlanAccept'), function () { decideSuggestion(s, true, accept, ctx); });
        var reject = button('dash-review-dismiss', ctx.tr('repPlanReject'), function () { decideSuggestion(s, false, reject, ctx); });
        item.appendChild(accept);
        item.appendChild(reject);
      } else {
        item.appendChild(el('span', 'rep-plan-state', ctx.tr(s.state === 'accepted' ? 'repPlanAccepted' : 'repPlanRejected')));
      }
      ul.appendChild(item);
    });
    pane.appendChild(ctx.section(ctx.tr('repPlanSuggestions'), ul));
  }

  function renderParentReport(pane, report, ctx) {
    var text = textOf(report.parentReport);
    if (text === '') return;
    var box = el('div', 'rep-parent');
    box.appendChild(el('div', 'rep-parent-text', text));
    box.appendChild(button('dash-pdf-btn secondary', ctx.tr('repCopyText'), function () {
      var copy = typeof ctx.copyText === 'function' ? ctx.copyText : copyText;
      Promise.resolve().then(function () { return copy(text); }).then(function () {
        ctx.notify(ctx.tr('repCopied'), '');
      }, function () {
        ctx.notify(ctx.tr('repCopyFail'), 'error');
      });
    }));
    pane.appendChild(ctx.section(ctx.tr('repParentReport'), box));
  }

  function renderFollowUps(pane, report, ctx) {
    if (!pane || !report) return;
    renderMisconceptions(pane, report, ctx);
    renderProgress(pane, report, ctx);
    renderPlanSuggestions(pane, report, ctx);
    renderParentReport(pane, report, ctx);
  }

  // ---------- Lesson notes ----------

  function katexParser() {
    var lib = root && root.katex;
    if (!lib || typeof lib.renderToString !== 'function') return null;
    return function (tex, display) {
      lib.renderToString(tex, { displayMode: !!display, throwOnError: true });
    };
  }

  function conspectRefusal(edited, stored, ctx, checker) {
    var check = checker || (root && root.KAVRO_CONSPECT_CHECK);
    if (!check || typeof check.check !== 'function') return null;
    var c = ctx || {};
    var parseMath = typeof c.parseMath === 'function' ? c.parseMath : katexParser();
    var opts = parseMath ? { parseMath: parseMath } : {};
    var problem = check.check(edited, stored, opts);
    if (!problem) return null;
    var tr = typeof c.tr === 'function' ? c.tr : function (k) { return k; };
    // The place in the words the tutor reads in the editor; line numbers mean nothing there.
    var near = typeof problem.at === 'number' && typeof check.near === 'function' ? check.near(edited, problem.at) : '';
    return tr('conspectSaveRefused') + ': ' + tr('conspectErr_' + problem.code, { line: problem.line, near: near });
  }

  function conspectHeading(report, variant, ctx) {
    if (variant === 'study') return (ctx.tr('repConspectStudy') + ' ' + langFlag(report.studyConspectLanguage)).trim();
    if (hasStudyConspect(report)) return (ctx.tr('repConspect') + ' ' + langFlag(ctx.lang())).trim();
    return ctx.tr('repConspect');
  }

  function editorModule(ctx) {
    var editor = ctx.ConspectEditor || (root && root.KAVRO_CONSPECT_EDITOR);
    var doc = root && root.KAVRO_CONSPECT_DOC;
    if (!editor || typeof editor.mount !== 'function' || !doc || typeof document === 'undefined') return null;
    return editor;
  }

  function renderConspect(pane, lessonId, report, ctx, variant) {
    if (!pane || !report) return null;
    var study = variant === 'study';
    var field = study ? 'studyConspectLatex' : 'conspectLatex';
    // A study version of only blanks is no study version (the PDF buttons count it so too).
    if (study ? !hasStudyConspect(report) : typeof report[field] !== 'string' || report[field] === '') return null;
    var key = str(lessonId) + (study ? ':study' : '');
    var live = liveEdits.get(key);
    // A body still in the page belongs to another view showing the same lesson: that one keeps it.
    if (live && live.body.isConnected) live = null;
    if (live && live.stored !== report[field]) {
      live.drop();
      live = null;
    }

    var block = el('details', 'rep-section rep-conspect' + (study ? ' rep-conspect-study' : ''));
    block.open = openedBlocks.has(key);
    // Typesetting long notes takes a while, so a folded block fills its view when it first opens.
    var unfilled = null;
    var fillView = function () {
      if (!unfilled) return;
      var view = unfilled;
      unfilled = null;
      if (ctx.Latex && typeof ctx.Latex.renderConspect === 'function') ctx.Latex.renderConspect(view, report[field]);
      else view.textContent = report[field];
    };
    block.addEventListener('toggle', function () {
      if (block.open) {
        openedBlocks.add(key);
        fillView();
      } else {
        openedBlocks.delete(key);
      }
    });
    var summary = el('summary', 'rep-conspect-summary');
    summary.appendChild(el('h3', '', conspectHeading(report, variant, ctx)));
    block.appendChild(summary);
    if (live) {
      live.report = report;
      // A repaint for a language switch: the edit in progress speaks the new language too.
      live.retranslate();
      block.addEventListener('toggle', function () { if (block.open) live.fill(); });
      block.open = true;
      openedBlocks.add(key);
      block.appendChild(live.body);
      pane.appendChild(block);
      return block;
    }
    var body = el('div', 'rep-conspect-body');
    block.appendChild(body);

    var editor = null;
    var session = null;
    var viewMode = function () {
      if (editor) editor.destroy();
      editor = null;
      if (session && liveEdits.get(key) === session) liveEdits.delete(key);
      session = null;
      body.textContent = '';
      if (!ctx.readOnly) {
        var tools = el('div', 'rep-conspect-tools');
        tools.appendChild(button('s-action-btn secondary rep-conspect-edit', ctx.tr('conspectEdit'), editMode));
        body.appendChild(tools);
      }
      var view = el('div', 'rep-conspect-view conspect-view math-rich');
      body.appendChild(view);
      unfilled = view;
      // The block that holds the body now: a repaint may have moved it into a new one.
      if (body.parentNode && body.parentNode.open) fillView();
    };
    var editMode = function () {
      body.textContent = '';
      // The error line's text, as a function so that it follows a language switch.
      var errorWords = null;
      session = { body: body, stored: report[field], report: report, fill: fillView, drop: function () {
        if (editor) editor.destroy();
        editor = null;
      }, retranslate: function () {
        paintWords();
        if (editor && typeof editor.retranslate === 'function') editor.retranslate({ tr: ctx.tr, lang: ctx.lang() || 'ru' });
      } };
      liveEdits.set(key, session);
      var hint = el('div', 's-note rep-conspect-hint');
      body.appendChild(hint);
      var area = el('div', 'rep-conspect-editor');
      body.appendChild(area);
      var source = null;
      var module = editorModule(ctx);
      if (module) {
        editor = module.mount(area, report[field], { tr: ctx.tr, lang: ctx.lang() || 'ru', Latex: ctx.Latex });
      } else {
        source = el('textarea', 's-input rep-conspect-src');
        source.rows = EDITOR_ROWS;
        source.spellcheck = false;
        source.value = report[field];
        area.appendChild(source);
      }
      var err = el('div', 's-note cal-note error rep-conspect-err hidden');
      body.appendChild(err);
      // `text` gives the error line in the current language.
      var showError = function (text) {
        errorWords = text;
        err.textContent = text ? text() : '';
        err.classList.toggle('hidden', !text);
      };
      var actions = el('div', 's-inline-actions');
      var save = button('s-action-btn', '', function () {
        showError(null);
        var edited = editor ? editor.getLatex() : source.value;
        if (edited === report[field]) {
          viewMode();
          return;
        }
        var stored = report[field];
        var refusal = function () { return conspectRefusal(edited, stored, ctx); };
        if (refusal()) {
          showError(refusal);
          return;
        }
        save.disabled = true;
        paintWords();
        var payload = study ? { conspectLatex: edited, variant: 'study' } : { conspectLatex: edited };
        Promise.resolve().then(function () {
          return ctx.api('PATCH', '/api/v1/sessions/' + encodeURIComponent(str(lessonId)) + '/conspect', payload);
        }).then(function (reply) {
          // The record now shown, when a repaint handed the edit to a newer view of the report.
          var shown = session ? session.report : report;
          report[field] = shown[field] = reply && typeof reply.conspectLatex === 'string' ? reply.conspectLatex : edited;
          openedBlocks.add(key);
          ctx.notify(ctx.tr('conspectSaved'), 'ok');
          viewMode();
        }, function (e) {
          save.disabled = false;
          paintWords();
          var message = errorMessage(e);
          showError(function () {
            return /compil/i.test(message)
              ? ctx.tr('conspectSaveRefused') + ': ' + ctx.tr('conspectErr_compile')
              : ctx.tr('conspectSaveRefused') + (message.trim() !== '' ? ' (' + message + ')' : '');
          });
        });
      });
      actions.appendChild(save);
      var cancel = button('s-action-btn secondary', '', viewMode);
      actions.appendChild(cancel);
      body.appendChild(actions);
      // The edit's own words in the language `ctx.tr` speaks now.
      function paintWords() {
        hint.textContent = ctx.tr('conspectEditHint');
        if (source) source.setAttribute('aria-label', ctx.tr('repConspect'));
        save.textContent = ctx.tr(save.disabled ? 'conspectSaving' : 'conspectSave');
        cancel.textContent = ctx.tr('conspectCancel');
        if (errorWords) err.textContent = errorWords();
      }
      paintWords();
      if (editor && typeof editor.focusStart === 'function') {
        editor.focusStart();
      } else if (source) {
        source.focus();
        source.setSelectionRange(0, 0);
        source.scrollTop = 0;
      }
    };
    viewMode();
    pane.appendChild(block);
    return block;
  }

  // ---------- Cards, lists and the next-lesson context ----------

  // A label over a rich body, the two kept apart by `marginTop` from what stands above them.
  function labelledBody(card, labelText, text, ctx, marginTop) {
    var label = el('div', 'rep-card-label', labelText);
    if (marginTop) label.style.marginTop = marginTop;
    card.appendChild(label);
    card.appendChild(rich(ctx, 'div', 'rep-card-body', text));
  }

  // A section of cards; without cards, the "—" line when the view shows empty sections, else nothing.
  function cardSection(pane, titleKey, cards, showEmpty, ctx) {
    if (cards.length === 0 && !showEmpty) return;
    var box = el('div', 'rep-cards');
    if (cards.length === 0) box.appendChild(el('div', 'muted', ctx.tr('repEmptySection')));
    cards.forEach(function (card) { box.appendChild(card); });
    pane.appendChild(ctx.section(ctx.tr(titleKey), box));
  }

  function renderStrengths(pane, report, ctx, showEmpty) {
    var list = records(report.strengths).filter(function (s) { return hasText(s.skill) || hasText(s.evidence); });
    var cards = list.map(function (s) {
      var card = el('div', 'rep-card good');
      card.appendChild(el('div', 'rep-card-skill', textOf(s.skill) + (hasText(s.t) ? ' · ' + textOf(s.t) : '')));
      if (hasText(s.evidence)) card.appendChild(rich(ctx, 'div', 'rep-card-body', s.evidence));
      return card;
    });
    // With empty sections shown, "What went well" stands beside a summary, never alone.
    cardSection(pane, 'repStrengths', cards, showEmpty && hasText(report.protocolSummary), ctx);
  }

  // The severity in the tutor's words; a value without a word of its own is left out, never shown raw.
  function severityText(severity, ctx) {
    var key = 'repSeverity_' + str(severity);
    var text = ctx.tr(key);
    return text === key ? '' : text;
  }

  // What the student did and the right way, each the first of its fields that holds text.
  function problemTexts(p) {
    return {
      did: [p.detail, p.studentAnswer].filter(hasText)[0] || '',
      right: [p.correctAnswer, p.correction].filter(hasText)[0] || '',
    };
  }

  // A growth point in the labelled form: what the student wrote (its label first), the skill with
  // its count and severity, then the right way under its label.
  function labelledProblemCard(p, ctx) {
    var texts = problemTexts(p);
    var card = el('div', 'rep-card bad ' + ctx.R.severityClass(p.severity));
    var count = ctx.R.problemCountLabel(p);
    var severity = severityText(p.severity, ctx);
    if (texts.did) card.appendChild(el('div', 'rep-card-label', ctx.tr('repHowStudent')));
    card.appendChild(el('div', 'rep-card-skill', textOf(p.skill) + (count ? ' ' + count : '') + (severity ? ' · ' + severity : '')));
    if (texts.did) card.appendChild(rich(ctx, 'div', 'rep-card-body', texts.did));
    if (texts.right) labelledBody(card, ctx.tr('repHowCorrect'), texts.right, ctx, '8px');
    return card;
  }

  // A growth point in the short form: the skill with its count, what the student did, and the right
  // way just below it after a check mark.
  function shortProblemCard(p, ctx) {
    var texts = problemTexts(p);
    var card = el('div', 'rep-card bad');
    var count = ctx.R.problemCountLabel(p);
    card.appendChild(el('div', 'rep-card-skill', textOf(p.skill) + (count ? ' ' + count : '')));
    if (texts.did) card.appendChild(rich(ctx, 'div', 'rep-card-body', texts.did));
    if (texts.right) {
      var fix = rich(ctx, 'div', 'rep-card-body', '✓ ' + texts.right);
      fix.style.marginTop = '4px';
      card.appendChild(fix);
    }
    return card;
  }

  function renderProblems(pane, report, ctx, showEmpty, labelled) {
    var list = records(report.problems).filter(function (p) {
      var texts = problemTexts(p);
      return hasText(p.skill) || texts.did !== '' || texts.right !== '';
    });
    var cards = list.map(function (p) { return labelled ? labelledProblemCard(p, ctx) : shortProblemCard(p, ctx); });
    cardSection(pane, 'repProblems', cards, showEmpty, ctx);
  }

  // A list item's text: a text that is not blank, a record or list as its JSON text; nothing for a
  // blank text or a value of no text at all (null, a number, a flag).
  function itemText(item) {
    if (typeof item === 'string') return hasText(item) ? item : null;
    return item !== null && typeof item === 'object' ? JSON.stringify(item) : null;
  }

  function renderBullets(pane, list, titleKey, ctx) {
    var items = (Array.isArray(list) ? list : []).map(itemText).filter(function (t) { return t !== null; });
    if (items.length === 0) return;
    var ul = el('ul', 'rep-bullets');
    items.forEach(function (item) { ul.appendChild(rich(ctx, 'li', '', item)); });
    pane.appendChild(ctx.section(ctx.tr(titleKey), ul));
  }

  // A brief field as lines: a list's texts, a single text, trimmed, blanks dropped.
  function briefLines(value) {
    var list = Array.isArray(value) ? value : [value];
    return list.map(textOf).filter(function (v) { return v !== ''; });
  }
  function tutorNote(pre) {
    return textOf(pre && pre.tutorNotes);
  }
  // A labelled list of rich lines, made only when there are lines; the same in a report and in the
  // brief of a coming lesson.
  function labelledList(box, labelText, lines, ctx) {
    if (lines.length === 0) return null;
    var block = el('div', 'dash-pre-block');
    block.appendChild(el('div', 'dash-pre-lbl', labelText));
    var ul = el('ul', 'dash-pre-list');
    lines.forEach(function (line) { ul.appendChild(rich(ctx, 'li', '', line)); });
    block.appendChild(ul);
    box.appendChild(block);
    return block;
  }
  function tutorNoteBlock(box, pre, ctx) {
    var text = tutorNote(pre);
    if (text !== '') box.appendChild(rich(ctx, 'div', 'dash-pre-note', text));
  }
  // A labelled block of rich text, its lines on lines of their own, made only when there are lines.
  function labelledText(box, labelText, lines, ctx) {
    if (lines.length === 0) return;
    var block = el('div', 'dash-pre-block');
    block.appendChild(el('div', 'dash-pre-lbl', labelText));
    block.appendChild(rich(ctx, 'div', 'dash-pre-txt', lines.join('\n')));
    box.appendChild(block);
  }

  // The report's context for the next lesson; its last-lesson lines belong to the coming lesson's
  // brief, not here. Labelled, each part is a labelled block of text, the tutor's notes among them;
  // else the brief's own form: labelled lists and the tutor's note apart, without a label.
  function renderPreLesson(pane, report, ctx, labelled) {
    var pre = isRecord(report.preLesson) ? report.preLesson : {};
    var box = el('div', 'dash-pre-box');
    if (labelled) {
      labelledText(box, ctx.tr('dashRecapitulate'), briefLines(pre.recapitulate), ctx);
      labelledText(box, ctx.tr('dashNewTopics'), briefLines(pre.newTopicSuggestions), ctx);
      labelledText(box, ctx.tr('dashTutorNotes'), briefLines(pre.tutorNotes), ctx);
    } else {
      labelledList(box, ctx.tr('dashRecapitulate'), briefLines(pre.recapitulate), ctx);
      labelledList(box, ctx.tr('dashNewTopics'), briefLines(pre.newTopicSuggestions), ctx);
      tutorNoteBlock(box, pre, ctx);
    }
    if (box.childNodes.length > 0) pane.appendChild(ctx.section(ctx.tr('dashPreLessonRadar'), box));
  }

  function subjectName(report, ctx) {
    var s = isRecord(report.subject) ? report.subject : {};
    var ru = textOf(s.nameRu);
    var en = textOf(s.nameEn);
    return ctx.lang() === 'ru' ? ru || en : en || ru;
  }

  // ---------- The whole report ----------

  // The report's body, the same in both views: the notes, the summary, the facts, the cards, the
  // follow-ups, the lists and the next-lesson context. Where the views differ on purpose, `opts`
  // says, all three set by the notes panel (the lesson's full record) and none by the dashboard's
  // pane (a short read before the next lesson):
  // - `emptySections` shows "What went well" (beside a summary) and "Growth points" with a "—" line
  //   when they have no cards;
  // - `labelled` gives the growth points their labels and severity, and the next-lesson context
  //   labelled blocks of text with the tutor's notes among them; without it a growth point's right
  //   way follows a check mark, and the context is the lists of a coming lesson's brief;
  // - `subjectLine` ends with the lesson's subject (the panel's list does not name it).
  function renderReport(pane, lessonId, report, ctx, opts) {
    if (!pane || !report) return;
    var o = opts || {};
    var labelled = o.labelled === true;
    renderConspect(pane, lessonId, report, ctx);
    renderConspect(pane, lessonId, report, ctx, 'study');
    var summary = textOf(report.protocolSummary);
    if (summary !== '') pane.appendChild(ctx.section(ctx.tr('repProtocol'), rich(ctx, 'p', 'rep-summary', summary)));
    renderLessonFacts(pane, report, ctx);
    renderStrengths(pane, report, ctx, o.emptySections === true);
    renderProblems(pane, report, ctx, o.emptySections === true, labelled);
    renderFollowUps(pane, report, ctx);
    renderBullets(pane, report.homework, 'repHomework', ctx);
    renderBullets(pane, report.nextFocus, 'repNextFocus', ctx);
    renderPreLesson(pane, report, ctx, labelled);
    var subject = o.subjectLine === true ? subjectName(report, ctx) : '';
    if (subject) pane.appendChild(el('div', 'rep-meta-line', subject));
  }

  // ---------- PDF buttons ----------

  function languageName(code, ctx) {
    var tag = primaryTag(code);
    var key = 'langName_' + tag;
    var name = ctx.tr(key);
    return name === key ? tag : name;
  }

  function pdfButtons(report, ctx, download) {
    var make = function (variant, label, title) {
      var b = el('button', 'dash-pdf-btn secondary');
      b.type = 'button';
      b.innerHTML = ctx.icon('download', { size: 14 });
      b.appendChild(document.createTextNode(' ' + label));
      b.setAttribute('data-variant', variant);
      if (title) b.title = title;
      b.addEventListener('click', function () { download(variant, b); });
      return b;
    };
    if (!hasStudyConspect(report)) return [make('main', ctx.tr('dashDownloadPdf'))];
    var own = ctx.lang();
    var studied = report.studyConspectLanguage;
    return [
      make('main', ctx.tr('dashDownloadPdfIn', { flag: langFlag(own) }), ctx.tr('dashDownloadPdfInTitle', { language: languageName(own, ctx) })),
      make('study', ctx.tr('dashDownloadPdfIn', { flag: langFlag(studied) }), ctx.tr('dashDownloadPdfInTitle', { language: languageName(studied, ctx) })),
    ];
  }

  // The student's link to the lesson onto the clipboard, never opened; the button rests while it
  // works, and the view's note says how it went.
  function copyShareLink(lessonId, b, ctx) {
    b.disabled = true;
    var link = Promise.resolve(ctx.api('POST', '/api/v1/sessions/' + encodeURIComponent(str(lessonId)) + '/share')).then(function (reply) {
      var url = isRecord(reply) && hasText(reply.url) ? reply.url : '';
      if (url === '') throw new Error(ctx.tr('apiErr_generic'));
      return url;
    });
    // The copy begins now, within the click, and takes the link when the server gives it.
    var copy = typeof ctx.copyText === 'function' ? ctx.copyText : copyText;
    return Promise.resolve(copy(link)).then(function () {
      ctx.notify(ctx.tr('dashShareCopied'), 'ok');
    }, function (e) {
      var message = errorMessage(e);
      ctx.notify(ctx.tr('dashShareErr') + ': ' + (message !== '' ? message : ctx.tr('apiErr_generic')), 'error');
    }).then(function () { b.disabled = false; });
  }

  // The report's action bar: the PDF buttons, then the student's link. `download(variant, button)`
  // is the view's, which says in its own way how a download went.
  function actionBar(lessonId, report, ctx, download) {
    var bar = el('div', 'dash-report-actions');
    pdfButtons(report, ctx, download).forEach(function (b) { bar.appendChild(b); });
    var share = button('dash-pdf-btn', ctx.tr('dashShareLink'), function () { copyShareLink(lessonId, share, ctx); });
    bar.appendChild(share);
    return bar;
  }

  var api = Object.freeze({
    renderReport: renderReport,
    briefLines: briefLines,
    tutorNote: tutorNote,
    labelledList: labelledList,
    tutorNoteBlock: tutorNoteBlock,
    renderLessonFacts: renderLessonFacts,
    renderFollowUps: renderFollowUps,
    renderConspect: renderConspect,
    pdfButtons: pdfButtons,
    actionBar: actionBar,
    conspectRefusal: conspectRefusal,
    copyText: copyText,
    langFlag: langFlag,
    hasStudyConspect: hasStudyConspect,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_REPORT_SECTIONS = api;
})(typeof window !== 'undefined' ? window : globalThis);
