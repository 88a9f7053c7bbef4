/* The lesson-notes checker: before an edit of the notes is sent, it tells whether the text is still a
   notes document the server can compile, and if not why and on which line. The server runs the same
   checks; this copy spares the tutor a round trip and points at the line. Every pass is linear in the
   text, so a long or malformed edit cannot freeze the page at save. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  // The longest notes text the server accepts, counted in UTF-16 code units as the server counts it.
  var MAX_CHARS = 400000;

  // The server's list of primitives that reach files, the shell or category codes; "^^" anywhere too.
  var FORBIDDEN = /\\(?:input|include|includeonly|InputIfFileExists|IfFileExists|import|subimport|verbatiminput|lstinputlisting|CatchFileDef|CatchFileEdef|openin|read|readline|openout|write18|immediate|pdffiledump|pdfximage|pdfobj|pdffilesize|pdffilemoddate|pdfmdfivesum|catcode|csname|scantokens|everyeof|makeatletter)(?![A-Za-z])|\^\^/;

  // Environments whose body is copied as it stands, so it is not checked.
  var VERBATIM = ['verbatim', 'verbatim*', 'lstlisting', 'minted', 'comment'];

  var BEGIN_DOC = '\\begin{document}';
  var END_DOC = '\\end{document}';

  function asText(value) {
    if (typeof value === 'string') return value;
    return value === undefined || value === null ? '' : String(value);
  }

  function isLetter(c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }

  function lineAt(text, at) {
    var line = 1;
    var end = Math.min(at, text.length);
    for (var i = text.indexOf('\n'); i >= 0 && i < end; i = text.indexOf('\n', i + 1)) line++;
    return line;
  }

  function countOf(text, part) {
    var n = 0;
    for (var i = text.indexOf(part); i >= 0; i = text.indexOf(part, i + part.length)) n++;
    return n;
  }

  function codeOf(item) {
    if (item.kind === 'brace') return 'braces';
    if (item.kind === 'env') return 'environment';
    return 'math';
  }

  // `\begin` or `\end` at `at` with `len` letters: blanks or tabs, then {name} with 1 to 64 characters
  // without braces or line feeds. Gives {name (trimmed), end} or null.
  function envName(text, at, len) {
    var i = at + len;
    while (text[i] === ' ' || text[i] === '\t') i++;
    if (text[i] !== '{') return null;
    var start = i + 1;
    var j = start;
    while (j < text.length && j - start <= 64) {
      var c = text[j];
      if (c === '}') break;
      if (c === '{' || c === '\n') return null;
      j++;
    }
    if (text[j] !== '}' || j === start) return null;
    return { name: text.slice(start, j).trim(), end: j + 1 };
  }

  // One pass with a stack of open braces, environments and formulas. Gives null, or {code, at}.
  function scan(input) {
    var text = asText(input);
    var n = text.length;
    var stack = [];
    var i = 0;
    function top() { return stack.length ? stack[stack.length - 1] : null; }
    // Closes the top item when it is of the wanted kind; otherwise names the fault.
    function close(kind, at, emptyCode) {
      var item = top();
      if (!item) return { code: emptyCode, at: at };
      if (item.kind !== kind) return { code: codeOf(item), at: item.at };
      stack.pop();
      return null;
    }
    while (i < n) {
      var c = text[i];
      if (c === '`' && text.startsWith('```', i) && (i === 0 || text[i - 1] === '\n')) {
        var fence = text.indexOf('\n```', i + 3);
        if (fence < 0) return { code: 'markdown', at: i };
        i = fence + 4;
        continue;
      }
      if (c === '%') {
        var eol = text.indexOf('\n', i);
        i = eol < 0 ? n : eol + 1;
        continue;
      }
      if (c === '\\') {
        if (i + 1 >= n) return { code: 'braces', at: i };
        var d = text[i + 1];
        if (d === '[' || d === '(') {
          stack.push({ kind: '\\' + d, at: i });
          i += 2;
          continue;
        }
        if (d === ']' || d === ')') {
          var fault = close(d === ']' ? '\\[' : '\\(', i, 'math');
          if (fault) return fault;
          i += 2;
          continue;
        }
        if (!isLetter(d)) {
          i += 2;
          continue;
        }
        var j = i + 1;
        while (j < n && isLetter(text[j])) j++;
        var name = text.slice(i + 1, j);
        if (name === 'begin' || name === 'end') {
          var env = envName(text, i, 1 + name.length);
          if (!env) return { code: 'environment', at: i };
          if (name === 'begin') {
            if (VERBATIM.indexOf(env.name) >= 0) {
              var closing = '\\end{' + env.name + '}';
              var k = text.indexOf(closing, env.end);
              if (k < 0) return { code: 'environment', at: i };
              i = k + closing.length;
              continue;
            }
            stack.push({ kind: 'env', name: env.name, at: i });
          } else {
            var open = top();
            if (open && open.kind !== 'env') return { code: codeOf(open), at: open.at };
            if (!open || open.name !== env.name) return { code: 'environment', at: i };
            stack.pop();
          }
          i = env.end;
          continue;
        }
        i = j;
        continue;
      }
      if (c === '{') {
        stack.push({ kind: 'brace', at: i });
        i++;
        continue;
      }
      if (c === '}') {
        var extra = close('brace', i, 'braces');
        if (extra) return extra;
        i++;
        continue;
      }
      if (c === '$') {
        var kind = text[i + 1] === '$' ? '$$' : '$';
        var last = top();
        if (last && (last.kind === '$' || last.kind === '$$')) {
          if (last.kind !== kind) return { code: 'math', at: i };
          stack.pop();
        } else {
          stack.push({ kind: kind, at: i });
        }
        i += kind.length;
        continue;
      }
      i++;
    }
    var left = top();
    return left ? { code: codeOf(left), at: left.at } : null;
  }

  // Every $$…$$, \[…\], \(…\) and $…$ from left to right, the shortest match each time. The search for
  // each closing text only moves forward, so a text full of unclosed openers stays linear.
  function formulas(input) {
    var text = asText(input);
    var found = [];
    var memo = {};
    function next(part, from) {
      var seen = memo[part];
      if (seen && seen.from <= from && (seen.at < 0 || seen.at >= from)) return seen.at;
      var at = text.indexOf(part, from);
      memo[part] = { from: from, at: at };
      return at;
    }
    var i = 0;
    var n = text.length;
    while (i < n) {
      var c = text[i];
      if (c === '$' && text[i + 1] === '$') {
        var dd = next('$$', i + 2);
        if (dd >= 0) {
          found.push({ tex: text.slice(i + 2, dd), display: true });
          i = dd + 2;
          continue;
        }
      }
      if (c === '\\' && (text[i + 1] === '[' || text[i + 1] === '(')) {
        var closer = text[i + 1] === '[' ? '\\]' : '\\)';
        var k = next(closer, i + 2);
        if (k >= 0) {
          found.push({ tex: text.slice(i + 2, k), display: closer === '\\]' });
          i = k + 2;
          continue;
        }
      }
      if (c === '$' && (i === 0 || text[i - 1] !== '\\')) {
        var d = next('$', i + 1);
        if (d >= 0 && text[d - 1] !== '\\') {
          found.push({ tex: text.slice(i + 1, d), display: false });
          i = d + 1;
          continue;
        }
      }
      i++;
    }
    return found;
  }

  function documentKept(text) {
    var dc = text.indexOf('\\documentclass');
    var bd = text.indexOf(BEGIN_DOC);
    var ed = text.indexOf(END_DOC);
    if (dc < 0 || bd < 0 || ed < 0 || !(dc < bd && bd < ed)) return false;
    return countOf(text, BEGIN_DOC) === 1 && countOf(text, END_DOC) === 1;
  }

  // Position of the first forbidden primitive, or -1.
  function forbiddenAt(input) {
    var m = FORBIDDEN.exec(asText(input));
    return m ? m.index : -1;
  }

  function formulaKey(tex, display) {
    return (display ? 'd' : 'i') + tex;
  }

  // Null when the edit may be saved, else {code, line} with a 1-based line.
  function check(edited, stored, opts) {
    var text = asText(edited);
    var before = asText(stored);
    if (text.trim() === '') return { code: 'empty', line: 1 };
    if (text.length > MAX_CHARS) return { code: 'too_long', line: 1 };
    var banned = forbiddenAt(text);
    if (banned >= 0) return { code: 'forbidden', line: lineAt(text, banned) };
    if (before.indexOf(BEGIN_DOC) >= 0 && !documentKept(text)) return { code: 'document', line: 1 };
    var fault = scan(text);
    if (fault) return { code: fault.code, line: lineAt(text, fault.at) };
    var parseMath = opts && typeof opts.parseMath === 'function' ? opts.parseMath : null;
    if (parseMath) {
      // Formulas that were in the notes before never block an edit, even those the parser refuses.
      var known = new Set();
      formulas(before).forEach(function (f) { known.add(formulaKey(f.tex.trim(), f.display)); });
      var list = formulas(text);
      for (var i = 0; i < list.length; i++) {
        var tex = list[i].tex.trim();
        var key = formulaKey(tex, list[i].display);
        if (known.has(key)) continue;
        known.add(key);
        try {
          parseMath(tex, list[i].display);
        } catch (e) {
          var at = text.indexOf(tex);
          return { code: 'formula', line: at < 0 ? 1 : lineAt(text, at) };
        }
      }
    }
    return null;
  }

  var api = Object.freeze({
    MAX_CHARS: MAX_CHARS,
    check: check,
    scan: scan,
    formulas: formulas,
    forbiddenAt: forbiddenAt,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_CONSPECT_CHECK = api;
})(typeof window !== 'undefined' ? window : this);
