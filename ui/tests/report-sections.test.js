'use strict';
// The report blocks' rules that need no page: flags, the study version, and the refusal of an edit.
const test = require('node:test');
const assert = require('node:assert/strict');
const katex = require('katex');
const S = require('../report-sections.js');
const I18N = require('../i18n.js');

const en = (key, vars) => I18N.t('en', key, vars);

test('language flags', () => {
  const rows = [['ru', '🇷🇺'], ['en', '🇬🇧'], ['es', '🇪🇸'], ['pt-BR', '🇧🇷'], ['pt', '🇵🇹'], ['pt-PT', '🇵🇹'],
    ['de', '🇩🇪'], ['fr', '🇫🇷'], ['it', '🇮🇹'], ['zh', '🇨🇳'], ['ja', '🇯🇵'], ['ko', '🇰🇷'], ['ar', '🇸🇦'],
    ['en-US', '🇬🇧'], ['sv', ''], ['', ''], [undefined, ''], ['constructor', '']];
  for (const [code, flag] of rows) assert.equal(S.langFlag(code), flag, String(code));
});

test('a study version counts only when it holds text', () => {
  for (const [report, has] of [[{ studyConspectLatex: 'x' }, true], [{ studyConspectLatex: '  \n ' }, false],
    [{ studyConspectLatex: 5 }, false], [{}, false], [null, false]]) {
    assert.equal(S.hasStudyConspect(report), has, JSON.stringify(report));
  }
});

test('refusal of an edit: the checker\'s problem in the tutor\'s words, or nothing', () => {
  const seen = [];
  const checker = {
    check(edited, stored, opts) {
      seen.push({ edited, stored, opts });
      return edited.includes('{') && !edited.includes('}') ? { code: 'braces', line: 12, at: edited.indexOf('{') } : null;
    },
    near: (text, at) => `${text.slice(0, at).trim()}|${at}`,
  };
  const ctx = { tr: en };
  assert.equal(S.conspectRefusal('a {', 'a', ctx, checker),
    'The changes cannot be saved: an unclosed or extra curly brace near “a|2”');
  assert.equal(S.conspectRefusal('a {}', 'a', ctx, checker), null);
  // Without KaTeX and without a parser of the view no formula is parsed.
  assert.deepEqual(seen[0].opts, {});
  // The view's parser goes first; else KaTeX with errors thrown.
  const parse = () => {};
  S.conspectRefusal('x', 'y', { tr: en, parseMath: parse }, checker);
  assert.equal(seen[2].opts.parseMath, parse);
  globalThis.katex = katex;
  try {
    S.conspectRefusal('x', 'y', ctx, checker);
    const parser = seen[3].opts.parseMath;
    assert.doesNotThrow(() => parser('x^2', false));
    assert.throws(() => parser('\\frac{1}{', true));
  } finally {
    delete globalThis.katex;
  }
  // No checker module: nothing is refused.
  assert.equal(S.conspectRefusal('a {', 'a', ctx), null);
});
