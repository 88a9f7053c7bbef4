/* The lesson notes as the visual editor sees them. The notes are a LaTeX document that the server
   compiles; this module splits its body into blocks, reads headings, lists and paragraphs into a small
   node tree, writes nodes back from a fixed, safe command set, and reads the editor's mark-up back
   into LaTeX. A block is editable only when writing it back gives its own source again; every other
   block is frozen and given back byte for byte. Nothing here throws on bad input (a block that cannot
   be read is frozen, mark-up that cannot be read is cut short), and every pass is linear in the
   text apart from a fixed nesting limit, so a save never freezes the page.
   Pure: no page elements and no native calls; KaTeX is used when the page has loaded it. */
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Tables

  var SIZES = Object.freeze(['small', 'normalsize', 'large', 'Large', 'LARGE']);
  var SIZE_OF_FONT = Object.freeze({ 1: 'small', 2: 'small', 3: 'normalsize', 4: 'large', 5: 'Large', 6: 'LARGE', 7: 'LARGE' });
  var FONT_OF_SIZE = Object.freeze({ small: 2, normalsize: 3, large: 4, Large: 5, LARGE: 6 });

  var MATH_ENVS = Object.freeze(['equation', 'equation*', 'align', 'align*', 'gather', 'gather*', 'multline',
    'multline*', 'eqnarray', 'eqnarray*', 'displaymath', 'flalign', 'flalign*', 'alignat', 'alignat*']);
  var LIST_ENVS = Object.freeze({ itemize: 'ul', enumerate: 'ol' });
  var HEADINGS = Object.freeze({
    section: 'h3', 'section*': 'h3', subsection: 'h4', 'subsection*': 'h4',
    subsubsection: 'h5', 'subsubsection*': 'h5',
  });
  var VERTICAL_COMMANDS = Object.freeze(['par', 'medskip', 'bigskip', 'smallskip', 'newline', 'linebreak',
    'newpage', 'clearpage', 'pagebreak', 'noindent', 'indent', 'maketitle', 'centering', 'raggedright',
    'raggedleft', 'vfill', 'item', 'hline', 'tableofcontents', 'nopagebreak']);
  var PLAIN_COMMANDS = Object.freeze(['hfill', 'quad', 'qquad', 'ldots', 'dots', 'today', 'LaTeX', 'TeX',
    'textendash', 'textemdash', 'guillemotleft', 'guillemotright', 'S', 'P', 'copyright', 'dag', 'ddag',
    'textnumero', 'slash', 'relax', 'null', 'enspace', 'thinspace', 'negthinspace', 'bfseries', 'itshape',
    'mdseries', 'upshape', 'normalfont', 'rmfamily', 'sffamily', 'ttfamily', 'scshape']);
  var VERTICAL_ARG_COMMANDS = Object.freeze(['vspace', 'vspace*', 'addvspace', 'label', 'title', 'author', 'date']);
  var TEXT_LIKE_COMMANDS = Object.freeze(['textsuperscript', 'textsubscript', 'textsc', 'mbox', 'textrm',
    'textsf', 'textup', 'textmd', 'textnormal', 'enquote', 'textsl', 'hbox', 'fbox', 'framebox', 'makebox', 'text']);
  var WRAPPING_COMMANDS = Object.freeze({ textbf: 'b', textit: 'i', emph: 'i', underline: 'u', uline: 'u', sout: 's', texttt: 'code' });
  var LITERAL_COMMANDS = Object.freeze({ textbackslash: '\\', textasciitilde: '~', textasciicircum: '^' });

  // What the atom of a command without argument shows; every other such atom shows nothing.
  var ATOM_SHOW = Object.freeze({
    ldots: '\u2026', dots: '\u2026', textendash: '\u2013', textemdash: '\u2014', guillemotleft: '\u00AB',
    guillemotright: '\u00BB', textnumero: '\u2116', S: '\u00A7', quad: '\u2003', qquad: '\u2003\u2003',
    hfill: ' ', enspace: ' ', thinspace: ' ', today: '', LaTeX: 'LaTeX', TeX: 'TeX', copyright: '\u00A9',
  });

  // Characters of typed text written as formulas: each value goes between dollars, except the minus
  // sign, written as a plain hyphen-minus.
  var TYPED_MATH = Object.freeze({
    '\u2192': '\\to', '\u2190': '\\leftarrow', '\u2194': '\\leftrightarrow', '\u21D2': '\\Rightarrow',
    '\u21D0': '\\Leftarrow', '\u21D4': '\\Leftrightarrow', '\u2191': '\\uparrow', '\u2193': '\\downarrow',
    '\u2264': '\\le', '\u2265': '\\ge', '\u2260': '\\ne', '\u2248': '\\approx', '\u2261': '\\equiv',
    '\u00B1': '\\pm', '\u2213': '\\mp', '\u00D7': '\\times', '\u00F7': '\\div',
    '\u00B7': '\\cdot', '\u2219': '\\cdot',
    '\u221E': '\\infty', '\u221A': '\\surd', '\u00B0': '^\\circ',
    '\u2208': '\\in', '\u2209': '\\notin', '\u2205': '\\emptyset', '\u2211': '\\sum', '\u220F': '\\prod',
    '\u222B': '\\int', '\u2202': '\\partial',
    '\u2206': '\\Delta', '\u2220': '\\angle', '\u22A5': '\\perp', '\u2225': '\\parallel', '\u2229': '\\cap',
    '\u222A': '\\cup', '\u2282': '\\subset', '\u2286': '\\subseteq',
    '\u2200': '\\forall', '\u2203': '\\exists', '\u00AC': '\\neg', '\u2227': '\\wedge', '\u2228': '\\vee',
    '\u2032': "'", '\u2033': "''",
    '\u00B2': '^2', '\u00B3': '^3', '\u00B9': '^1', '\u2070': '^0',
    '\u00BD': '\\tfrac12', '\u00BC': '\\tfrac14', '\u00BE': '\\tfrac34',
    '\u223C': '\\sim', '\u2245': '\\cong', '\u221D': '\\propto', '\u2207': '\\nabla',
    '\u211D': '\\mathbb{R}', '\u2115': '\\mathbb{N}', '\u2124': '\\mathbb{Z}', '\u211A': '\\mathbb{Q}',
    '\u2102': '\\mathbb{C}',
    '\u03B1': '\\alpha', '\u03B2': '\\beta', '\u03B3': '\\gamma', '\u03B4': '\\delta', '\u03B5': '\\epsilon',
    '\u03B6': '\\zeta', '\u03B7': '\\eta', '\u03B8': '\\theta', '\u03B9': '\\iota', '\u03BA': '\\kappa',
    '\u03BB': '\\lambda', '\u03BC': '\\mu', '\u03BD': '\\nu', '\u03BE': '\\xi', '\u03BF': 'o', '\u03C0': '\\pi',
    '\u03C1': '\\rho', '\u03C2': '\\varsigma', '\u03C3': '\\sigma', '\u03C4': '\\tau', '\u03C5': '\\upsilon',
    '\u03C6': '\\phi', '\u03C7': '\\chi', '\u03C8': '\\psi', '\u03C9': '\\omega',
    '\u0393': '\\Gamma', '\u0394': '\\Delta', '\u0398': '\\Theta', '\u039B': '\\Lambda', '\u039E': '\\Xi',
    '\u03A0': '\\Pi', '\u03A3': '\\Sigma', '\u03A6': '\\Phi', '\u03A8': '\\Psi', '\u03A9': '\\Omega',
    '\u2212': '-',
  });
  // Greek capitals that look like Latin ones; tried before the formula table.
  var GREEK_AS_LATIN = Object.freeze({
    '\u0391': 'A', '\u0392': 'B', '\u0395': 'E', '\u0396': 'Z', '\u0397': 'H', '\u0399': 'I', '\u039A': 'K',
    '\u039C': 'M', '\u039D': 'N', '\u039F': 'O', '\u03A1': 'P', '\u03A4': 'T', '\u03A5': 'Y', '\u03A7': 'X',
  });

  // Characters dropped from typed text and formulas: invisible joiners and marks, pictographs and
  // regional indicators (emoji).
  var DROP = /[\u200B-\u200D\u2060\uFEFF\uFE0F\u00AD]|\p{Extended_Pictographic}|[\u{1F1E6}-\u{1F1FF}]/gu;
  var SPECIAL_SPACES = /[\u00A0\u1680\u2000-\u200A\u202F\u205F\u3000]/g;
  var FORMULA_SPACES = /[\u00A0\u2000-\u200A\u202F]/g;
  // Control characters other than line ends and tabs: TeX refuses them and they have no typed form.
  var CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g;

  // The strike-through definition added to notes that use \sout without defining it (the server's
  // TeX installation has no ulem package).
  var SOUT_DEF = '\\providecommand{\\sout}[1]{\\leavevmode\\setbox0=\\hbox{#1}\\rlap{\\rule[0.55ex]{\\wd0}{0.4pt}}\\box0}';

  // Commands that the formula editor and KaTeX accept but the server's pdflatex does not, in order.
  var TEX_REWRITE = Object.freeze([
    [['tg', 'ctg', 'arctg', 'arcctg', 'cosec', 'sh', 'ch', 'th', 'cth'], null],
    [['R', 'Reals', 'reals'], '\\mathbb{R}'],
    [['N', 'natnums'], '\\mathbb{N}'],
    [['Z'], '\\mathbb{Z}'],
    [['Q'], '\\mathbb{Q}'],
    [['C', 'Complex'], '\\mathbb{C}'],
    [['degree'], '^{\\circ}'],
    [['infin'], '\\infty'],
    [['isin'], '\\in'],
    [['plusmn'], '\\pm'],
    [['empty'], '\\emptyset'],
    [['rarr', 'rightarr'], '\\rightarrow'],
    [['larr', 'leftarr'], '\\leftarrow'],
    [['Rarr'], '\\Rightarrow'],
    [['Larr'], '\\Leftarrow'],
    [['lrarr', 'harr'], '\\leftrightarrow'],
    [['Lrarr', 'Harr'], '\\Leftrightarrow'],
    [['exist'], '\\exists'],
    [['sub'], '\\subset'],
    [['sube'], '\\subseteq'],
    [['supe'], '\\supseteq'],
    [['sdot'], '\\cdot'],
    [['bull'], '\\bullet'],
    [['Alpha'], 'A'], [['Beta'], 'B'], [['Epsilon'], 'E'], [['Zeta'], 'Z'], [['Eta'], 'H'], [['Iota'], 'I'],
    [['Kappa'], 'K'], [['Mu'], 'M'], [['Nu'], 'N'], [['Omicron'], 'O'], [['Rho'], 'P'], [['Tau'], 'T'],
    [['Chi'], 'X'],
    [['omicron'], 'o'],
  ]);

  // Formula commands refused because they cannot go into the PDF (every name beginning "html" too).
  var TEX_REFUSED = Object.freeze(['color', 'textcolor', 'colorbox', 'fcolorbox', 'cancel', 'bcancel', 'xcancel',
    'cancelto', 'sout', 'href', 'url', 'html', 'includegraphics', 'bm', 'mathscr', 'ce', 'pu', 'bra', 'ket',
    'braket', 'Bra', 'Ket', 'Braket', 'set', 'Set', 'coloneqq', 'Coloneqq', 'eqqcolon', 'vcentcolon',
    'placeholder', 'class', 'cssId', 'style', 'enclose', 'mathtip', 'texttip', 'unicode', 'char', 'def', 'let',
    'gdef', 'edef', 'newcommand', 'renewcommand', 'providecommand', 'operatornamewithlimits', 'lparen',
    'rparen', 'llbracket', 'rrbracket', 'minuso', 'vdotswithin', 'tag']);
  var REFUSED_RE = new RegExp('\\\\(?:html[A-Za-z]*|' + TEX_REFUSED.filter(function (n) { return n !== 'html'; })
    .join('|') + ')(?![A-Za-z])');

  var VOID_TAGS = ['br', 'img', 'hr', 'input', 'meta', 'wbr', 'link', 'col', 'source'];
  var BLOCK_TAGS = ['p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'blockquote', 'section',
    'article', 'pre', 'li', 'table'];
  var DROPPED_TAGS = ['img', 'script', 'style', 'input', 'hr'];
  var NAMED_ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00A0', thinsp: '\u2009' };

  // Nesting limits: a source or mark-up nested deeper than this is not taken apart further (a source
  // block freezes, deeper mark-up elements are unwrapped), so no pass can run out of stack.
  var MAX_SOURCE_DEPTH = 64;
  var MAX_MARKUP_DEPTH = 96;
  var MAX_NODE_DEPTH = 512;

  function ParseError(message) {
    this.name = 'ParseError';
    this.message = message;
    this.stack = new Error(message).stack;
  }
  ParseError.prototype = Object.create(Error.prototype);
  ParseError.prototype.constructor = ParseError;

  // ---------------------------------------------------------------------------------------------
  // Small helpers

  function asText(value) {
    if (typeof value === 'string') return value;
    return value === undefined || value === null ? '' : String(value);
  }

  function escapeHtml(s) {
    return asText(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  function isLetter(c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }

  function isBlank(s) {
    return /^\s*$/.test(s);
  }

  function isSpace(c) {
    return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v' || /\s/.test(c);
  }

  function trimEndBlanks(line) {
    var end = line.length;
    while (end > 0 && (line[end - 1] === ' ' || line[end - 1] === '\t')) end--;
    return line.slice(0, end);
  }

  function own(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key);
  }

  // Unpaired surrogate halves become U+FFFD: they would make the saved text unreadable to a JSON reader.
  function wellFormed(s) {
    if (!/[\uD800-\uDFFF]/.test(s)) return s;
    var out = '';
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
        var d = s.charCodeAt(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) { out += s[i] + s[i + 1]; i++; continue; }
      }
      out += c >= 0xD800 && c <= 0xDFFF ? '\uFFFD' : s[i];
    }
    return out;
  }

  // ---------------------------------------------------------------------------------------------
  // Matching rules

  // From `from` with `open` groups already open (0 at an opening brace), the position after the brace
  // that closes them all, or -1. A backslash skips the character after it and a % skips to its line
  // end (none: no match). `atLine(lineStart, depth)`, when given, answers for the rest of the text
  // once the search reaches a line start.
  function scanBraces(s, from, open, atLine) {
    var depth = open;
    for (var i = from; i < s.length; i++) {
      if (atLine && i > from && s[i - 1] === '\n') return atLine(i, depth);
      var c = s[i];
      if (c === '\\') { i++; continue; }
      if (c === '%') {
        var eol = s.indexOf('\n', i);
        if (eol < 0) return -1;
        i = eol;
        continue;
      }
      if (c === '{') depth++;
      else if (c === '}' && --depth === 0) return i + 1;
    }
    return -1;
  }

  function matchBrace(s, from) {
    return scanBraces(s, from, 0, null);
  }

  // From an opening square bracket, the position after the first ] at brace depth 0, or -1.
  function matchBracket(s, from) {
    var depth = 0;
    for (var i = from + 1; i < s.length; i++) {
      var c = s[i];
      if (c === '\\') { i++; continue; }
      if (c === '\n' && s[i + 1] === '\n') return -1;
      if (c === '{') depth++;
      else if (c === '}') depth--;
      else if (c === ']' && depth === 0) return i + 1;
    }
    return -1;
  }

  // Square-bracket arguments of one text, searched left to right as matchBracket does. A search that
  // fails keeps what it saw (the depth at each [ and the last ] at each depth), so a later search that
  // starts inside it and cannot succeed is answered without scanning again: a run of unclosed
  // brackets stays linear.
  function BracketArgs(s) {
    this.s = s;
    this.failed = null;
  }
  BracketArgs.prototype.match = function (from) {
    var f = this.failed;
    if (f && from > f.from && from < f.stop && f.depthAt.has(from)) {
      var last = f.lastClose.get(f.depthAt.get(from));
      if (last === undefined || last <= from) return -1;
    }
    var s = this.s;
    var depth = 0;
    var depthAt = new Map();
    var lastClose = new Map();
    var i;
    for (i = from + 1; i < s.length; i++) {
      var c = s[i];
      if (c === '\\') { i++; continue; }
      if (c === '\n' && s[i + 1] === '\n') break;
      if (c === '{') depth++;
      else if (c === '}') depth--;
      else if (c === ']') {
        if (depth === 0) return i + 1;
        lastClose.set(depth, i);
      } else if (c === '[') depthAt.set(i, depth);
    }
    this.failed = { from: from, stop: i, depthAt: depthAt, lastClose: lastClose };
    return -1;
  };

  // The first position from `from` where `close` begins, a backslash skipping the character after it.
  function closingDelim(s, from, close) {
    var first = close[0];
    for (var i = from; i < s.length; i++) {
      var c = s[i];
      if (c === first && s.startsWith(close, i)) return i;
      if (c === '\\') i++;
    }
    return -1;
  }

  // `\begin`, optional whitespace, {name}: {name, end} or null. Only 80 characters are examined.
  function envBegin(s, at) {
    if (!s.startsWith('\\begin', at)) return null;
    var head = s.slice(at, at + 80);
    var m = /^\\begin\s*\{([^{}\r\n]{1,64})\}/.exec(head);
    if (!m) return null;
    var name = m[1].trim();
    if (name === '') return null;
    return { name: name, end: at + m[0].length };
  }

  // From just after `\begin{name}`, the position after the matching `\end{name}`, or -1.
  function matchEnv(s, from, name) {
    var open = '\\begin{' + name + '}';
    var close = '\\end{' + name + '}';
    var depth = 1;
    for (var i = from; i < s.length; i++) {
      var c = s[i];
      if (c === '\\') {
        if (s.startsWith(open, i)) { depth++; i += open.length - 1; continue; }
        if (s.startsWith(close, i)) {
          depth--;
          if (depth === 0) return i + close.length;
          i += close.length - 1;
          continue;
        }
        i++;
        continue;
      }
      if (c === '%') {
        var eol = s.indexOf('\n', i);
        if (eol < 0) return -1;
        i = eol;
      }
    }
    return -1;
  }

  // Brace groups of one text, found in time linear in the text over any number of searches. Every
  // search is in step with one pass from the start at each line start (a comment ends at its line end,
  // a backslash skips one character), so a search runs by itself to the end of its first line and
  // then looks up, in that pass's record, where the depth it has left is closed.
  function BraceGroups(s) {
    this.s = s;
    this.record = null;
  }
  BraceGroups.prototype.build = function () {
    var s = this.s;
    var closers = new Map();
    var lineDepth = new Map();
    var depth = 0;
    lineDepth.set(0, 0);
    for (var i = 0; i < s.length; i++) {
      var c = s[i];
      if (c === '\\') i++;
      else if (c === '%') {
        var eol = s.indexOf('\n', i);
        if (eol < 0) break;
        i = eol;
      } else if (c === '{') depth++;
      else if (c === '}') {
        depth--;
        if (!closers.has(depth)) closers.set(depth, []);
        closers.get(depth).push(i);
      }
      if (s[i] === '\n') lineDepth.set(i + 1, depth);
    }
    this.record = { closers: closers, lineDepth: lineDepth };
  };
  // From an opening brace, the position after its matching closing brace, or -1 (as matchBrace).
  BraceGroups.prototype.match = function (from) {
    return scanBraces(this.s, from, 0, this.closeFrom.bind(this));
  };
  BraceGroups.prototype.closeFrom = function (lineStart, open) {
    if (!this.record) this.build();
    var base = this.record.lineDepth.get(lineStart);
    if (base === undefined) return scanBraces(this.s, lineStart, open, null);
    var list = this.record.closers.get(base - open);
    if (!list) return -1;
    var lo = 0;
    var hi = list.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (list[mid] < lineStart) lo = mid + 1; else hi = mid;
    }
    return lo < list.length ? list[lo] + 1 : -1;
  };

  function lineEndAfter(s, at) {
    var eol = s.indexOf('\n', at);
    return eol < 0 ? s.length : eol;
  }

  // After a heading command that has no group directly behind it: blanks, an optional short title in
  // square brackets, blanks and the title's group; the position after the group, or -1.
  function headingTitleEnd(s, from, groups, brackets) {
    var i = from;
    while (s[i] === ' ' || s[i] === '\t') i++;
    if (s[i] === '[') {
      i = brackets.match(i);
      if (i < 0) return -1;
      while (s[i] === ' ' || s[i] === '\t') i++;
    }
    return s[i] === '{' ? groups.match(i) : -1;
  }

  function headingAt(s, at) {
    var m = /^\\(section|subsection|subsubsection)(\*?)(?![A-Za-z])/.exec(s.slice(at, at + 16));
    return m ? { cmd: m[1] + m[2], end: at + m[0].length } : null;
  }

  // ---------------------------------------------------------------------------------------------
  // Document and blocks

  function extractBody(latex) {
    var text = asText(latex);
    var m = /\\begin\{document\}([\s\S]*?)\\end\{document\}/.exec(text);
    return m ? m[1] : text;
  }

  function splitBlocks(bodyText) {
    var s = asText(bodyText);
    var n = s.length;
    var blocks = [];
    var groups = new BraceGroups(s);
    var brackets = new BracketArgs(s);
    var parStart = -1;
    var depth = 0;
    function endPar(at) {
      if (parStart >= 0) {
        var src = s.slice(parStart, at).trim();
        if (src !== '') blocks.push({ kind: 'par', src: src });
      }
      parStart = -1;
      depth = 0;
    }
    var i = 0;
    while (i < n) {
      var c = s[i];
      if (depth === 0) {
        if (c === '\n' && parStart >= 0) {
          var j = i + 1;
          while (s[j] === ' ' || s[j] === '\t') j++;
          if (s[j] === '\n') {
            endPar(i);
            i = j;
            continue;
          }
        }
        if (c === '\\') {
          var heading = headingAt(s, i);
          if (heading) {
            endPar(i);
            var group = s[heading.end] === '{' ? groups.match(heading.end) : -1;
            if (group >= 0) {
              blocks.push({ kind: 'heading', src: s.slice(i, group), cmd: heading.cmd, arg: s.slice(heading.end + 1, group - 1) });
              i = group;
            } else {
              var lineEnd = lineEndAfter(s, i);
              // A title whose group runs over lines keeps its lines: cut at the first line end it
              // would be split by a blank line at save.
              var title = headingTitleEnd(s, heading.end, groups, brackets);
              if (title > lineEnd) lineEnd = lineEndAfter(s, title - 1);
              blocks.push({ kind: 'env', src: s.slice(i, lineEnd).trim(), env: heading.cmd });
              i = lineEnd;
            }
            continue;
          }
          var env = envBegin(s, i);
          if (env && MATH_ENVS.indexOf(env.name) < 0) {
            endPar(i);
            var close = matchEnv(s, env.end, env.name);
            var stop = close < 0 ? n : close;
            var isList = close >= 0 && own(LIST_ENVS, env.name);
            blocks.push({ kind: isList ? 'list' : 'env', src: s.slice(i, stop), env: env.name });
            i = stop;
            continue;
          }
        }
      }
      if (parStart < 0) {
        if (isSpace(c)) { i++; continue; }
        parStart = i;
      }
      if (c === '\\') {
        var d = s[i + 1];
        if (d === '[' || d === '(') {
          var k = closingDelim(s, i + 2, d === '[' ? '\\]' : '\\)');
          i = k < 0 ? n : k + 2;
          continue;
        }
        var inner = envBegin(s, i);
        if (inner) {
          var m = matchEnv(s, inner.end, inner.name);
          i = m < 0 ? n : m;
          continue;
        }
        i += 2;
        continue;
      }
      if (c === '$') {
        var dollars = s[i + 1] === '$' ? '$$' : '$';
        var f = closingDelim(s, i + dollars.length, dollars);
        i = f < 0 ? n : f + dollars.length;
        continue;
      }
      if (c === '%') {
        // Up to its line end, not past it: a blank line after a comment still ends the paragraph.
        var nl = s.indexOf('\n', i);
        i = nl < 0 ? n : nl;
        continue;
      }
      if (c === '{') depth++;
      else if (c === '}' && depth > 0) depth--;
      i++;
    }
    endPar(n);
    return blocks;
  }

  // ---------------------------------------------------------------------------------------------
  // Source to nodes

  function pushText(nodes, v) {
    if (v === '') return;
    var last = nodes[nodes.length - 1];
    if (last && last.t === 'text') last.v += v;
    else nodes.push({ t: 'text', v: v });
  }

  function plainText(fragment) {
    return fragment
      .replace(/\\[A-Za-z]+\*?|\\([\s\S])|[{}]/g, function (m, ch) { return ch === undefined ? '' : ch; })
      .replace(/\s+/g, ' ');
  }

  function atom(src, show, extra) {
    var node = { t: 'atom', src: src, show: show, vertical: false, block: false, comment: false };
    if (extra) Object.keys(extra).forEach(function (k) { node[k] = extra[k]; });
    return node;
  }

  function parseInline(source, opts) {
    return parseAt(asText(source), !!(opts && opts.lists), 0);
  }

  function parseAt(s, lists, depth) {
    if (depth > MAX_SOURCE_DEPTH) throw new ParseError('nested too deeply');
    var brackets = null;
    var nodes = [];
    var n = s.length;
    var i = 0;
    while (i < n) {
      var c = s[i];
      if (c === '\\') {
        if (i + 1 >= n) throw new ParseError('trailing backslash');
        var d = s[i + 1];
        if ('%&#_${}'.indexOf(d) >= 0) {
          pushText(nodes, d);
          i += 2;
          continue;
        }
        if (d === '\\') {
          var j = i + 2;
          if (s[j] === '*' || s[j] === '[') {
            if (s[j] === '*') j++;
            if (s[j] === '[') {
              j = matchBracket(s, j);
              if (j < 0) throw new ParseError('unmatched bracket argument after a line break');
            }
            nodes.push(atom(s.slice(i, j), '', { vertical: true }));
            i = j;
          } else {
            nodes.push({ t: 'br' });
            i += 2;
          }
          continue;
        }
        if (d === '[' || d === '(') {
          var closer = d === '[' ? '\\]' : '\\)';
          var k = closingDelim(s, i + 2, closer);
          if (k < 0) throw new ParseError('unclosed formula');
          nodes.push({ t: 'math', tex: s.slice(i + 2, k).trim(), display: d === '[', delim: d === '[' ? 'bracket' : 'paren' });
          i = k + 2;
          continue;
        }
        if (!isLetter(d)) {
          var cp = s.codePointAt(i + 1);
          var two = s.slice(i, i + 1 + (cp > 0xFFFF ? 2 : 1));
          nodes.push(atom(two, d === ',' || d === ';' || d === ':' || isSpace(d) ? ' ' : ''));
          i += two.length;
          continue;
        }
        var e = i + 1;
        while (e < n && isLetter(s[e])) e++;
        var name = s.slice(i + 1, e);
        if (name === 'begin') {
          var env = envBegin(s, i);
          if (!env) throw new ParseError('unreadable environment begin');
          var close = matchEnv(s, env.end, env.name);
          if (close < 0) throw new ParseError('environment without end');
          if (MATH_ENVS.indexOf(env.name) >= 0) {
            var body = s.slice(env.end, close - ('\\end{' + env.name + '}').length);
            nodes.push({ t: 'math', tex: body.trim(), display: true, delim: 'env', env: env.name });
          } else if (lists && own(LIST_ENVS, env.name)) {
            nodes.push(parseList(s.slice(i, close), env.name, depth + 1));
          } else {
            nodes.push(atom(s.slice(i, close), '', { vertical: true, block: true }));
          }
          i = close;
          continue;
        }
        if (name === 'end') throw new ParseError('stray environment end');
        if (own(WRAPPING_COMMANDS, name) && s[e] === '{') {
          var g = matchBrace(s, e);
          if (g < 0) throw new ParseError('unmatched group');
          nodes.push({ t: WRAPPING_COMMANDS[name], cmd: name, kids: parseAt(s.slice(e + 1, g - 1), false, depth + 1) });
          i = g;
          continue;
        }
        if (own(LITERAL_COMMANDS, name) && s.startsWith('{}', e)) {
          pushText(nodes, LITERAL_COMMANDS[name]);
          i = e + 2;
          continue;
        }
        var vertical = VERTICAL_COMMANDS.indexOf(name) >= 0;
        if (vertical || PLAIN_COMMANDS.indexOf(name) >= 0) {
          var show = own(ATOM_SHOW, name) ? ATOM_SHOW[name] : '';
          nodes.push(atom(s.slice(i, e), show, { vertical: vertical }));
          i = e;
          continue;
        }
        var a = e;
        var starred = s[a] === '*';
        if (starred) a++;
        var lastBrace = null;
        while (s[a] === '[' || s[a] === '{') {
          if (s[a] === '[') {
            if (!brackets) brackets = new BracketArgs(s);
            var b = brackets.match(a);
            if (b < 0) break;
            a = b;
          } else {
            var end = matchBrace(s, a);
            if (end < 0) throw new ParseError('unmatched argument');
            lastBrace = s.slice(a + 1, end - 1);
            a = end;
          }
        }
        var shown = TEXT_LIKE_COMMANDS.indexOf(name) >= 0 && lastBrace !== null ? plainText(lastBrace) : '';
        nodes.push(atom(s.slice(i, a), shown, { vertical: VERTICAL_ARG_COMMANDS.indexOf(name + (starred ? '*' : '')) >= 0 }));
        i = a;
        continue;
      }
      if (c === '$') {
        var delim = s[i + 1] === '$' ? '$$' : '$';
        var f = closingDelim(s, i + delim.length, delim);
        if (f < 0) throw new ParseError('unclosed formula');
        nodes.push({ t: 'math', tex: s.slice(i + delim.length, f).trim(), display: delim === '$$', delim: delim === '$$' ? 'dollars' : 'dollar' });
        i = f + delim.length;
        continue;
      }
      if (c === '{') {
        var grp = matchBrace(s, i);
        if (grp < 0) throw new ParseError('unmatched group');
        var inside = s.slice(i + 1, grp - 1);
        var sized = /^\\(small|normalsize|large|Large|LARGE)(?![A-Za-z])\s?/.exec(inside);
        if (sized) {
          nodes.push({ t: 'size', size: sized[1], kids: parseAt(inside.slice(sized[0].length), false, depth + 1) });
        } else {
          nodes.push(atom(s.slice(i, grp), plainText(inside)));
        }
        i = grp;
        continue;
      }
      if (c === '}') throw new ParseError('stray closing brace');
      if (c === '%') {
        var nl = s.indexOf('\n', i);
        var stop = nl < 0 ? n : nl + 1;
        nodes.push(atom(s.slice(i, stop), '', { comment: true }));
        i = stop;
        continue;
      }
      if (c === '~') { pushText(nodes, ' '); i++; continue; }
      if (c === '&' || c === '#' || c === '^' || c === '_') {
        nodes.push(atom(c, c));
        i++;
        continue;
      }
      if (isSpace(c)) { pushText(nodes, ' '); i++; continue; }
      // A run of ordinary characters at once.
      var r = i + 1;
      while (r < n && '\\${}%~&#^_'.indexOf(s[r]) < 0 && !isSpace(s[r])) r++;
      pushText(nodes, s.slice(i, r));
      i = r;
    }
    return nodes;
  }

  // A list environment's whole source to a list node.
  function parseList(src, env, depth) {
    if (depth > MAX_SOURCE_DEPTH) throw new ParseError('nested too deeply');
    var open = '\\begin{' + env + '}';
    var close = '\\end{' + env + '}';
    if (!src.startsWith(open) || !src.endsWith(close) || src.length < open.length + close.length) {
      throw new ParseError('list does not begin and end with its environment');
    }
    var s = src.slice(open.length, src.length - close.length);
    var starts = [];
    var braces = 0;
    var i = 0;
    while (i < s.length) {
      var c = s[i];
      if (c === '%') {
        var nl = s.indexOf('\n', i);
        i = nl < 0 ? s.length : nl + 1;
        continue;
      }
      if (c === '\\') {
        var d = s[i + 1];
        if (d === '[' || d === '(') {
          var k = closingDelim(s, i + 2, d === '[' ? '\\]' : '\\)');
          if (k < 0) throw new ParseError('unclosed formula in a list');
          i = k + 2;
          continue;
        }
        var env2 = envBegin(s, i);
        if (env2) {
          var m = matchEnv(s, env2.end, env2.name);
          if (m < 0) throw new ParseError('unclosed environment in a list');
          i = m;
          continue;
        }
        if (braces === 0 && s.startsWith('\\item', i) && !isLetter(s[i + 5] || '')) starts.push(i);
        i += 2;
        continue;
      }
      if (c === '$') {
        var delim = s[i + 1] === '$' ? '$$' : '$';
        var f = closingDelim(s, i + delim.length, delim);
        if (f < 0) throw new ParseError('unclosed formula in a list');
        i = f + delim.length;
        continue;
      }
      if (c === '{') braces++;
      else if (c === '}') braces--;
      i++;
    }
    if (starts.length === 0) throw new ParseError('list without items');
    if (!isBlank(s.slice(0, starts[0]))) throw new ParseError('text before the first item');
    var items = [];
    for (var x = 0; x < starts.length; x++) {
      var text = s.slice(starts[x] + 5, x + 1 < starts.length ? starts[x + 1] : s.length);
      if (/^\s*\[/.test(text)) throw new ParseError('item label');
      items.push(parseAt(text, true, depth + 1));
    }
    return { t: 'list', env: env, items: items };
  }

  // ---------------------------------------------------------------------------------------------
  // Nodes to LaTeX

  var FORMATTING = { b: true, i: true, u: true, s: true, code: true, size: true };

  function isNode(node) {
    return node !== null && typeof node === 'object';
  }

  function isFormatting(node) {
    return isNode(node) && FORMATTING[node.t] === true;
  }

  function isBreaker(node) {
    if (!isNode(node)) return false;
    return node.t === 'br' || node.t === 'list' || (node.t === 'math' && !!node.display) || (node.t === 'atom' && !!node.vertical);
  }

  function isBlankText(node) {
    return isNode(node) && node.t === 'text' && isBlank(asText(node.v));
  }

  function nodeList(nodes) {
    return Array.isArray(nodes) ? nodes : [];
  }

  // Moves breakers out of formatting nodes at every depth; list items are lifted too.
  function lift(nodes, level) {
    var out = [];
    nodeList(nodes).forEach(function (node) {
      if (!isNode(node) || level > MAX_NODE_DEPTH) return;
      if (node.t === 'list') {
        out.push({ t: 'list', env: node.env, items: nodeList(node.items).map(function (item) { return lift(item, level + 1); }) });
        return;
      }
      if (!isFormatting(node)) { out.push(node); return; }
      var kids = lift(node.kids, level + 1);
      var run = [];
      var flush = function () {
        if (run.length) out.push(Object.assign({}, node, { kids: run }));
        run = [];
      };
      kids.forEach(function (kid) {
        if (isBreaker(kid)) { flush(); out.push(kid); } else run.push(kid);
      });
      flush();
    });
    return out;
  }

  // Drops line breaks with nothing but blank text before or after them, and those following a breaker.
  function tidyBreaks(nodes) {
    var kept = [];
    nodes.forEach(function (node) {
      if (node.t === 'br') {
        var prev = null;
        for (var k = kept.length - 1; k >= 0; k--) {
          if (!isBlankText(kept[k])) { prev = kept[k]; break; }
        }
        if (prev === null || isBreaker(prev)) return;
      }
      kept.push(node);
    });
    for (var k = kept.length - 1; k >= 0; k--) {
      if (isBlankText(kept[k])) continue;
      if (kept[k].t !== 'br') break;
      kept.splice(k, 1);
    }
    return kept;
  }

  // Collects written LaTeX in pieces and remembers its last two characters: looking at the end of a
  // string that grows by concatenation would flatten it each time and make writing quadratic.
  function Writer() {
    this.parts = [];
    this.tail = '';
  }
  Writer.prototype.add = function (piece) {
    if (piece === '') return;
    this.parts.push(piece);
    this.tail = piece.length >= 2 ? piece.slice(-2) : this.tail.slice(-1) + piece;
  };
  // Appends a piece, keeping an inline formula from touching a dollar before it: $a$$b$ reads as a
  // display delimiter, and so does \$$b$ to a reader that looks for $$ first (the checker does).
  Writer.prototype.join = function (piece) {
    if (piece !== '' && piece[0] === '$' && this.tail[this.tail.length - 1] === '$') this.add('{}');
    this.add(piece);
  };
  Writer.prototype.endsWithNewline = function () {
    return this.tail.length > 0 && this.tail[this.tail.length - 1] === '\n';
  };
  Writer.prototype.text = function () {
    return this.parts.join('');
  };

  function mathToLatex(node, heading, out) {
    var tex = asText(node.tex).trim();
    if (tex === '') return '';
    var env = typeof node.env === 'string' && MATH_ENVS.indexOf(node.env) >= 0 ? node.env : null;
    if (!node.display || heading) {
      if (env && heading) return '$\\begin{aligned}' + tex + '\\end{aligned}$';
      if (env) return '$' + tex + '$';
      if (node.delim === 'paren') return '\\(' + tex + '\\)';
      return '$' + tex + '$';
    }
    var piece;
    if (node.delim === 'env' && env) piece = '\n\\begin{' + env + '}\n' + tex + '\n\\end{' + env + '}\n';
    else if (node.delim === 'dollars') piece = '\n$$' + tex + '$$\n';
    else piece = '\n\\[\n' + tex + '\n\\]\n';
    if (out.endsWithNewline()) piece = piece.slice(1);
    return piece;
  }

  function wrapLatex(node, inner) {
    if (isBlank(inner)) return inner;
    switch (node.t) {
      case 'size':
        if (node.size === 'normalsize' || SIZES.indexOf(node.size) < 0) return inner;
        return '{\\' + node.size + ' ' + inner + '}';
      case 'b': return '\\textbf{' + inner + '}';
      case 'i': return (node.cmd === 'emph' ? '\\emph{' : '\\textit{') + inner + '}';
      case 'u': return (node.cmd === 'uline' ? '\\uline{' : '\\underline{') + inner + '}';
      case 's': return '\\sout{' + inner + '}';
      default: return '\\texttt{' + inner + '}';
    }
  }

  function nextTextStartsArgument(nodes, from) {
    for (var k = from; k < nodes.length; k++) {
      if (isBlankText(nodes[k])) continue;
      return nodes[k].t === 'text' && /^\s*[[*]/.test(asText(nodes[k].v));
    }
    return false;
  }

  // Writes nodes that are already lifted.
  function writeNodes(nodes, heading, depth, level) {
    var list = heading ? nodes : tidyBreaks(nodes);
    var out = new Writer();
    for (var k = 0; k < list.length; k++) {
      var node = list[k];
      switch (node.t) {
        case 'text':
          out.join(textToLatex(node.v));
          break;
        case 'br':
          if (heading) out.add(' ');
          else out.add(nextTextStartsArgument(list, k + 1) ? '\\\\{}\n' : '\\\\\n');
          break;
        case 'math':
          out.join(mathToLatex(node, heading, out));
          break;
        case 'atom':
          if (!(heading && node.vertical)) out.add(asText(node.src));
          break;
        case 'list':
          if (!heading) out.add(listToLatex(node, depth, level + 1));
          break;
        default:
          if (isFormatting(node) && level < MAX_NODE_DEPTH) {
            out.join(wrapLatex(node, writeNodes(nodeList(node.kids), heading, depth, level + 1)));
          }
      }
    }
    return out.text();
  }

  function listToLatex(list, depth, level) {
    var items = nodeList(list.items);
    var env = list.env === 'enumerate' ? 'enumerate' : 'itemize';
    if (depth >= 4) {
      return items.map(function (item) {
        var text = writeNodes(nodeList(item), false, depth, level).trim();
        return '\n\\item ' + (text[0] === '[' ? '{}' : '') + text;
      }).join('');
    }
    if (items.length === 0) return '';
    var lines = items.map(function (item) {
      var text = writeNodes(nodeList(item), false, depth + 1, level).trim();
      return '\\item ' + (text[0] === '[' ? '{}' : '') + text;
    });
    return '\n\\begin{' + env + '}\n' + lines.join('\n') + '\n\\end{' + env + '}\n';
  }

  function nodesToLatex(nodes, ctx) {
    var heading = !!(ctx && ctx.heading);
    var depth = ctx && typeof ctx.depth === 'number' && ctx.depth >= 0 ? ctx.depth : 0;
    return writeNodes(lift(nodes, 0), heading, depth, 0);
  }

  // Typed text in LaTeX's text mode: specials escaped, formula characters as formulas.
  function textToLatex(value) {
    var v = wellFormed(asText(value))
      .replace(DROP, function (ch) { return own(TYPED_MATH, ch) ? ch : ''; })
      .replace(CONTROLS, '')
      .replace(SPECIAL_SPACES, ' ')
      .replace(/[\r\n\t]+/g, ' ');
    var out = new Writer();
    for (var ch of v) {
      if (ch === '\\') out.add('\\textbackslash{}');
      else if ('{}$&#_%'.indexOf(ch) >= 0) out.add('\\' + ch);
      else if (ch === '~') out.add('\\textasciitilde{}');
      else if (ch === '^') out.add('\\textasciicircum{}');
      else if (own(GREEK_AS_LATIN, ch)) out.add(GREEK_AS_LATIN[ch]);
      else if (ch === '\u2212') out.add('-');
      else if (own(TYPED_MATH, ch)) out.join('$' + TYPED_MATH[ch] + '$');
      else out.add(ch);
    }
    return out.text();
  }

  // ---------------------------------------------------------------------------------------------
  // Nodes to editor mark-up

  function typeset(node) {
    var tex = asText(node.tex);
    var env = typeof node.env === 'string' && MATH_ENVS.indexOf(node.env) >= 0 ? node.env : null;
    var display = !!node.display;
    var katex = root && root.katex ? root.katex : (typeof globalThis !== 'undefined' ? globalThis.katex : null);
    if (katex && typeof katex.renderToString === 'function') {
      try {
        var source = env ? '\\begin{' + env + '}' + tex + '\\end{' + env + '}' : tex;
        return String(katex.renderToString(source, { displayMode: display, throwOnError: false, strict: 'ignore', trust: false }));
      } catch (e) {
        // Shown as its source below.
      }
    }
    return escapeHtml(display ? '\\[' + tex + '\\]' : '$' + tex + '$');
  }

  function nodesToHtml(nodes) {
    return htmlOf(nodeList(nodes), 0, false);
  }

  // `plain` leaves formulas untypeset: the mark-up the reader sees is the same, and much shorter.
  function htmlOf(nodes, level, plain) {
    var out = '';
    nodes.forEach(function (node) {
      if (!isNode(node) || level > MAX_NODE_DEPTH) return;
      switch (node.t) {
        case 'text': out += escapeHtml(node.v); break;
        case 'br': out += '<br>'; break;
        case 'math':
          out += '<span class="conspect-math" contenteditable="false" data-tex="' + escapeHtml(node.tex) +
            '" data-display="' + (node.display ? '1' : '0') + '"' +
            (node.delim ? ' data-delim="' + escapeHtml(node.delim) + '"' : '') +
            (node.env ? ' data-env="' + escapeHtml(node.env) + '"' : '') + '>' + (plain ? '' : typeset(node)) + '</span>';
          break;
        case 'atom': {
          var show = asText(node.show);
          out += '<span class="cs-atom' + (show.trim() === '' ? ' cs-atom-hidden' : '') + '" contenteditable="false" data-src="' +
            escapeHtml(node.src) + '">' + escapeHtml(show) + '</span>';
          break;
        }
        case 'list': out += listHtml(node, '', level, plain); break;
        case 'size':
          out += '<font size="' + (own(FONT_OF_SIZE, node.size) ? FONT_OF_SIZE[node.size] : 3) + '">' + htmlOf(nodeList(node.kids), level + 1, plain) + '</font>';
          break;
        case 'b': case 'i': case 'u': case 's': case 'code': {
          var special = (node.t === 'i' && node.cmd === 'emph') || (node.t === 'u' && node.cmd === 'uline');
          out += '<' + node.t + (special ? ' data-cmd="' + node.cmd + '"' : '') + '>' + htmlOf(nodeList(node.kids), level + 1, plain) + '</' + node.t + '>';
          break;
        }
        default:
      }
    });
    return out;
  }

  function listHtml(node, attrs, level, plain) {
    var tag = node.env === 'enumerate' ? 'ol' : 'ul';
    return '<' + tag + attrs + '>' + nodeList(node.items).map(function (item) {
      return '<li>' + htmlOf(nodeList(item), level + 1, plain) + '</li>';
    }).join('') + '</' + tag + '>';
  }

  // ---------------------------------------------------------------------------------------------
  // Formula rules

  // Whether the text before `at` ends with a command's name: letters after an odd run of backslashes.
  function endsInCommandName(text, at) {
    var i = at;
    while (i > 0 && /[A-Za-z]/.test(text[i - 1])) i--;
    if (i === at) return false;
    var slashes = 0;
    while (i - slashes > 0 && text[i - slashes - 1] === '\\') slashes++;
    return slashes % 2 === 1;
  }

  function normalizeFormula(tex) {
    var out = wellFormed(asText(tex)).replace(DROP, '').replace(FORMULA_SPACES, ' ').trim();
    TEX_REWRITE.forEach(function (rule) {
      var names = rule[0];
      var re = new RegExp('\\\\(' + names.join('|') + ')(?![A-Za-z])', 'g');
      out = out.replace(re, function (m, name, at, whole) {
        var text = rule[1] === null ? '\\operatorname{' + name + '}' : rule[1];
        // A letter right after a command's name would become part of that name (`\cdot\Tau` is not
        // `\cdotT`): a blank keeps them apart, and blanks mean nothing in a formula.
        return /^[A-Za-z]/.test(text) && endsInCommandName(whole, at) ? ' ' + text : text;
      });
    });
    return out;
  }

  function formulaProblem(value) {
    var tex = asText(value).trim();
    if (tex === '') return 'empty';
    if (/\\placeholder(?![A-Za-z])/.test(tex)) return 'placeholder';
    if (/(?:^|[^\\])\$/.test(tex) || /\\[\][()]/.test(tex) || tex.indexOf('\\begin{document}') >= 0 ||
      tex.indexOf('\\end{document}') >= 0) return 'delimiter';
    if (/\n[^\S\n]*\n/.test(tex)) return 'delimiter';
    // A lone backslash at the end would escape the closing delimiter the formula is written with.
    var trailing = 0;
    while (trailing < tex.length && tex[tex.length - 1 - trailing] === '\\') trailing++;
    if (trailing % 2 === 1) return 'delimiter';
    if (REFUSED_RE.test(tex)) return 'unsupported';
    var depth = 0;
    for (var i = 0; i < tex.length; i++) {
      var c = tex[i];
      if (c === '\\') { i++; continue; }
      if (c === '{') depth++;
      else if (c === '}' && --depth < 0) return 'braces';
    }
    if (depth !== 0) return 'braces';
    if (tex.split('\\begin{').length !== tex.split('\\end{').length) return 'braces';
    return null;
  }

  // The checker, loaded before this module in the page, knows the primitives the server refuses.
  function checker() {
    if (root && root.KAVRO_CONSPECT_CHECK) return root.KAVRO_CONSPECT_CHECK;
    if (typeof module === 'object' && module && typeof require === 'function') {
      try { return require('./conspect-check.js'); } catch (e) { return null; }
    }
    return null;
  }
  var CHECK = checker();

  // Whether a formula can be written between delimiters without reaching outside them: the formula
  // rules, environments that nest, no comment sign that would hide the closing delimiter, and none
  // of the primitives the server refuses.
  function formulaFits(tex) {
    if (formulaProblem(tex) !== null) return false;
    if (holdsForbidden(tex)) return false;
    var stack = [];
    var re = /\\(begin|end)\s*\{([^{}]*)\}|\\[\s\S]|[%$]/g;
    var m;
    while ((m = re.exec(tex)) !== null) {
      if (m[0] === '%' || m[0] === '$' || /^\\[\][()]$/.test(m[0])) return false;
      if (!m[1]) continue;
      if (m[1] === 'begin') stack.push(m[2].trim());
      else if (stack.pop() !== m[2].trim()) return false;
    }
    return stack.length === 0;
  }

  function holdsForbidden(src) {
    return !!(CHECK && typeof CHECK.forbiddenAt === 'function' && CHECK.forbiddenAt(src) >= 0);
  }

  // Whether every formula of the nodes fits its delimiters and no atom holds a primitive the server
  // refuses: only such nodes are shown for editing, so the reader can refuse every other one.
  function nodesWritable(nodes, level) {
    return nodeList(nodes).every(function (node) {
      if (!isNode(node) || level > MAX_NODE_DEPTH) return true;
      if (node.t === 'math') return asText(node.tex).trim() === '' || formulaFits(node.tex);
      if (node.t === 'atom') return !holdsForbidden(asText(node.src));
      if (node.t === 'list') return nodeList(node.items).every(function (item) { return nodesWritable(item, level + 1); });
      return isFormatting(node) ? nodesWritable(node.kids, level + 1) : true;
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Editor blocks

  function canon(value) {
    return asText(value)
      .replace(/~/g, ' ')
      .replace(/\s+/g, ' ')
      .replace(/ ?(\\\\|\\\[|\\\]|\$\$|\\begin\{[^{}\n]{0,64}\}|\\end\{[^{}\n]{0,64}\}|\\item(?![A-Za-z])) ?/g, '$1')
      .trim();
  }

  function showsNothing(nodes) {
    return nodes.every(function (node) {
      return isBlankText(node) || (node.t === 'atom' && asText(node.show).trim() === '');
    });
  }

  function defaultPreview(src) {
    return '<pre>' + escapeHtml(src) + '</pre>';
  }

  function modelOf(block) {
    try {
      if (block.kind === 'heading') {
        var head = parseAt(block.arg, false, 0);
        return { nodes: head, latex: '\\' + block.cmd + '{' + nodesToLatex(head, { heading: true }).trim() + '}' };
      }
      if (block.kind === 'list') {
        var list = [parseList(block.src, block.env, 0)];
        return { nodes: list, latex: nodesToLatex(list, { depth: 0 }) };
      }
      if (block.kind === 'par') {
        var par = parseAt(block.src, false, 0);
        return { nodes: par, latex: nodesToLatex(par) };
      }
    } catch (e) {
      // Unreadable (or, whatever the cause, not safely readable): the block stays frozen.
    }
    return null;
  }

  function build(latex, opts) {
    var preview = opts && typeof opts.rawPreview === 'function' ? opts.rawPreview : defaultPreview;
    return splitBlocks(extractBody(latex)).map(function (block, index) {
      var model = modelOf(block);
      var same = model !== null && canon(model.latex) === canon(block.src) && nodesWritable(model.nodes, 0);
      var hidden = same && block.kind === 'par' && showsNothing(model.nodes);
      if (same && !hidden) {
        var markup = function (plain) {
          if (block.kind === 'heading') {
            var tag = HEADINGS[block.cmd];
            return '<' + tag + ' data-b="' + index + '" data-cmd="' + escapeHtml(block.cmd) + '">' +
              htmlOf(model.nodes, 0, plain) + '</' + tag + '>';
          }
          if (block.kind === 'list') return listHtml(model.nodes[0], ' data-b="' + index + '"', 0, plain);
          return '<p data-b="' + index + '">' + htmlOf(model.nodes, 0, plain) + '</p>';
        };
        // The editor's way back must give the source again (an empty heading or list item, say, reads
        // back as nothing): a block whose mark-up does not is frozen rather than lost at save.
        if (canon(htmlToLatex(markup(true))) === canon(block.src)) return { src: block.src, editable: true, html: markup(false) };
      }
      var inner = '';
      if (!hidden) {
        try {
          inner = asText(preview(block.src));
        } catch (e) {
          inner = defaultPreview(block.src);
        }
      }
      return {
        src: block.src,
        editable: false,
        html: '<div class="cs-raw-block' + (hidden ? ' cs-raw-hidden' : '') + '" contenteditable="false" data-b="' + index + '">' + inner + '</div>',
      };
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Mark-up reader

  function decodeEntities(text) {
    if (text.indexOf('&') < 0) return text;
    return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z][A-Za-z0-9]{0,31});/g, function (whole, ref) {
      if (ref[0] === '#') {
        var hex = ref[1] === 'x' || ref[1] === 'X';
        var cp = parseInt(ref.slice(hex ? 2 : 1), hex ? 16 : 10);
        // No character beyond U+10FFFF, no lone surrogate and no NUL: the replacement character.
        if (!(cp > 0 && cp <= 0x10FFFF) || (cp >= 0xD800 && cp <= 0xDFFF)) return '\uFFFD';
        return String.fromCodePoint(cp);
      }
      var key = ref.toLowerCase();
      return own(NAMED_ENTITIES, key) ? NAMED_ENTITIES[key] : whole;
    });
  }

  function readAttributes(s, from) {
    var attrs = {};
    var i = from;
    var n = s.length;
    while (i < n) {
      while (i < n && (isSpace(s[i]) || s[i] === '/')) i++;
      if (i >= n) break;
      var start = i;
      while (i < n && !isSpace(s[i]) && s[i] !== '=' && s[i] !== '/') i++;
      if (i === start) { i++; continue; }
      var name = s.slice(start, i).toLowerCase();
      while (i < n && isSpace(s[i])) i++;
      var value = '';
      if (s[i] === '=') {
        i++;
        while (i < n && isSpace(s[i])) i++;
        var q = s[i];
        if (q === '"' || q === "'") {
          var close = s.indexOf(q, i + 1);
          if (close < 0) close = n;
          value = s.slice(i + 1, close);
          i = close + 1;
        } else {
          var vs = i;
          while (i < n && !isSpace(s[i])) i++;
          value = s.slice(vs, i);
        }
      }
      if (name !== '__proto__' && !own(attrs, name)) attrs[name] = decodeEntities(value);
    }
    return attrs;
  }

  function parseHtml(input) {
    var html = asText(input);
    var rootEl = { tag: '#root', attrs: {}, kids: [] };
    // Open elements; past the nesting limit an element is unwrapped (its content goes to the element
    // that holds it) but stays on the stack so that its closing tag closes the right thing.
    var stack = [{ tag: '#root', el: rootEl }];
    var openCount = Object.create(null);
    var realDepth = 0;
    var n = html.length;
    var i = 0;
    function current() { return stack[stack.length - 1].el; }
    while (i < n) {
      var lt = html.indexOf('<', i);
      if (lt < 0) lt = n;
      if (lt > i) current().kids.push(decodeEntities(html.slice(i, lt)));
      if (lt >= n) break;
      if (html.startsWith('<!--', lt)) {
        var endComment = html.indexOf('-->', lt + 4);
        i = endComment < 0 ? n : endComment + 3;
        continue;
      }
      var gt = -1;
      var quote = null;
      for (var j = lt + 1; j < n; j++) {
        var c = html[j];
        if (quote) { if (c === quote) quote = null; } else if (c === '"' || c === "'") quote = c;
        else if (c === '>') { gt = j; break; }
      }
      if (gt < 0) break;
      var inner = html.slice(lt + 1, gt);
      i = gt + 1;
      if (inner === '') continue;
      if (inner[0] === '/') {
        var closing = /^\/\s*([A-Za-z][A-Za-z0-9-]*)/.exec(inner);
        if (!closing) continue;
        var name = closing[1].toLowerCase();
        if (!openCount[name]) continue;
        while (stack.length > 1) {
          var entry = stack.pop();
          openCount[entry.tag]--;
          if (entry.real) realDepth--;
          if (entry.tag === name) break;
        }
        continue;
      }
      var opening = /^[A-Za-z][A-Za-z0-9-]*/.exec(inner);
      if (!opening) continue;
      var tag = opening[0].toLowerCase();
      var isVoid = VOID_TAGS.indexOf(tag) >= 0;
      if (realDepth >= MAX_MARKUP_DEPTH) {
        if (!isVoid) {
          stack.push({ tag: tag, el: current(), real: false });
          openCount[tag] = (openCount[tag] || 0) + 1;
        }
        continue;
      }
      var el = { tag: tag, attrs: readAttributes(inner, opening[0].length), kids: [] };
      current().kids.push(el);
      if (!isVoid) {
        stack.push({ tag: tag, el: el, real: true });
        openCount[tag] = (openCount[tag] || 0) + 1;
        realDepth++;
      }
    }
    return rootEl;
  }

  // ---------------------------------------------------------------------------------------------
  // Mark-up to nodes and LaTeX

  function classesOf(el) {
    return asText(el.attrs && el.attrs['class']).split(/\s+/).filter(Boolean);
  }

  function hasClass(el, name) {
    return classesOf(el).indexOf(name) >= 0;
  }

  function isElement(kid) {
    return isNode(kid) && typeof kid.tag === 'string';
  }

  function styleOf(el) {
    var style = {};
    asText(el.attrs && el.attrs.style).split(';').forEach(function (decl) {
      var colon = decl.indexOf(':');
      if (colon < 0) return;
      style[decl.slice(0, colon).trim().toLowerCase()] = decl.slice(colon + 1).trim().toLowerCase();
    });
    return style;
  }

  function sizeFromCss(value) {
    var v = asText(value).trim().toLowerCase();
    var named = { 'xx-small': 'small', 'x-small': 'small', small: 'small', medium: 'normalsize', large: 'large',
      'x-large': 'Large', 'xx-large': 'LARGE', 'xxx-large': 'LARGE' };
    if (own(named, v)) return named[v];
    var m = /^(\d+(?:\.\d*)?|\.\d+)(px|em|rem|%)$/.exec(v);
    if (!m) return null;
    var num = parseFloat(m[1]);
    var ratio = m[2] === 'px' ? num / 16 : m[2] === '%' ? num / 100 : num;
    if (ratio < 0.92) return 'small';
    if (ratio < 1.1) return 'normalsize';
    if (ratio < 1.35) return 'large';
    if (ratio < 1.7) return 'Large';
    return 'LARGE';
  }

  function pushNode(nodes, node) {
    if (node.t === 'text') pushText(nodes, node.v);
    else nodes.push(node);
  }

  function mathFromHtml(el) {
    var a = el.attrs || {};
    var tex = wellFormed(asText(a['data-tex'])).trim();
    if (tex === '') return null;
    // A formula that would reach outside its delimiters did not come from this editor: it stays text.
    if (!formulaFits(tex)) return { t: 'text', v: tex };
    var node = { t: 'math', tex: tex, display: a['data-display'] === '1' };
    if (a['data-delim']) node.delim = a['data-delim'];
    if (MATH_ENVS.indexOf(a['data-env']) >= 0) node.env = a['data-env'];
    return node;
  }

  function atomFromHtml(el) {
    try {
      var src = wellFormed(asText(el.attrs && el.attrs['data-src']));
      if (holdsForbidden(src)) return null;
      var nodes = parseAt(src, false, 0);
      return nodes.length === 1 && nodes[0].t === 'atom' ? nodes[0] : null;
    } catch (e) {
      return null;
    }
  }

  function rawSource(rawSrc, el) {
    if (typeof rawSrc !== 'function') return '';
    try {
      var src = rawSrc(el.attrs ? el.attrs['data-b'] : undefined);
      return typeof src === 'string' ? src : '';
    } catch (e) {
      return '';
    }
  }

  function inlineNodes(kids, rawSrc) {
    var nodes = [];
    nodeList(kids).forEach(function (kid) {
      if (typeof kid === 'string') {
        pushText(nodes, kid.replace(/[\r\n\t]+/g, ' '));
        return;
      }
      if (!isElement(kid)) return;
      var tag = kid.tag;
      if (tag === 'br') { nodes.push({ t: 'br' }); return; }
      if (tag === 'span' && hasClass(kid, 'conspect-math')) {
        var math = mathFromHtml(kid);
        if (math) pushNode(nodes, math);
        return;
      }
      if (hasClass(kid, 'cs-atom')) {
        var a = atomFromHtml(kid);
        if (a) nodes.push(a);
        return;
      }
      if (hasClass(kid, 'cs-raw-block')) {
        // A frozen block caught inside other mark-up keeps its source, on lines of its own.
        var src = rawSource(rawSrc, kid);
        if (src.trim() !== '') nodes.push(atom('\n\n' + src + '\n\n', '', { vertical: true, block: true }));
        return;
      }
      if (tag === 'ul' || tag === 'ol') { nodes.push(listFromHtml(kid, rawSrc)); return; }
      if (DROPPED_TAGS.indexOf(tag) >= 0) return;
      if (BLOCK_TAGS.indexOf(tag) >= 0) {
        if (nodes.length && nodes[nodes.length - 1].t !== 'br') nodes.push({ t: 'br' });
        inlineNodes(kid.kids, rawSrc).forEach(function (node) { pushNode(nodes, node); });
        nodes.push({ t: 'br' });
        return;
      }
      var inner = inlineNodes(kid.kids, rawSrc);
      formatsOf(kid).reverse().forEach(function (fmt) {
        inner = [Object.assign(fmt, { kids: inner })];
      });
      inner.forEach(function (node) { pushNode(nodes, node); });
    });
    return nodes;
  }

  // The formatting an element gives, outermost first: size, bold, italic, underline, strike, typewriter.
  function formatsOf(el) {
    var tag = el.tag;
    var attrs = el.attrs || {};
    var style = styleOf(el);
    var decoration = (style['text-decoration'] || '') + ' ' + (style['text-decoration-line'] || '');
    var weight = style['font-weight'] || '';
    var out = [];
    var fontSize = asText(attrs.size).trim();
    var size = tag === 'font' && own(SIZE_OF_FONT, fontSize) ? SIZE_OF_FONT[fontSize] : null;
    var cssSize = style['font-size'] !== undefined ? sizeFromCss(style['font-size']) : null;
    if (cssSize) size = cssSize;
    if (size && size !== 'normalsize') out.push({ t: 'size', size: size });
    if (tag === 'b' || tag === 'strong' || weight === 'bold' || weight === 'bolder' || /^[6-9]00$/.test(weight)) {
      out.push({ t: 'b', cmd: 'textbf' });
    }
    if (tag === 'i' || tag === 'em' || style['font-style'] === 'italic') {
      out.push({ t: 'i', cmd: attrs['data-cmd'] === 'emph' ? 'emph' : 'textit' });
    }
    if (tag === 'u' || decoration.indexOf('underline') >= 0) {
      out.push({ t: 'u', cmd: attrs['data-cmd'] === 'uline' ? 'uline' : 'underline' });
    }
    if (tag === 's' || tag === 'strike' || tag === 'del' || decoration.indexOf('line-through') >= 0) {
      out.push({ t: 's', cmd: 'sout' });
    }
    if (tag === 'code' || tag === 'tt' || tag === 'kbd') out.push({ t: 'code', cmd: 'texttt' });
    return out;
  }

  function listFromHtml(el, rawSrc) {
    var env = el && el.tag === 'ol' ? 'enumerate' : 'itemize';
    var items = [];
    nodeList(el && el.kids).forEach(function (kid) {
      if (typeof kid === 'string') {
        if (!isBlank(kid)) items.push(inlineNodes([kid], rawSrc));
        return;
      }
      if (!isElement(kid)) return;
      if (kid.tag === 'li') { items.push(inlineNodes(kid.kids, rawSrc)); return; }
      if (kid.tag === 'ul' || kid.tag === 'ol') {
        var nested = listFromHtml(kid, rawSrc);
        if (items.length) items[items.length - 1].push(nested);
        else items.push([nested]);
        return;
      }
      items.push(inlineNodes([kid], rawSrc));
    });
    return {
      t: 'list',
      env: env,
      // Items of nothing but line breaks and blank text go; so do items whose text is only dropped
      // characters (an emoji), which would write an empty item.
      items: items.filter(function (item) {
        return !item.every(function (node) {
          return node.t === 'br' || (node.t === 'text' && isBlank(textToLatex(node.v)));
        });
      }),
    };
  }

  function headingLevel(tag) {
    var level = Number(tag.slice(1));
    return level <= 3 ? 3 : level >= 5 ? 5 : 4;
  }

  function headingCmd(el) {
    var tag = el && typeof el.tag === 'string' ? el.tag : 'h3';
    var level = headingLevel(tag);
    var cmd = asText(el && el.attrs && el.attrs['data-cmd']);
    if (own(HEADINGS, cmd) && Number(HEADINGS[cmd].slice(1)) === level) return cmd;
    if (level === 4) return 'subsection*';
    if (level === 5) return 'subsubsection*';
    return 'section*';
  }

  function tidyLatex(value) {
    return asText(value).split('\n').map(trimEndBlanks).join('\n').replace(/\n{3,}/g, '\n\n').trim();
  }

  function isBlockChild(kid) {
    return isElement(kid) && (BLOCK_TAGS.indexOf(kid.tag) >= 0 || hasClass(kid, 'cs-raw-block'));
  }

  function elementToLatex(el, rawSrc) {
    if (hasClass(el, 'cs-raw-block')) return rawSource(rawSrc, el);
    if (/^h[1-6]$/.test(el.tag) && el.kids.some(isBlockChild)) {
      // An editing engine can nest a list inside a heading (a list made on a heading line): the
      // inline runs stay headings and the blocks are read as blocks, so no text is lost.
      var parts = [];
      var run = [];
      var flush = function () {
        if (run.length) parts.push(elementToLatex({ tag: el.tag, attrs: el.attrs, kids: run }, rawSrc));
        run = [];
      };
      el.kids.forEach(function (kid) {
        if (isBlockChild(kid)) {
          flush();
          parts.push(elementToLatex(kid, rawSrc));
        } else {
          run.push(kid);
        }
      });
      flush();
      return parts.filter(function (p) { return p.trim() !== ''; }).join('\n\n');
    }
    if (/^h[1-6]$/.test(el.tag)) {
      var text = nodesToLatex(inlineNodes(el.kids, rawSrc), { heading: true }).trim();
      return text === '' ? '' : '\\' + headingCmd(el) + '{' + text + '}';
    }
    if (el.tag === 'ul' || el.tag === 'ol') return tidyLatex(nodesToLatex([listFromHtml(el, rawSrc)], { depth: 0 }));
    if (el.kids.some(function (kid) { return isBlockChild(kid) && kid.tag !== 'li'; })) return childrenToLatex(el.kids, rawSrc);
    return tidyLatex(nodesToLatex(inlineNodes(el.kids, rawSrc)));
  }

  function childrenToLatex(kids, rawSrc) {
    var parts = [];
    var run = [];
    function add(text) {
      if (text.trim() !== '') parts.push(text);
    }
    function flush() {
      if (run.length) add(tidyLatex(nodesToLatex(inlineNodes(run, rawSrc))));
      run = [];
    }
    nodeList(kids).forEach(function (kid) {
      if (isBlockChild(kid)) {
        flush();
        add(elementToLatex(kid, rawSrc));
      } else {
        run.push(kid);
      }
    });
    flush();
    return parts.join('\n\n');
  }

  function htmlToLatex(html, rawSrc) {
    return childrenToLatex(parseHtml(html).kids, rawSrc);
  }

  // ---------------------------------------------------------------------------------------------
  // Assembly

  var BEGIN_DOC = '\\begin{document}';
  var END_DOC = '\\end{document}';

  function soutProvided(stored) {
    return /\\(?:providecommand|newcommand|renewcommand)\*?\s*\{?\s*\\sout(?![A-Za-z])/.test(stored) ||
      /\{ulem\}|,ulem(?![A-Za-z0-9_])|ulem[,}]/.test(stored);
  }

  function assemble(storedText, parts) {
    var stored = asText(storedText);
    var body = nodeList(parts).map(asText).filter(function (p) { return !isBlank(p); }).join('\n\n').trim();
    var begin = stored.indexOf(BEGIN_DOC);
    var end = begin < 0 ? -1 : stored.indexOf(END_DOC, begin + BEGIN_DOC.length);
    var result = begin >= 0 && end >= 0
      ? stored.slice(0, begin + BEGIN_DOC.length) + '\n' + body + '\n\n' + stored.slice(end)
      : body;
    if (body.indexOf('\\sout{') >= 0 && !soutProvided(stored)) {
      var at = result.indexOf(BEGIN_DOC);
      if (at < 0) at = 0;
      result = result.slice(0, at) + SOUT_DEF + '\n' + result.slice(at);
    }
    return result;
  }

  var api = Object.freeze({
    // Reading and writing source
    build: build,
    splitBlocks: splitBlocks,
    parseInline: parseInline,
    nodesToLatex: nodesToLatex,
    nodesToHtml: nodesToHtml,
    textToLatex: textToLatex,
    extractBody: extractBody,
    canon: canon,
    ParseError: ParseError,
    SIZES: SIZES,
    SIZE_OF_FONT: SIZE_OF_FONT,
    FONT_OF_SIZE: FONT_OF_SIZE,
    ATOM_SHOW: ATOM_SHOW,
    TYPED_MATH: TYPED_MATH,
    GREEK_AS_LATIN: GREEK_AS_LATIN,
    // Reading mark-up and assembling the document
    htmlToLatex: htmlToLatex,
    parseHtml: parseHtml,
    inlineNodes: inlineNodes,
    listFromHtml: listFromHtml,
    headingCmd: headingCmd,
    sizeFromCss: sizeFromCss,
    tidyLatex: tidyLatex,
    assemble: assemble,
    SOUT_DEF: SOUT_DEF,
    normalizeFormula: normalizeFormula,
    formulaProblem: formulaProblem,
    TEX_REWRITE: TEX_REWRITE,
    TEX_REFUSED: TEX_REFUSED,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_CONSPECT_DOC = api;
})(typeof window !== 'undefined' ? window : this);
