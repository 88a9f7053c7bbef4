// The visual lesson-notes editor: a tool row over an editable view of the notes, and a formula
// dialog with MathLive's visual field (or the LaTeX code field with a KaTeX preview without it).
// The document model (KAVRO_CONSPECT_DOC) turns the notes into blocks and the edited mark-up back
// into LaTeX; blocks the model cannot edit stay frozen and go back byte for byte.
(function (root) {
  'use strict';

  var MATHLIVE_SRC = 'vendor/mathlive/mathlive.min.js';
  var KATEX_FONTS = 'vendor/katex/fonts/';

  // Environments the visual field edits in an aligned form.
  var ALIGNED_OF = Object.freeze({
    align: 'aligned', 'align*': 'aligned', flalign: 'aligned', 'flalign*': 'aligned', alignat: 'aligned',
    'alignat*': 'aligned', eqnarray: 'aligned', 'eqnarray*': 'aligned', gather: 'gathered', 'gather*': 'gathered',
  });
  var SIZE_LADDER = [2, 3, 4, 5, 6];
  var REFUSED_INPUT = { insertFromDrop: true, insertFromPasteAsQuotation: true };
  var LOCKED = '.conspect-math, .cs-atom, .cs-raw-block';

  function docModel() { return root.KAVRO_CONSPECT_DOC; }

  function escapeHtml(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // WebKitGTK reports Shift+Tab (the desktop's "ISO_Left_Tab") with the key "Unidentified"; its
  // key code and physical key still say Tab.
  function isTabKey(e) {
    return e.key === 'Tab' || e.code === 'Tab' || (e.key === 'Unidentified' && e.keyCode === 9);
  }

  function katexOf() {
    var k = root.katex;
    return k && typeof k.renderToString === 'function' ? k : null;
  }

  // ---------------------------------------------------------------------------------------------
  // MathLive, loaded once on first need

  var mathLiveLoad = null;

  function mathFieldClass() {
    if (!root.customElements) return null;
    return root.customElements.get('math-field') || null;
  }

  function configureMathLive(lang) {
    var MF = mathFieldClass();
    if (!MF) return false;
    var settings = {
      fontsDirectory: new URL(KATEX_FONTS, document.baseURI).href,
      soundsDirectory: null,
      plonkSound: null,
      keypressSound: null,
      locale: String(lang || 'ru').split(/[-_]/)[0].toLowerCase() || 'ru',
    };
    Object.keys(settings).forEach(function (name) {
      if (!(name in MF)) return;
      try { MF[name] = settings[name]; } catch (e) { /* a setter this version refuses is skipped */ }
    });
    return true;
  }

  function loadMathLive(lang) {
    if (mathFieldClass()) return Promise.resolve(configureMathLive(lang));
    if (!mathLiveLoad) {
      mathLiveLoad = new Promise(function (resolve) {
        var script = document.createElement('script');
        script.src = MATHLIVE_SRC;
        script.async = true;
        script.onload = function () { resolve(true); };
        script.onerror = function () { resolve(false); };
        document.head.appendChild(script);
      });
    }
    return mathLiveLoad.then(function () { return configureMathLive(lang); });
  }

  function hideVirtualKeyboard() {
    var kb = root.mathVirtualKeyboard;
    if (kb && typeof kb.hide === 'function') {
      try { kb.hide(); } catch (e) { /* nothing shown */ }
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Frozen-block preview

  var TABULAR_RE = /\\begin\{tabular\}\s*(?:\[[^\]]*\])?\s*\{((?:[^{}]|\{[^{}]*\})*)\}([\s\S]*?)\\end\{tabular\}/;

  function richCell(text, Latex) {
    if (Latex && typeof Latex.renderRichText === 'function') {
      try { return String(Latex.renderRichText(text)); } catch (e) { /* shown as text below */ }
    }
    return escapeHtml(text);
  }

  function rawPreview(src, Latex) {
    var m = TABULAR_RE.exec(src);
    if (m) {
      var rows = m[2].split(/\\\\(?:\s*\[[^\]]*\])?/).map(function (row) {
        return row.replace(/\\hline/g, '').replace(/\\cline\{[^}]*\}/g, '');
      }).filter(function (row) { return row.trim() !== ''; });
      if (rows.length) {
        return '<table class="cs-raw-table">' + rows.map(function (row) {
          return '<tr>' + row.split(/(?<!\\)&/).map(function (cell) {
            var text = cell.replace(/\\(?:hline|toprule|midrule|bottomrule)(?![A-Za-z])|\\cline\{[^}]*\}/g, '').trim();
            var bold = /^\\textbf\{([^{}\\$]*)\}$/.exec(text);
            if (bold) text = bold[1];
            return '<td>' + richCell(text, Latex) + '</td>';
          }).join('') + '</tr>';
        }).join('') + '</table>';
      }
    }
    if (Latex && typeof Latex.conspectToHtml === 'function') {
      try { return String(Latex.conspectToHtml(src)); } catch (e) { /* preformatted below */ }
    }
    return '<pre>' + escapeHtml(src) + '</pre>';
  }

  // ---------------------------------------------------------------------------------------------
  // The editor

  // A block's inner mark-up for the unchanged-block test. The engine leaves an empty style
  // attribute on elements it has only looked at (a screenshot or hover does it in Chromium), and
  // the editor titles formulas in the interface language, which may change while it is open:
  // neither says anything about the content, so neither counts as an edit.
  function markupOf(element) {
    if (!element.querySelector('[style=""], .conspect-math[title]')) return element.innerHTML;
    var copy = element.cloneNode(true);
    copy.querySelectorAll('[style=""]').forEach(function (node) { node.removeAttribute('style'); });
    copy.querySelectorAll('.conspect-math[title]').forEach(function (node) { node.removeAttribute('title'); });
    return copy.innerHTML;
  }

  // The style buttons' letters: the Russian interface has its own.
  function styleLetters(lang) {
    return lang.toLowerCase().indexOf('ru') === 0 ? ['\u0416', '\u041A', '\u0427', '\u0417'] : ['B', 'I', 'U', 'S'];
  }

  function mount(container, latex, options) {
    var opts = options || {};
    // Both change when the interface language does (`retranslate`).
    var tr = typeof opts.tr === 'function' ? opts.tr : function (key) { return key; };
    var lang = typeof opts.lang === 'string' && opts.lang ? opts.lang : 'ru';
    var Latex = opts.Latex || root.KAVRO_LATEX || null;
    var Doc = docModel();
    var stored = typeof latex === 'string' ? latex : '';
    var blocks = Doc.build(stored, { rawPreview: function (src) { return rawPreview(src, Latex); } });
    var snapshot = {};
    var savedRange = null;
    var dialog = null;
    var destroyed = false;

    var wrap = el('div', 'cs-editor-wrap');
    var toolbar = el('div', 'cs-toolbar');
    toolbar.setAttribute('role', 'toolbar');
    var area = el('div', 'cs-editor conspect-view math-rich');
    area.contentEditable = 'true';
    area.spellcheck = true;
    area.setAttribute('role', 'textbox');
    area.setAttribute('aria-multiline', 'true');
    area.innerHTML = blocks.map(function (b) { return b.html; }).join('');
    area.querySelectorAll('.cs-raw-block').forEach(function (raw) {
      // A drawn padlock: an emoji needs a colour emoji font, which many desktops lack.
      var mark = el('span', 'cs-raw-lock');
      mark.setAttribute('role', 'img');
      if (root.KAVRO_ICONS) mark.innerHTML = root.KAVRO_ICONS.icon('lock', { size: 12 });
      raw.insertBefore(mark, raw.firstChild);
    });
    // Before the snapshot: the titles belong to the painted blocks, not to an edit.
    paintAreaWords();
    wrap.appendChild(toolbar);
    wrap.appendChild(area);
    container.appendChild(wrap);
    Array.prototype.forEach.call(area.children, function (child) {
      var b = child.getAttribute('data-b');
      if (b !== null) snapshot[b] = { tag: child.tagName, html: markupOf(child) };
    });

    function exec(command, value) {
      try { return document.execCommand(command, false, value); } catch (e) { return false; }
    }
    exec('styleWithCSS', false);
    exec('defaultParagraphSeparator', 'p');

    // -- selection ------------------------------------------------------------------------------

    function rangeInArea() {
      var sel = root.getSelection();
      if (!sel || sel.rangeCount === 0) return null;
      var range = sel.getRangeAt(0);
      return area.contains(range.commonAncestorContainer) ? range : null;
    }

    function saveSelection() {
      var range = rangeInArea();
      if (range) savedRange = range.cloneRange();
    }

    function restoreSelection() {
      area.focus({ preventScroll: true });
      var sel = root.getSelection();
      var range = savedRange && area.contains(savedRange.commonAncestorContainer) ? savedRange : null;
      if (!range) {
        range = document.createRange();
        range.selectNodeContents(area);
        range.collapse(false);
      }
      sel.removeAllRanges();
      sel.addRange(range);
    }

    function anchorElement() {
      var range = rangeInArea();
      if (!range) return null;
      var node = range.startContainer;
      return node.nodeType === 1 ? node : node.parentElement;
    }

    function closestInArea(node, selector) {
      var found = node && node.closest ? node.closest(selector) : null;
      return found && area.contains(found) && found !== area ? found : null;
    }

    // -- tools ----------------------------------------------------------------------------------

    var tools = {};
    var toggles = [['cs-bold', 'bold'], ['cs-italic', 'italic'], ['cs-underline', 'underline'], ['cs-strike', 'strikeThrough'],
      ['cs-bullets', 'insertUnorderedList'], ['cs-numbers', 'insertOrderedList']];

    function group() {
      var g = el('div', 'cs-group');
      toolbar.appendChild(g);
      return g;
    }

    // The controls named by a message, as [element, key]: their title and accessible name.
    var named = [];

    function tool(parent, cls, key, label, action) {
      var btn = el('button', 'cs-tool ' + cls);
      btn.type = 'button';
      named.push([btn, key]);
      // The glyphs are a picture of the action, drawn by the style sheet from data-face; the
      // message is the name.
      if (typeof label === 'string') btn.appendChild(face('', label));
      else label(btn);
      // A press keeps the selection in the area.
      btn.addEventListener('mousedown', function (e) { e.preventDefault(); });
      btn.addEventListener('click', function () {
        if (btn.disabled) return;
        // The tool had the keyboard focus: a dialog it opens gives the focus back to it.
        var keyed = document.activeElement === btn;
        if (!rangeInArea()) restoreSelection();
        action(keyed ? btn : null);
        saveSelection();
        paintState();
      });
      parent.appendChild(btn);
      tools[cls] = btn;
      return btn;
    }

    function face(className, glyph) {
      var span = el('span', 'cs-face' + (className ? ' ' + className : ''));
      span.setAttribute('data-face', glyph);
      span.setAttribute('aria-hidden', 'true');
      return span;
    }

    function sizeStep() {
      var font = closestInArea(anchorElement(), 'font[size]');
      var step = font ? parseInt(font.getAttribute('size'), 10) : 3;
      return isFinite(step) ? step : 3;
    }

    function clampStep(step) {
      return Math.min(SIZE_LADDER[SIZE_LADDER.length - 1], Math.max(SIZE_LADDER[0], step));
    }

    function changeSize(delta) {
      exec('fontSize', String(clampStep(clampStep(sizeStep()) + delta)));
    }

    var g1 = group();
    var style = el('select', 'cs-style');
    named.push([style, 'csStyle']);
    var STYLE_WORDS = [['p', 'csStyleText'], ['h3', 'csStyleH3'], ['h4', 'csStyleH4']];
    STYLE_WORDS.forEach(function (o) {
      var option = el('option');
      option.value = o[0];
      style.appendChild(option);
    });
    style.addEventListener('mousedown', saveSelection);
    style.addEventListener('focus', saveSelection);
    style.addEventListener('change', function () {
      restoreSelection();
      exec('formatBlock', '<' + style.value + '>');
      saveSelection();
      paintState();
    });
    g1.appendChild(style);

    function sizeLabel(sign) {
      return function (btn) {
        btn.appendChild(face('', 'A'));
        btn.appendChild(face('cs-size-sign', sign));
      };
    }
    var g2 = group();
    tool(g2, 'cs-smaller', 'csSmaller', sizeLabel('\u2212'), function () { changeSize(-1); });
    tool(g2, 'cs-bigger', 'csBigger', sizeLabel('+'), function () { changeSize(1); });

    var LETTERED = ['cs-bold', 'cs-italic', 'cs-underline', 'cs-strike'];
    var g3 = group();
    tool(g3, 'cs-bold', 'csBold', '', function () { exec('bold'); });
    tool(g3, 'cs-italic', 'csItalic', '', function () { exec('italic'); });
    tool(g3, 'cs-underline', 'csUnderline', '', function () { exec('underline'); });
    tool(g3, 'cs-strike', 'csStrike', '', function () { exec('strikeThrough'); });

    var g4 = group();
    tool(g4, 'cs-bullets', 'csBullets', '\u2022\u2261', function () { toggleList('insertUnorderedList'); });
    tool(g4, 'cs-numbers', 'csNumbers', '1\u2261', function () { toggleList('insertOrderedList'); });
    tool(g4, 'cs-outdent', 'csOutdent', '\u21E4', function () { if (inListItem()) exec('outdent'); });
    tool(g4, 'cs-indent', 'csIndent', '\u21E5', function () { if (inListItem()) exec('indent'); });

    var g5 = group();
    tool(g5, 'cs-formula-btn', 'csFormulaInsert', function (btn) {
      btn.appendChild(face('cs-sigma', '\u221Ax'));
      btn.appendChild(el('span', 'cs-tool-word'));
    }, function (opener) { saveSelection(); openFormula(null, opener); });

    var g6 = group();
    tool(g6, 'cs-clear', 'csClear', function (btn) {
      btn.appendChild(face('', 'T'));
      btn.appendChild(face('cs-clear-sign', '\u00D7'));
    }, function () { exec('removeFormat'); exec('fontSize', '3'); });
    tool(g6, 'cs-undo', 'csUndo', '\u21B6', function () { exec('undo'); });
    tool(g6, 'cs-redo', 'csRedo', '\u21B7', function () { exec('redo'); });

    // The tool row is one stop for Tab; the arrow keys, Home and End go between its tools, and
    // Tab comes back to the tool used last.
    var rover = null;
    function toolItems() {
      return Array.prototype.filter.call(toolbar.querySelectorAll('.cs-tool, .cs-style'), function (node) {
        return !node.disabled;
      });
    }
    function setRover(node) {
      rover = node;
      toolbar.querySelectorAll('.cs-tool, .cs-style').forEach(function (item) { item.tabIndex = item === node ? 0 : -1; });
    }
    function rove() {
      var items = toolItems();
      setRover(rover && items.indexOf(rover) >= 0 ? rover : items[0] || null);
    }
    toolbar.addEventListener('focusin', function (e) {
      if (toolItems().indexOf(e.target) >= 0) setRover(e.target);
    });
    toolbar.addEventListener('keydown', function (e) {
      var items = toolItems();
      var at = items.indexOf(document.activeElement);
      if (at < 0 || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
      var to = e.key === 'ArrowRight' ? (at + 1) % items.length : e.key === 'ArrowLeft' ? (at + items.length - 1) % items.length
        : e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : -1;
      if (to < 0) return;
      e.preventDefault();
      setRover(items[to]);
      items[to].focus();
    });
    rove();

    // The tool row's words: the controls' names, the style list and the style buttons' letters.
    function paintToolWords() {
      named.forEach(function (n) {
        n[0].title = tr(n[1]);
        n[0].setAttribute('aria-label', tr(n[1]));
      });
      STYLE_WORDS.forEach(function (o, i) { style.options[i].textContent = tr(o[1]); });
      var letters = styleLetters(lang);
      LETTERED.forEach(function (cls, i) { tools[cls].querySelector('.cs-face').setAttribute('data-face', letters[i]); });
      tools['cs-formula-btn'].querySelector('.cs-tool-word').textContent = tr('csFormula');
    }
    paintToolWords();

    // The engine would nest the list inside a heading, which the notes cannot hold: a heading
    // becomes a paragraph first, as in a word processor.
    function toggleList(command) {
      if (closestInArea(anchorElement(), 'h1, h2, h3, h4, h5, h6')) exec('formatBlock', '<p>');
      exec(command);
    }

    function inListItem() {
      return !!closestInArea(anchorElement(), 'li');
    }

    function commandState(command) {
      try { return document.queryCommandState(command); } catch (e) { return false; }
    }

    function paintState() {
      var inside = !!rangeInArea();
      toggles.forEach(function (t) {
        var on = inside && commandState(t[1]);
        tools[t[0]].classList.toggle('active', on);
        tools[t[0]].setAttribute('aria-pressed', on ? 'true' : 'false');
      });
      var block = closestInArea(anchorElement(), 'h1, h2, h3, h4, h5, p, li');
      var tag = block ? block.tagName.toLowerCase() : 'p';
      style.value = /^h[123]$/.test(tag) ? 'h3' : /^h[45]$/.test(tag) ? 'h4' : 'p';
      var list = inside && inListItem();
      tools['cs-indent'].disabled = !list;
      tools['cs-outdent'].disabled = !list;
      rove();
    }

    function onSelectionChange() {
      if (!rangeInArea()) return;
      saveSelection();
      paintState();
    }
    document.addEventListener('selectionchange', onSelectionChange);

    // -- input guards ---------------------------------------------------------------------------

    area.addEventListener('paste', function (e) {
      e.preventDefault();
      var data = e.clipboardData || root.clipboardData;
      var text = data ? String(data.getData('text/plain') || data.getData('text') || '') : '';
      text = text.replace(/\r\n?/g, '\n');
      if (text) exec('insertText', text);
    });
    area.addEventListener('drop', function (e) { e.preventDefault(); });
    area.addEventListener('dragover', function (e) { e.preventDefault(); });
    area.addEventListener('dragstart', function (e) { e.preventDefault(); });
    area.addEventListener('beforeinput', function (e) {
      if (REFUSED_INPUT[e.inputType]) e.preventDefault();
    });
    area.addEventListener('keydown', function (e) {
      var mod = e.ctrlKey || e.metaKey;
      var code = e.code || '';
      if (mod && e.shiftKey && !e.altKey && (code === 'KeyX' || String(e.key).toLowerCase() === 'x')) {
        e.preventDefault();
        exec('strikeThrough');
      } else if (mod && !e.shiftKey && !e.altKey && (code === 'KeyB' || code === 'KeyI' || code === 'KeyU')) {
        // The hinted keys work whatever the keyboard layout and whether or not the engine binds them.
        e.preventDefault();
        exec(code === 'KeyB' ? 'bold' : code === 'KeyI' ? 'italic' : 'underline');
      } else if (isTabKey(e) && !mod && !e.altKey && inListItem()) {
        e.preventDefault();
        exec(e.shiftKey ? 'outdent' : 'indent');
      } else if ((e.key === 'F2' || e.key === 'Enter') && !mod && !e.altKey && !e.shiftKey && !e.isComposing) {
        // As a click does: F2 at a formula on either side of the caret, Enter only at a selected
        // one (which it would otherwise replace). Beside a formula Enter starts a new paragraph,
        // as anywhere else.
        var math = formulaAtCaret(e.key === 'F2');
        if (!math) return;
        e.preventDefault();
        saveSelection();
        openFormula(math);
        return;
      } else {
        return;
      }
      saveSelection();
      paintState();
    });
    area.addEventListener('click', function (e) {
      var math = closestInArea(e.target, '.conspect-math');
      if (!math) return;
      e.preventDefault();
      saveSelection();
      openFormula(math);
    });

    function titleFormulas() {
      area.querySelectorAll('.conspect-math').forEach(function (node) { node.title = tr('csFormulaEdit'); });
    }

    // The editing area's own words: its name and the titles of the frozen blocks and formulas.
    function paintAreaWords() {
      area.setAttribute('aria-label', tr('repTitle'));
      area.querySelectorAll('.cs-raw-block').forEach(function (raw) {
        raw.title = tr('csRawTitle');
        var mark = raw.querySelector(':scope > .cs-raw-lock');
        if (mark) mark.setAttribute('aria-label', tr('csRawTitle'));
      });
      titleFormulas();
    }

    function relock() {
      area.querySelectorAll(LOCKED).forEach(function (node) { node.contentEditable = 'false'; });
      area.querySelectorAll('.conspect-math').forEach(function (node) { node.spellcheck = false; });
      titleFormulas();
    }

    // -- a formula from the keyboard ------------------------------------------------------------

    function blankText(node) {
      return !!node && node.nodeType === 3 && node.data.replace(/\u200B/g, '') === '';
    }

    // The node next to the caret on one side, across the zero-width space an inserted formula
    // leaves after itself; none when text stands between.
    function besideCaret(range, forward) {
      var node = range.startContainer;
      var next;
      if (node.nodeType === 3) {
        var rest = forward ? node.data.slice(range.startOffset) : node.data.slice(0, range.startOffset);
        if (rest.replace(/\u200B/g, '') !== '') return null;
        next = forward ? node.nextSibling : node.previousSibling;
      } else {
        next = node.childNodes[forward ? range.startOffset : range.startOffset - 1] || null;
      }
      while (blankText(next)) next = forward ? next.nextSibling : next.previousSibling;
      return next && next.nodeType === 1 ? next : null;
    }

    function isFormula(node) {
      return !!node && node.nodeType === 1 && node.classList.contains('conspect-math') && area.contains(node);
    }

    // The formula the caret stands at: the one formula a selection holds, else (with `beside`) the
    // one right after the caret, else the one right before it.
    function formulaAtCaret(beside) {
      var range = rangeInArea();
      if (!range) return null;
      var inside = closestInArea(anchorElement(), '.conspect-math');
      if (inside) return inside;
      if (!range.collapsed) {
        var hit = Array.prototype.filter.call(area.querySelectorAll('.conspect-math'), function (node) {
          return range.intersectsNode(node);
        });
        if (hit.length !== 1) return null;
        var around = range.toString().replace(hit[0].textContent, '').replace(/[\u200B\s]/g, '');
        return around === '' ? hit[0] : null;
      }
      if (!beside) return null;
      var after = besideCaret(range, true);
      if (isFormula(after)) return after;
      var prior = besideCaret(range, false);
      return isFormula(prior) ? prior : null;
    }

    // -- formula dialog -------------------------------------------------------------------------

    function wrapAligned(tex, aligned) {
      return aligned ? '\\begin{' + aligned + '}' + tex + '\\end{' + aligned + '}' : tex;
    }

    function unwrapAligned(tex, aligned) {
      var text = String(tex || '').trim();
      if (!aligned) return text;
      var open = '\\begin{' + aligned + '}';
      var close = '\\end{' + aligned + '}';
      if (text.indexOf(open) === 0 && text.slice(-close.length) === close &&
        text.indexOf(open, open.length) < 0) {
        return text.slice(open.length, text.length - close.length).trim();
      }
      return text;
    }

    function inEnvironment(tex, env) {
      return env ? '\\begin{' + env + '}' + tex + '\\end{' + env + '}' : tex;
    }

    // The dialog's controls a Tab can reach, in page order: visible and enabled.
    function tabStops(card) {
      return Array.prototype.filter.call(
        card.querySelectorAll('button, input, textarea, select, summary, math-field, [tabindex]'),
        function (node) {
          var fold = node.parentElement && node.parentElement.closest('details');
          if (fold && !fold.open && node.parentElement !== fold) return false; // folded away
          return !node.disabled && node.tabIndex >= 0 && node.getClientRects().length > 0;
        });
    }

    // The visual field's own focus() moves the focus into it only a moment later, and only when
    // the focus is still where it was asked from: a Tab pressed meanwhile would be undone (and it
    // ignores focus() while it counts itself focused). Its keyboard sink takes the focus at once.
    function focusControl(node) {
      var sink = node.tagName === 'MATH-FIELD' && node.shadowRoot
        ? node.shadowRoot.querySelector('[part="keyboard-sink"]') : null;
      if (sink) sink.focus();
      if (document.activeElement !== node) node.focus();
    }

    // `opener`: the control to give the focus back to when the dialog closes without a change;
    // without one the caret goes back into the area.
    function openFormula(node, opener) {
      if (dialog) dialog.close(false);
      var start = {
        tex: node ? String(node.getAttribute('data-tex') || '') : '',
        display: node ? node.getAttribute('data-display') === '1' : false,
        env: node ? node.getAttribute('data-env') || '' : '',
        delim: node ? node.getAttribute('data-delim') || '' : '',
      };
      var aligned = start.env && Object.prototype.hasOwnProperty.call(ALIGNED_OF, start.env) ? ALIGNED_OF[start.env] : '';
      var changed = false;
      var lastTyped = null; // 'field' or 'code'
      var field = null;
      var fieldSet = null; // the field's value as last put in by the dialog

      var backdrop = el('div', 'cs-formula-backdrop cs-formula-scrim');
      var card = el('div', 'cs-formula');
      card.setAttribute('role', 'dialog');
      card.setAttribute('aria-modal', 'true');
      card.setAttribute('aria-label', tr('csFormulaTitle'));
      var title = el('div', 'cs-formula-title', tr('csFormulaTitle'));
      var fieldBox = el('div', 'cs-formula-field');
      var help = el('div', 's-note cs-formula-help', tr('csFormulaHelp'));
      var preview = el('div', 'cs-formula-preview math-rich');
      preview.hidden = true;
      var source = el('details', 'cs-formula-source fold');
      var summary = el('summary', '', tr('csFormulaSource'));
      var code = el('textarea', 's-input cs-formula-tex');
      code.rows = 3;
      code.spellcheck = false;
      code.setAttribute('aria-label', tr('csFormulaSource'));
      code.value = start.tex;
      source.appendChild(summary);
      source.appendChild(code);
      var displayRow = el('label', 'cs-formula-display chk-row');
      var displayBox = el('input');
      displayBox.type = 'checkbox';
      displayBox.checked = start.display || !!start.env;
      displayBox.disabled = !!start.env;
      displayRow.appendChild(displayBox);
      displayRow.appendChild(document.createTextNode(' ' + tr('csFormulaDisplay')));
      var err = el('div', 's-note cal-note error cs-formula-err');
      err.hidden = true;
      err.setAttribute('role', 'alert');
      var actions = el('div', 'cs-formula-actions');
      var done = el('button', 's-action-btn cs-formula-done', tr('csFormulaDone'));
      done.type = 'button';
      var cancel = el('button', 's-action-btn secondary cs-formula-cancel', tr('csFormulaCancel'));
      cancel.type = 'button';
      actions.appendChild(done);
      actions.appendChild(cancel);
      var del = null;
      if (node) {
        del = el('button', 's-action-btn danger cs-formula-delete', tr('csFormulaDelete'));
        del.type = 'button';
        actions.appendChild(del);
      }
      [title, fieldBox, help, preview, source, displayRow, err, actions].forEach(function (c) { card.appendChild(c); });
      backdrop.appendChild(card);
      document.body.appendChild(backdrop);

      function paintPreview() {
        var tex = code.value.trim();
        var k = katexOf();
        if (!tex || !k || field) { preview.hidden = true; preview.textContent = ''; return; }
        preview.innerHTML = k.renderToString(inEnvironment(tex, start.env),
          { displayMode: true, throwOnError: false, strict: 'ignore', trust: false });
        preview.hidden = false;
      }

      function hideError() { err.hidden = true; err.textContent = ''; }

      code.addEventListener('input', function () {
        changed = true;
        lastTyped = 'code';
        hideError();
        if (field) {
          field.__kavroQuiet = true;
          try { field.value = wrapAligned(code.value.trim(), aligned); } finally { field.__kavroQuiet = false; }
          fieldSet = fieldValue();
        } else {
          paintPreview();
        }
      });
      displayBox.addEventListener('change', function () {
        if (displayBox.checked !== (start.display || !!start.env)) changed = true;
      });

      function fieldValue() {
        var v = typeof field.getValue === 'function' ? field.getValue('latex-expanded') : field.value;
        return unwrapAligned(v, aligned);
      }

      function showField() {
        if (!dialog || dialog.backdrop !== backdrop || field) return;
        var MF = mathFieldClass();
        if (!MF) return;
        field = document.createElement('math-field');
        field.className = 'cs-mathfield';
        field.setAttribute('aria-label', tr('csFormulaTitle'));
        fieldBox.appendChild(field);
        try { field.mathVirtualKeyboardPolicy = 'auto'; } catch (e) { /* older field */ }
        try { field.smartFence = true; } catch (e) { /* older field */ }
        field.value = wrapAligned(code.value.trim(), aligned);
        fieldSet = fieldValue();
        field.addEventListener('input', function () {
          // The field also reports its own re-reading of a value it was given: only a value that
          // differs from what was put in is the tutor's typing.
          if (field.__kavroQuiet || fieldValue() === fieldSet) return;
          fieldSet = null;
          changed = true;
          lastTyped = 'field';
          hideError();
          code.value = fieldValue();
        });
        field.addEventListener('keydown', function (e) {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            e.stopPropagation();
            apply();
          }
        });
        preview.hidden = true;
        // The field takes the focus a moment after it is asked and gives up if the focus moves
        // meanwhile, as it would when the page turns what the dialog covers inert: the focus leaves
        // the covered opener for the dialog first.
        if (!backdrop.contains(document.activeElement)) {
          card.setAttribute('tabindex', '-1');
          card.focus({ preventScroll: true });
        }
        focusControl(field);
      }

      function fallBack() {
        if (!dialog || dialog.backdrop !== backdrop || field) return;
        source.open = true;
        help.hidden = true;
        paintPreview();
        code.focus();
      }

      function formulaNow() {
        if (!changed) return start.tex;
        if (lastTyped === 'field' && field) return fieldValue();
        return code.value.trim();
      }

      function apply() {
        var display = start.env ? true : displayBox.checked;
        if (node && !changed) { close(true); return; }
        var tex = Doc.normalizeFormula(formulaNow());
        var problem = Doc.formulaProblem(tex);
        var k = katexOf();
        if (!problem && k) {
          try {
            k.renderToString(inEnvironment(tex, start.env),
              { displayMode: display, throwOnError: true, strict: 'ignore', trust: false });
          } catch (e) {
            problem = 'parse';
          }
        }
        if (problem) {
          err.textContent = tr('csFormulaErr_' + problem);
          err.hidden = false;
          return;
        }
        var delim = node && start.delim && display === start.display ? start.delim : (display ? 'bracket' : 'dollar');
        var math = { t: 'math', tex: tex, display: display, delim: delim };
        if (start.env) math.env = start.env;
        var markup = Doc.nodesToHtml([math]);
        close(false);
        if (node) replaceFormula(node, markup);
        else insertFormula(markup);
      }

      function onKey(e) {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopImmediatePropagation();
          close(true);
        } else if (isTabKey(e) && !e.ctrlKey && !e.altKey && !e.metaKey) {
          // The focus stays in the dialog: past its last control it wraps to the first and back.
          var stops = tabStops(card);
          var at = stops.indexOf(document.activeElement);
          var first = stops[0];
          var last = stops[stops.length - 1];
          var wrapTo = !first ? null : at < 0 ? (e.shiftKey ? last : first)
            : e.shiftKey && at === 0 ? last : !e.shiftKey && at === stops.length - 1 ? first : undefined;
          if (wrapTo === undefined) return;
          e.preventDefault();
          e.stopImmediatePropagation();
          if (wrapTo) focusControl(wrapTo);
        } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && backdrop.contains(e.target)) {
          e.preventDefault();
          e.stopImmediatePropagation();
          apply();
        }
      }

      function close(restore) {
        if (!dialog || dialog.backdrop !== backdrop) return;
        dialog = null;
        root.removeEventListener('keydown', onKey, true);
        hideVirtualKeyboard();
        backdrop.remove();
        // The page keeps what the dialog covered inert until it hears of the close: it hears now,
        // so that the focus can go back into the notes at once.
        var host = root.KAVRO_HOST;
        if (host && typeof host.syncModalActiveState === 'function') host.syncModalActiveState();
        if (!restore) return;
        if (opener && opener.isConnected && !opener.disabled) {
          opener.focus();
        } else {
          restoreSelection();
        }
      }

      done.addEventListener('click', apply);
      cancel.addEventListener('click', function () { close(true); });
      if (del) {
        del.addEventListener('click', function () {
          close(false);
          replaceFormula(node, '');
        });
      }
      backdrop.addEventListener('mousedown', function (e) {
        if (e.target === backdrop) close(true);
      });
      root.addEventListener('keydown', onKey, true);
      dialog = { backdrop: backdrop, close: close };

      if (mathFieldClass()) {
        configureMathLive(lang);
        showField();
      } else {
        code.focus();
        loadMathLive(lang).then(function (ok) {
          if (ok) showField();
          else fallBack();
        });
      }
      if (!field) paintPreview();
    }

    function replaceFormula(node, markup) {
      area.focus({ preventScroll: true });
      if (area.contains(node)) {
        var range = document.createRange();
        range.selectNode(node);
        var sel = root.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        var count = area.querySelectorAll('.conspect-math').length;
        if (markup) exec('insertHTML', markup);
        else exec('delete');
        if (area.contains(node)) {
          // The engine refused to replace the non-editable element. Chromium inserts the new
          // formula beside it instead: that insert is taken back so the formula is not doubled.
          if (markup && area.querySelectorAll('.conspect-math').length > count) exec('undo');
          if (markup) {
            var holder = document.createElement('div');
            holder.innerHTML = markup;
            node.replaceWith.apply(node, Array.prototype.slice.call(holder.childNodes));
          } else {
            node.remove();
          }
        }
      }
      relock();
      saveSelection();
      paintState();
    }

    function insertFormula(markup) {
      restoreSelection();
      exec('insertHTML', markup + '\u200B');
      relock();
      saveSelection();
      paintState();
    }

    // -- LaTeX out ------------------------------------------------------------------------------

    function getLatex() {
      var untouched = true;
      var expected = 0;
      var handed = {};
      var used = {};
      var parts = [];
      function rawSrc(key) {
        var b = blocks[Number(key)];
        if (!b || b.editable || handed[key]) return null;
        handed[key] = true;
        return b.src;
      }
      function meet(key) {
        if (Number(key) !== expected) untouched = false;
        expected += 1;
      }
      Array.prototype.forEach.call(area.childNodes, function (child) {
        if (child.nodeType === 3) {
          if (child.nodeValue.replace(/\u200B/g, '').trim() === '') return;
          untouched = false;
          var text = Doc.htmlToLatex('<p>' + escapeHtml(child.nodeValue) + '</p>', rawSrc);
          if (text) parts.push(text);
          return;
        }
        if (child.nodeType !== 1) return;
        var key = child.getAttribute('data-b');
        var block = key !== null ? blocks[Number(key)] : null;
        if (block && !block.editable && child.classList.contains('cs-raw-block')) {
          var src = rawSrc(key);
          if (src !== null) parts.push(src);
          meet(key);
          return;
        }
        var snap = key !== null ? snapshot[key] : null;
        if (block && snap && !used[key] && snap.tag === child.tagName && snap.html === markupOf(child)) {
          used[key] = true;
          parts.push(block.src);
          meet(key);
          return;
        }
        untouched = false;
        var latexOut = Doc.htmlToLatex(child.outerHTML, rawSrc);
        if (latexOut && latexOut.trim()) parts.push(latexOut);
      });
      if (untouched && expected === blocks.length) return stored;
      return Doc.assemble(stored, parts);
    }

    function focusStart() {
      area.focus({ preventScroll: true });
      var target = null;
      Array.prototype.some.call(area.children, function (child) {
        if (child.classList.contains('cs-raw-block')) return false;
        target = /^(UL|OL)$/.test(child.tagName) ? child.querySelector('li') || child : child;
        return true;
      });
      var range = document.createRange();
      range.selectNodeContents(target || area);
      range.collapse(true);
      var sel = root.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      area.scrollTop = 0;
      if (typeof wrap.scrollIntoView === 'function') wrap.scrollIntoView({ block: 'nearest' });
      saveSelection();
      paintState();
    }

    // The interface language changed while the editor is open: its words follow, the notes and
    // the selection stay. A formula dialog that is open keeps its words until it closes.
    function retranslate(next) {
      var o = next || {};
      if (typeof o.tr === 'function') tr = o.tr;
      if (typeof o.lang === 'string' && o.lang) lang = o.lang;
      paintToolWords();
      paintAreaWords();
    }

    function destroy() {
      if (destroyed) return;
      destroyed = true;
      if (dialog) dialog.close(false);
      document.removeEventListener('selectionchange', onSelectionChange);
      wrap.remove();
    }

    paintState();
    loadMathLive(lang);

    return { getLatex: getLatex, focusStart: focusStart, retranslate: retranslate, destroy: destroy, element: wrap, area: area };
  }

  root.KAVRO_CONSPECT_EDITOR = Object.freeze({
    mount: mount,
    loadMathLive: loadMathLive,
    rawPreview: rawPreview,
    ALIGNED_OF: ALIGNED_OF,
  });
})(window);
