/* The lesson-notes checker: before an edit of the notes is sent, it tells whether the text is still a
   notes document the server can compile, and if not why and on which line. The server runs the same
   checks; this copy spares the tutor a round trip and points at the place. Every pass is linear in the
   text, so a long or malformed edit cannot freeze the page at save. Pure: no elements, no native calls.

   An edit is refused only for what the edit brought in: notes the server wrote with a fault of their
   own (a stray brace in a paragraph the editor keeps frozen) must not block every edit, since the
   tutor can neither reach nor mend it. */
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
    while (j < text.length && j - start < 64) {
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
    return faultsIn(input, false)[0] || null;
  }

  // The faults of a text as [{code, at}], in the order the pass meets them: the first is the one
  // `scan` gives. With `all` the pass goes on after each fault (dropping the item or token at fault),
  // so that two versions of the notes can be compared fault by fault in one pass each.
  function faultsIn(input, all) {
    var text = asText(input);
    var n = text.length;
    var stack = [];
    var found = [];
    var i = 0;
    function top() { return stack.length ? stack[stack.length - 1] : null; }
    // Notes a fault; true when the pass stops here.
    function fault(code, at) {
      found.push({ code: code, at: at });
      return !all;
    }
    // Closes the top item when it is of the wanted kind. Otherwise names the fault: a closer with
    // nothing open is skipped, an open item of another kind is dropped and the closer tried again.
    // Gives 'stop', 'again' or 'next'.
    function close(kind, at, emptyCode) {
      var item = top();
      if (!item) return fault(emptyCode, at) ? 'stop' : 'next';
      if (item.kind !== kind) {
        stack.pop();
        return fault(codeOf(item), item.at) ? 'stop' : 'again';
      }
      stack.pop();
      return 'next';
    }
    while (i < n) {
      var c = text[i];
      if (c === '`' && text.startsWith('```', i) && (i === 0 || text[i - 1] === '\n')) {
        var fence = text.indexOf('\n```', i + 3);
        if (fence < 0) {
          if (fault('markdown', i)) return found;
          i += 3;
          continue;
        }
        i = fence + 4;
        continue;
      }
      if (c === '%') {
        var eol = text.indexOf('\n', i);
        i = eol < 0 ? n : eol + 1;
        continue;
      }
      if (c === '\\') {
        if (i + 1 >= n) {
          fault('braces', i);
          return found;
        }
        var d = text[i + 1];
        if (d === '[' || d === '(') {
          stack.push({ kind: '\\' + d, at: i });
          i += 2;
          continue;
        }
        if (d === ']' || d === ')') {
          var closed = close(d === ']' ? '\\[' : '\\(', i, 'math');
          if (closed === 'stop') return found;
          if (closed === 'next') i += 2;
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
          if (!env) {
            if (fault('environment', i)) return found;
            i = j;
            continue;
          }
          if (name === 'begin') {
            if (VERBATIM.indexOf(env.name) >= 0) {
              var closing = '\\end{' + env.name + '}';
              var k = text.indexOf(closing, env.end);
              if (k < 0) {
                if (fault('environment', i)) return found;
                i = env.end;
                continue;
              }
              i = k + closing.length;
              continue;
            }
            stack.push({ kind: 'env', name: env.name, at: i });
          } else {
            var open = top();
            if (open && open.kind !== 'env') {
              stack.pop();
              if (fault(codeOf(open), open.at)) return found;
              continue;
            }
            if (!open || open.name !== env.name) {
              if (fault('environment', i)) return found;
            } else {
              stack.pop();
            }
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
        if (extra === 'stop') return found;
        if (extra === 'next') i++;
        continue;
      }
      if (c === '$') {
        var kind = text[i + 1] === '$' ? '$$' : '$';
        var last = top();
        if (last && (last.kind === '$' || last.kind === '$$')) {
          stack.pop();
          if (last.kind !== kind && fault('math', i)) return found;
        } else {
          stack.push({ kind: kind, at: i });
        }
        i += kind.length;
        continue;
      }
      i++;
    }
    // What is left open, the innermost first.
    while (stack.length > 0) {
      var left = stack.pop();
      if (fault(codeOf(left), left.at)) return found;
    }
    return found;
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

  // The span the edit replaced: the texts share `head` characters at the start and `tail` at the end.
  function changedSpan(before, after) {
    var max = Math.min(before.length, after.length);
    var head = 0;
    while (head < max && before.charCodeAt(head) === after.charCodeAt(head)) head++;
    var tail = 0;
    while (tail < max - head && before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail++;
    return { head: head, tail: tail };
  }

  // The paragraphs of a text (the runs between blank lines) as {text, from}.
  function paragraphsOf(text) {
    var list = [];
    var gap = /\n(?:[ \t]*\n)+/g;
    var from = 0;
    for (var m = gap.exec(text); m; m = gap.exec(text)) {
      list.push({ text: text.slice(from, m.index), from: from });
      from = m.index + m[0].length;
    }
    list.push({ text: text.slice(from), from: from });
    return list;
  }

  // The paragraphs the edit kept word for word, matched in order with the stored ones: the editor
  // writes every block again, so an edit of one paragraph may also move the blank lines elsewhere.
  function keptParagraphs(before, after) {
    var old = paragraphsOf(before);
    var where = new Map();
    old.forEach(function (p, k) {
      var list = where.get(p.text);
      if (!list) where.set(p.text, list = []);
      list.push(k);
    });
    var next = new Map();
    var last = -1;
    var kept = [];
    paragraphsOf(after).forEach(function (p) {
      var list = where.get(p.text);
      if (!list || p.text === '') return;
      var i = next.get(p.text) || 0;
      while (i < list.length && list[i] <= last) i++;
      next.set(p.text, i + 1);
      if (i >= list.length) return;
      last = list[i];
      kept.push({ from: p.from, end: p.from + p.text.length, old: old[last].from });
    });
    return kept;
  }

  // The place in the stored notes of a position of the edit, or -1 where the edit changed the text:
  // the shared start and end map as they are, and so does every paragraph the edit kept.
  function placeMap(before, after) {
    var span = changedSpan(before, after);
    var kept = null;
    return function (at) {
      if (at < span.head) return at;
      if (at >= after.length - span.tail) return at - after.length + before.length;
      if (kept === null) kept = keptParagraphs(before, after);
      var lo = 0;
      var hi = kept.length - 1;
      while (lo <= hi) {
        var mid = (lo + hi) >> 1;
        if (at < kept[mid].from) hi = mid - 1;
        else if (at >= kept[mid].end) lo = mid + 1;
        else return kept[mid].old + at - kept[mid].from;
      }
      return -1;
    };
  }

  // The first fault of the edit that the stored notes did not have at the same place, or null.
  function newFault(text, before, storedAt) {
    if (scan(text) === null) return null;
    var faults = faultsIn(text, true);
    var old = null;
    for (var k = 0; k < faults.length; k++) {
      var at = storedAt(faults[k].at);
      if (at < 0) return faults[k];
      if (old === null) {
        old = new Set();
        faultsIn(before, true).forEach(function (f) { old.add(f.code + ':' + f.at); });
      }
      if (!old.has(faults[k].code + ':' + at)) return faults[k];
    }
    return null;
  }

  // The first forbidden primitive of the edit that the stored notes did not hold at the same place.
  function newForbiddenAt(text, before, storedAt) {
    var all = new RegExp(FORBIDDEN.source, 'g');
    var here = new RegExp(FORBIDDEN.source, 'y');
    for (var m = all.exec(text); m; m = all.exec(text)) {
      var at = storedAt(m.index);
      if (at < 0) return m.index;
      here.lastIndex = at;
      var was = here.exec(before);
      if (!was || was[0] !== m[0]) return m.index;
    }
    return -1;
  }

  // Plain words of some source: commands, braces and formula signs left out, blanks collapsed.
  function plainWords(source) {
    return source.replace(/\\(?:begin|end)\s*\{[^{}\n]*\}/g, ' ').replace(/\\[A-Za-z]+\*?/g, ' ').replace(/\\([%&#_$])/g, '$1').replace(/\\./g, ' ')
      .replace(/[{}$]/g, ' ').replace(/\s+/g, ' ');
  }

  // Where a fault lies, in the words the tutor reads in the editor around position `at`: the source
  // of its paragraph near it without mark-up, about 30 characters before and 20 after, cut at words.
  function near(input, at) {
    var text = asText(input);
    var pos = Math.max(0, Math.min(Number(at) || 0, text.length));
    var from = Math.max(0, pos - 80);
    var to = Math.min(text.length, pos + 80);
    var before = text.slice(from, pos);
    var after = text.slice(pos, to);
    // Only the fault's own paragraph.
    var breaks = before.match(/\n[ \t]*\n(?![\s\S]*\n[ \t]*\n)/);
    if (breaks) before = before.slice(breaks.index + breaks[0].length);
    var end = after.search(/\n[ \t]*\n/);
    if (end >= 0) after = after.slice(0, end);
    var left = plainWords(before).replace(/^ /, '');
    var right = plainWords(after).replace(/ $/, '');
    if (left.length > 32) left = '…' + left.slice(-32).replace(/^\S*\s?/, '');
    if (right.length > 24) right = right.slice(0, 24).replace(/\s?\S*$/, '') + '…';
    var words = (left + right).replace(/\s+/g, ' ').replace(/^[\s…]+$/, '').trim();
    return words || text.slice(pos, pos + 20).trim() || text.slice(Math.max(0, pos - 20), pos).trim();
  }

  function formulaKey(tex, display) {
    return (display ? 'd' : 'i') + tex;
  }

  function placed(code, text, at) {
    return { code: code, line: lineAt(text, at), at: at };
  }

  // Null when the edit may be saved, else {code, line} with a 1-based line and, for a fault at a
  // place, `at`, its position in the edit.
  function check(edited, stored, opts) {
    var text = asText(edited);
    var before = asText(stored);
    if (text.trim() === '') return { code: 'empty', line: 1 };
    if (text.length > MAX_CHARS) return { code: 'too_long', line: 1 };
    // An edit that changed nothing brought nothing in.
    if (text === before) return null;
    var storedAt = placeMap(before, text);
    var banned = newForbiddenAt(text, before, storedAt);
    if (banned >= 0) return placed('forbidden', text, banned);
    // The document's shape is asked of the edit only when the stored notes had it.
    if (before.indexOf(BEGIN_DOC) >= 0 && documentKept(before) && !documentKept(text)) return { code: 'document', line: 1 };
    var fault = newFault(text, before, storedAt);
    if (fault) return placed(fault.code, text, fault.at);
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
          return placed('formula', text, at < 0 ? 0 : at);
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
    near: near,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_CONSPECT_CHECK = api;
})(typeof window !== 'undefined' ? window : this);
