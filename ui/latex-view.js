/* The mathematics view: report texts with their formulas typeset, and a read-only view of the lesson
   notes (a LaTeX document). Pure string work: the only mark-up that leaves here is KaTeX's output (with
   `trust` off, so no link, class or style comes from a formula) and this module's own fixed tags;
   every other character is escaped. The two page helpers only fill an element they are given.

   Loaded as a plain script it publishes window.KAVRO_LATEX; loaded by a module loader (node's tests)
   it becomes that export. KaTeX is looked up at every call, so the view works (as plain text) while
   the library is missing.

   Report texts and notes come from the server at any size and shape, so both views read their text
   in one pass, without recursion: an unclosed opener never sends a search to the end again, and
   nesting depth costs heap, not stack. A view that fails anyway shows its text plainly. */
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

  // Searches of one text for the closers of its formulas. Positions only grow while a text is read,
  // so each search resumes where the last one ended: a text full of unclosed openers is still read
  // once. `find(close, from)` is the first `close` at or after `from`; `bareDollar(from)` the first `$`
  // at or after `from` that has no backslash before it.
  function closerSearch(s) {
    var found = {};
    var dollar = null;
    return {
      find: function (close, from) {
        var c = found[close];
        if (c === undefined || (c !== -1 && c < from)) found[close] = c = s.indexOf(close, from);
        return c;
      },
      bareDollar: function (from) {
        if (dollar === null || (dollar !== -1 && dollar < from)) {
          dollar = -1;
          for (var j = from; j < s.length; j++) {
            if (s.charCodeAt(j) === 36 && s.charCodeAt(j - 1) !== 92) {
              dollar = j;
              break;
            }
          }
        }
        return dollar;
      },
    };
  }

  // The formula that starts at `i`, or null: {end, inner, display, whole}.
  function formulaAt(s, i, search) {
    for (var p = 0; p < DISPLAY_PAIRS.length; p++) {
      var open = DISPLAY_PAIRS[p][0];
      if (s.startsWith(open, i)) {
        var close = search.find(DISPLAY_PAIRS[p][1], i + open.length);
        if (close >= 0) {
          var end = close + DISPLAY_PAIRS[p][1].length;
          return { end: end, inner: s.slice(i + open.length, close), display: DISPLAY_PAIRS[p][2], whole: s.slice(i, end) };
        }
      }
    }
    if (s[i] === '$') {
      // Inline: at least one character and no bare dollar inside; an escaped one counts as a character.
      var j = search.bareDollar(i + 1);
      if (j > i + 1) return { end: j + 1, inner: s.slice(i + 1, j), display: false, whole: s.slice(i, j + 1) };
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
    var search = closerSearch(s);
    var out = '';
    var plainFrom = 0;
    var i = 0;
    while (i < s.length) {
      var ch = s[i];
      // An escaped backslash or dollar is text: it opens no formula.
      if (ch === '\\' && (s[i + 1] === '\\' || s[i + 1] === '$')) {
        i += 2;
        continue;
      }
      var f = ch === '\\' || ch === '$' ? formulaAt(s, i, search) : null;
      if (f) {
        out += textHtml(s.slice(plainFrom, i), opts.lineBreaks) + formulaHtml(f.inner, f.whole, f.display, opts.mathAttrs);
        i = plainFrom = f.end;
        continue;
      }
      i++;
    }
    return out + textHtml(s.slice(plainFrom), opts.lineBreaks);
  }

  function renderRichText(text) {
    return richHtml(text, null);
  }

  // A text that cannot be drawn, whatever the reason, is shown as it came, as text: one block must
  // never keep the rest of a report from painting.
  function showPlain(el, text) {
    el.textContent = text === undefined || text === null ? '' : String(text);
    el.classList.add('math-plain');
  }

  function setRichText(el, text) {
    if (!el) return;
    el.classList.add('math-rich');
    try {
      el.innerHTML = renderRichText(text);
      el.classList.remove('math-plain');
    } catch (e) {
      showPlain(el, text);
    }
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
    var c = ch === undefined ? 0 : ch.charCodeAt(0) | 32;
    return c >= 97 && c <= 122;
  }

  // Every `{` of the text paired with the index after the `}` that balances it, or -1 when none does
  // (backslashes are not special here), found in one pass with a stack.
  function bracePairs(s) {
    var closeOf = new Int32Array(s.length).fill(-1);
    var open = [];
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c === 123) open.push(i);
      else if (c === 125 && open.length > 0) closeOf[open.pop()] = i + 1;
    }
    return closeOf;
  }

  // A brace argument after optional blanks (or any whitespace): {arg, from, end} with `from` the
  // argument's first index and `end` the index after its closing brace, or null.
  function braceArg(s, closeOf, from, anyWhitespace) {
    var i = from;
    var blank = anyWhitespace ? /\s/ : /[ \t]/;
    while (i < s.length && blank.test(s[i])) i++;
    if (s[i] !== '{') return null;
    var end = closeOf[i];
    return end < 0 ? null : { arg: s.slice(i + 1, end - 1), from: i + 1, end: end };
  }

  var LIST_MARKS = [['\\begin{itemize}', 'open', 'ul'], ['\\end{itemize}', 'close', 'ul'],
    ['\\begin{enumerate}', 'open', 'ol'], ['\\end{enumerate}', 'close', 'ol']];
  var NESTED = { bold: true, italic: true, underline: true, strike: true };

  // The body as one flat list of tokens. The inside of bold, italic, underline, strike-through and
  // size groups is read in place between an "enter" and an "exit" token, so each character is read
  // once however deep the groups nest; headings and code keep their argument as text.
  function tokenize(s) {
    var closeOf = bracePairs(s);
    var tokens = [];
    var ends = []; // the closing brace of every open group, innermost last
    var textFrom = 0;
    var flush = function (to) {
      if (to > textFrom) tokens.push({ kind: 'text', text: s.slice(textFrom, to) });
    };
    var i = 0;
    outer: while (i < s.length) {
      if (ends.length > 0 && i === ends[ends.length - 1]) {
        flush(i);
        tokens.push({ kind: 'exit' });
        ends.pop();
        textFrom = ++i;
        continue;
      }
      var ch = s[i];
      // Every command this view knows is a backslash and a letter.
      if (ch === '\\' && isLetter(s[i + 1])) {
        for (var l = 0; l < LIST_MARKS.length; l++) {
          if (s.startsWith(LIST_MARKS[l][0], i)) {
            flush(i);
            tokens.push({ kind: LIST_MARKS[l][1], tag: LIST_MARKS[l][2] });
            textFrom = i += LIST_MARKS[l][0].length;
            continue outer;
          }
        }
        if (s.startsWith('\\item', i) && !isLetter(s[i + 5])) {
          flush(i);
          tokens.push({ kind: 'item' });
          textFrom = i += 5;
          continue;
        }
        for (var c = 0; c < COMMANDS.length; c++) {
          var name = COMMANDS[c][0];
          if (!s.startsWith(name, i)) continue;
          var arg = braceArg(s, closeOf, i + name.length, false);
          if (!arg) continue;
          var kind = COMMANDS[c][1];
          flush(i);
          if (NESTED[kind]) {
            tokens.push({ kind: 'enter', tag: INLINE_TAGS[kind] });
            ends.push(arg.end - 1);
            textFrom = i = arg.from;
          } else {
            tokens.push({ kind: kind, arg: arg.arg });
            textFrom = i = arg.end;
          }
          continue outer;
        }
        for (var d = 0; d < DROPPED.length; d++) {
          var dropped = DROPPED[d];
          if (!s.startsWith(dropped, i) || isLetter(s[i + dropped.length])) continue;
          flush(i);
          var darg = braceArg(s, closeOf, i + dropped.length, true);
          textFrom = i = darg ? darg.end : i + dropped.length;
          continue outer;
        }
      } else if (ch === '{' && s[i + 1] === '\\' && closeOf[i] >= 0) {
        for (var z = 0; z < SIZES.length; z++) {
          var size = SIZES[z];
          var after = i + 2 + size.length;
          if (!s.startsWith(size, i + 2) || isLetter(s[after])) continue;
          flush(i);
          tokens.push({ kind: 'enter', tag: 'span', size: size });
          ends.push(closeOf[i] - 1);
          textFrom = i = /\s/.test(s[after]) ? after + 1 : after;
          continue outer;
        }
      }
      i++;
    }
    flush(s.length);
    return tokens;
  }

  var NOTES_MATH = ' spellcheck="false"';

  function notesRich(text) {
    return richHtml(text, { lineBreaks: true, mathAttrs: NOTES_MATH });
  }

  // Writes the tokens as HTML. At the top the writer breaks paragraphs and builds lists; inside an
  // inline group (bold, italic, size, …) paragraph breaks become line breaks and lists are not built.
  function writeTokens(tokens) {
    var out = '';
    var lists = [];
    var groups = []; // closing tags of the open inline groups
    var inItem = function () { return lists.length > 0 && lists[lists.length - 1].item; };
    var closeItem = function () {
      if (inItem()) {
        out += '</li>';
        lists[lists.length - 1].item = false;
      }
    };
    var closePara = function () { if (lists.length === 0) out += '</p>'; };
    var openPara = function () { if (lists.length === 0) out += '<p>'; };
    var paragraphBreak = function (inline) {
      if (inline) out += '<br>';
      else if (lists.length === 0) out += '</p><p>';
      // Inside a list a break opens no paragraph: within an item the two parts go on a new line.
      else if (inItem()) out += '<br>';
    };
    tokens.forEach(function (tok) {
      var inline = groups.length > 0;
      switch (tok.kind) {
        case 'text': {
          var t = tok.text.replace(/\r/g, '');
          var chunks = t.split(/\n[ \t]*(?:\n[ \t]*)+/);
          if (chunks.length === 1 && /^\s+$/.test(t)) {
            out += ' ';
            return;
          }
          chunks.forEach(function (chunk, k) {
            if (k > 0) paragraphBreak(inline);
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
        case 'enter':
          out += tok.size ? '<span class="cs-size-' + tok.size + '">' : '<' + tok.tag + '>';
          groups.push('</' + tok.tag + '>');
          return;
        case 'exit':
          out += groups.pop();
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
    var html = '<p>' + writeTokens(tokenize(body)) + '</p>';
    return html.replace(/<p>\s*<\/p>/g, '');
  }

  function renderConspect(el, latex) {
    if (!el) return;
    el.classList.add('conspect-view', 'math-rich');
    try {
      el.innerHTML = conspectToHtml(latex);
      el.querySelectorAll('.conspect-math').forEach(function (m) {
        m.setAttribute('contenteditable', 'false');
        m.setAttribute('spellcheck', 'false');
      });
      el.classList.remove('math-plain');
    } catch (e) {
      showPlain(el, extractDocumentBody(latex));
    }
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
