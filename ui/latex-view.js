/* The mathematics view: report texts with their formulas typeset, and a read-only view of the lesson
   notes (a LaTeX document). Pure string work: the only mark-up that leaves here is KaTeX's output (with
   `trust` off, so no link, class or style comes from a formula) and this module's own fixed tags;
   every other character is escaped. The two page helpers only fill an element they are given.

   Loaded as a plain script it publishes window.KAVRO_LATEX; loaded by a module loader (node's tests)
   it becomes that export. KaTeX is looked up at every call, so the view works (as plain text) while
   the library is missing. */
(function (root) {
  'use strict';

  function katexLib() {
    var k = root && root.katex;
    return k && typeof k.renderToString === 'function' ? k : null;
  }

  function escapeHtml(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function escapeAttr(text) {
    return escapeHtml(text).replace(/`/g, '&#96;');
  }

  // ---------- Rich text ----------

  var DISPLAY_PAIRS = [['\\[', '\\]', true], ['$$', '$$', true], ['\\(', '\\)', false]];

  // The formula that starts at `i`, or null: {end, inner, display, whole}.
  function formulaAt(s, i) {
    for (var p = 0; p < DISPLAY_PAIRS.length; p++) {
      var open = DISPLAY_PAIRS[p][0];
      if (s.startsWith(open, i)) {
        var close = s.indexOf(DISPLAY_PAIRS[p][1], i + open.length);
        if (close >= 0) {
          var end = close + DISPLAY_PAIRS[p][1].length;
          return { end: end, inner: s.slice(i + open.length, close), display: DISPLAY_PAIRS[p][2], whole: s.slice(i, end) };
        }
      }
    }
    if (s[i] === '$') {
      // Inline: at least one character and no bare dollar inside; an escaped one counts as a character.
      var j = i + 1;
      while (j < s.length) {
        if (s[j] === '\\' && s[j + 1] === '$') j += 2;
        else if (s[j] === '$') break;
        else j++;
      }
      if (j < s.length && j > i + 1) return { end: j + 1, inner: s.slice(i + 1, j), display: false, whole: s.slice(i, j + 1) };
    }
    return null;
  }

  // Text outside formulas: TeX's escaped specials as the character alone, then HTML escaping.
  // `lineBreaks` (the notes view) also turns TeX's `\\` into a line break.
  function textHtml(text, lineBreaks) {
    var t = text;
    if (lineBreaks) t = t.replace(/\\\\/g, '\n');
    t = t.replace(/\\([%&#_$])/g, '$1');
    return escapeHtml(t).replace(/\n/g, '<br>');
  }

  function formulaHtml(source, whole, display, extraAttrs) {
    var tex = source.trim();
    var inner = null;
    var lib = katexLib();
    if (lib) {
      try {
        inner = lib.renderToString(tex, { displayMode: display, throwOnError: false, strict: 'ignore', trust: false });
      } catch (e) {
        inner = null;
      }
    }
    if (inner === null) inner = escapeHtml(whole);
    return '<span class="conspect-math" contenteditable="false"' + (extraAttrs || '') + ' data-tex="' + escapeAttr(tex) +
      '" data-display="' + (display ? '1' : '0') + '">' + inner + '</span>';
  }

  function richHtml(text, options) {
    var s = text === undefined || text === null ? '' : String(text);
    if (s === '') return '';
    var opts = options || {};
    var out = '';
    var plain = '';
    var i = 0;
    while (i < s.length) {
      // An escaped backslash or dollar is text: it opens no formula.
      if (s[i] === '\\' && (s[i + 1] === '\\' || s[i + 1] === '$')) {
        plain += s.slice(i, i + 2);
        i += 2;
        continue;
      }
      var f = formulaAt(s, i);
      if (f) {
        out += textHtml(plain, opts.lineBreaks);
        plain = '';
        out += formulaHtml(f.inner, f.whole, f.display, opts.mathAttrs);
        i = f.end;
        continue;
      }
      plain += s[i];
      i++;
    }
    return out + textHtml(plain, opts.lineBreaks);
  }

  function renderRichText(text) {
    return richHtml(text, null);
  }

  function setRichText(el, text) {
    if (!el) return;
    el.classList.add('math-rich');
    el.innerHTML = renderRichText(text);
  }

  // ---------- Lesson notes ----------

  function extractDocumentBody(latex) {
    var s = latex === undefined || latex === null ? '' : String(latex);
    var open = '\\begin{document}';
    var start = s.indexOf(open);
    if (start >= 0) {
      var end = s.indexOf('\\end{document}', start + open.length);
      if (end >= 0) return s.slice(start + open.length, end).trim();
    }
    return s.trim();
  }

  // A `%` after an even number of backslashes starts a comment to the end of its line; as in TeX the
  // comment takes its line feed with it, so a commented-out line breaks no paragraph.
  function stripComments(s) {
    var lines = s.split('\n');
    var out = '';
    lines.forEach(function (line, k) {
      for (var i = 0; i < line.length; i++) {
        if (line[i] !== '%') continue;
        var n = 0;
        for (var j = i - 1; j >= 0 && line[j] === '\\'; j--) n++;
        if (n % 2 === 0) {
          out += line.slice(0, i);
          return;
        }
      }
      out += line + (k < lines.length - 1 ? '\n' : '');
    });
    return out;
  }

  var COMMANDS = [
    ['\\section*', 'heading'], ['\\section', 'heading'], ['\\subsection*', 'subheading'], ['\\subsection', 'subheading'],
    ['\\textbf', 'bold'], ['\\textit', 'italic'], ['\\emph', 'italic'], ['\\texttt', 'code'],
    ['\\underline', 'underline'], ['\\uline', 'underline'], ['\\sout', 'strike'],
  ];
  var DROPPED = ['\\title', '\\author', '\\date', '\\label', '\\vspace', '\\hspace', '\\includegraphics'];
  var SIZES = ['small', 'normalsize', 'large', 'Large', 'LARGE'];
  var INLINE_TAGS = { bold: 'strong', italic: 'em', underline: 'u', strike: 's' };

  function isLetter(ch) {
    return ch !== undefined && /[A-Za-z]/.test(ch);
  }

  // The index after the brace that balances the `{` at `open`, or -1.
  function groupEnd(s, open) {
    var depth = 0;
    for (var i = open; i < s.length; i++) {
      if (s[i] === '{') depth++;
      else if (s[i] === '}') {
        depth--;
        if (depth === 0) return i + 1;
      }
    }
    return -1;
  }

  // A brace argument after optional blanks (or any whitespace): {arg, end}, or null.
  function braceArg(s, from, anyWhitespace) {
    var i = from;
    var blank = anyWhitespace ? /\s/ : /[ \t]/;
    while (i < s.length && blank.test(s[i])) i++;
    if (s[i] !== '{') return null;
    var end = groupEnd(s, i);
    return end < 0 ? null : { arg: s.slice(i + 1, end - 1), end: end };
  }

  function tokenize(s) {
    var tokens = [];
    var text = '';
    var push = function (token) {
      if (text !== '') tokens.push({ kind: 'text', text: text });
      text = '';
      tokens.push(token);
    };
    var i = 0;
    outer: while (i < s.length) {
      var ch = s[i];
      if (ch === '\\') {
        var lists = [['\\begin{itemize}', 'open', 'ul'], ['\\end{itemize}', 'close', 'ul'],
          ['\\begin{enumerate}', 'open', 'ol'], ['\\end{enumerate}', 'close', 'ol']];
        for (var l = 0; l < lists.length; l++) {
          if (s.startsWith(lists[l][0], i)) {
            push({ kind: lists[l][1], tag: lists[l][2] });
            i += lists[l][0].length;
            continue outer;
          }
        }
        if (s.startsWith('\\item', i) && !isLetter(s[i + 5])) {
          push({ kind: 'item' });
          i += 5;
          continue;
        }
        for (var c = 0; c < COMMANDS.length; c++) {
          var name = COMMANDS[c][0];
          if (!s.startsWith(name, i)) continue;
          var arg = braceArg(s, i + name.length, false);
          if (arg) {
            push({ kind: COMMANDS[c][1], arg: arg.arg });
            i = arg.end;
            continue outer;
          }
        }
        for (var d = 0; d < DROPPED.length; d++) {
          var dropped = DROPPED[d];
          if (!s.startsWith(dropped, i) || isLetter(s[i + dropped.length])) continue;
          if (text !== '') tokens.push({ kind: 'text', text: text });
          text = '';
          var darg = braceArg(s, i + dropped.length, true);
          i = darg ? darg.end : i + dropped.length;
          continue outer;
        }
      } else if (ch === '{' && s[i + 1] === '\\') {
        for (var z = 0; z < SIZES.length; z++) {
          var size = SIZES[z];
          var after = i + 2 + size.length;
          if (!s.startsWith(size, i + 2) || isLetter(s[after])) continue;
          var end = groupEnd(s, i);
          if (end < 0) break;
          var from = /\s/.test(s[after]) ? after + 1 : after;
          push({ kind: 'size', size: size, arg: s.slice(from, end - 1) });
          i = end;
          continue outer;
        }
      }
      text += ch;
      i++;
    }
    if (text !== '') tokens.push({ kind: 'text', text: text });
    return tokens;
  }

  var NOTES_MATH = ' spellcheck="false"';

  function notesRich(text) {
    return richHtml(text, { lineBreaks: true, mathAttrs: NOTES_MATH });
  }

  // Writes tokens as HTML. Block mode breaks paragraphs and builds lists; inline mode (the inside of
  // bold, italic and size groups) turns paragraph breaks into line breaks.
  function writeTokens(tokens, inline) {
    var out = '';
    var lists = [];
    var inItem = function () { return lists.length > 0 && lists[lists.length - 1].item; };
    var closeItem = function () {
      if (inItem()) {
        out += '</li>';
        lists[lists.length - 1].item = false;
      }
    };
    var closePara = function () { if (lists.length === 0) out += '</p>'; };
    var openPara = function () { if (lists.length === 0) out += '<p>'; };
    var paragraphBreak = function () {
      if (inline) out += '<br>';
      else if (lists.length === 0) out += '</p><p>';
      // Inside a list a break opens no paragraph: within an item the two parts go on a new line.
      else if (inItem()) out += '<br>';
    };
    tokens.forEach(function (tok) {
      switch (tok.kind) {
        case 'text': {
          var t = tok.text.replace(/\r/g, '');
          var chunks = t.split(/\n[ \t]*(?:\n[ \t]*)+/);
          if (chunks.length === 1 && /^\s+$/.test(t)) {
            out += ' ';
            return;
          }
          chunks.forEach(function (chunk, k) {
            if (k > 0) paragraphBreak();
            if (chunk.trim() === '') return;
            if (k === 0 && /^\s/.test(chunk)) out += ' ';
            out += notesRich(chunk.trim());
            if (k === chunks.length - 1 && /\s$/.test(chunk)) out += ' ';
          });
          return;
        }
        case 'heading':
        case 'subheading': {
          var tag = tok.kind === 'heading' ? 'h3' : 'h4';
          if (inline) {
            out += notesRich(tok.arg.trim());
            return;
          }
          closeItem();
          closePara();
          out += '<' + tag + '>' + notesRich(tok.arg.trim()) + '</' + tag + '>';
          openPara();
          return;
        }
        case 'code':
          out += '<code>' + escapeHtml(tok.arg) + '</code>';
          return;
        case 'size':
          out += '<span class="cs-size-' + tok.size + '">' + writeTokens(tokenize(tok.arg), true) + '</span>';
          return;
        case 'open':
          if (inline) return;
          closeItem();
          closePara();
          lists.push({ tag: tok.tag, item: false });
          out += '<' + tok.tag + '>';
          return;
        case 'close':
          if (inline || lists.length === 0) return;
          closeItem();
          out += '</' + lists.pop().tag + '>';
          openPara();
          return;
        case 'item':
          if (inline) {
            out += '<br>';
            return;
          }
          if (lists.length === 0) return;
          closeItem();
          out += '<li>';
          lists[lists.length - 1].item = true;
          return;
        default: {
          var el = INLINE_TAGS[tok.kind];
          out += '<' + el + '>' + writeTokens(tokenize(tok.arg), true) + '</' + el + '>';
        }
      }
    });
    closeItem();
    while (lists.length > 0) {
      out += '</' + lists.pop().tag + '>';
      openPara();
    }
    return out;
  }

  function conspectToHtml(latex) {
    var body = stripComments(extractDocumentBody(latex));
    body = body.replace(/\\(maketitle|newpage|noindent)(?![A-Za-z])/g, '')
      .replace(/\\qquad/g, '  ').replace(/\\quad/g, ' ')
      .replace(/\\,/g, '\u2009').replace(/~/g, '\u00a0');
    var html = '<p>' + writeTokens(tokenize(body), false) + '</p>';
    return html.replace(/<p>\s*<\/p>/g, '');
  }

  function renderConspect(el, latex) {
    if (!el) return;
    el.classList.add('conspect-view', 'math-rich');
    el.innerHTML = conspectToHtml(latex);
    el.querySelectorAll('.conspect-math').forEach(function (m) {
      m.setAttribute('contenteditable', 'false');
      m.setAttribute('spellcheck', 'false');
    });
  }

  var api = Object.freeze({
    renderRichText: renderRichText,
    setRichText: setRichText,
    conspectToHtml: conspectToHtml,
    renderConspect: renderConspect,
    extractDocumentBody: extractDocumentBody,
    escapeHtml: escapeHtml,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_LATEX = api;
})(typeof window !== 'undefined' ? window : globalThis);
