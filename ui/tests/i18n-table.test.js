'use strict';
// Integrity of the message table: the same keys in every language, the
// placeholders callers pass, mark-up only where a caller expects it, and the
// texts other pages and the native side rely on word for word.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { DICT } = require(path.join(__dirname, '..', 'i18n.js'));

const FIXTURES = path.join(__dirname, 'fixtures');
const LANGS = ['ru', 'en', 'es', 'pt-BR'];

// "key" or "key name name ..." per line; "#" starts an area heading.
function readKeyList() {
  const keys = new Map();
  for (const line of fs.readFileSync(path.join(FIXTURES, 'message-keys.txt'), 'utf8').split('\n')) {
    if (line.trim() === '' || line.startsWith('#')) continue;
    const [key, ...names] = line.trim().split(/\s+/);
    assert.ok(!keys.has(key), `key listed twice: ${key}`);
    keys.set(key, names.sort());
  }
  return keys;
}

const KEYS = readKeyList();
const FIXED = JSON.parse(fs.readFileSync(path.join(FIXTURES, 'fixed-texts.json'), 'utf8'));

// Braces that belong to LaTeX inside a text are not placeholders.
function placeholders(text) {
  const names = new Set();
  for (const match of text.matchAll(/(\\[a-z]+)?\{([A-Za-z][A-Za-z0-9_]*)\}/g)) {
    if (!match[1]) names.add(match[2]);
  }
  return [...names].sort();
}

const MARKUP = {
  obWelcomeBody: { tags: ['p', 'ul', 'li'], docs: [] },
  tourTopBody: { tags: ['ul', 'li'], docs: [] },
  authDocTerms: { tags: ['a'], docs: ['offer', 'privacy', 'recording'] },
  authDocPersonal: { tags: ['a'], docs: ['personal_data'] },
  authDocMarketing: { tags: ['a'], docs: ['marketing'] },
};

test('the key list holds every key once', () => {
  assert.equal(KEYS.size, 765);
});

test('every language holds exactly the listed keys', () => {
  const expected = [...KEYS.keys()].sort();
  for (const lang of LANGS) {
    const actual = Object.keys(DICT[lang]).sort();
    const missing = expected.filter((key) => !actual.includes(key));
    const extra = actual.filter((key) => !KEYS.has(key));
    assert.deepEqual({ lang, missing, extra }, { lang, missing: [], extra: [] });
  }
});

test('every text is a non-empty text other than its key', () => {
  for (const lang of LANGS) {
    for (const [key, text] of Object.entries(DICT[lang])) {
      assert.equal(typeof text, 'string', `${lang}.${key}`);
      assert.ok(text.trim() !== '', `${lang}.${key} is empty`);
      assert.notEqual(text, key, `${lang}.${key} is its own key`);
      assert.equal(text, text.trim(), `${lang}.${key} has white space around it`);
      assert.ok(!/[\u0000-\u001f\u007f\u2028\u2029]/.test(text), `${lang}.${key} holds a control character`);
    }
  }
});

test('every text takes exactly the placeholders its callers pass', () => {
  const wrong = [];
  for (const [key, names] of KEYS) {
    for (const lang of LANGS) {
      const text = DICT[lang][key];
      if (typeof text !== 'string') continue;
      const found = placeholders(text);
      if (found.join(',') !== names.join(',')) wrong.push(`${lang}.${key}: {${found}} instead of {${names}}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('only the mark-up texts hold mark-up, with the tags they need', () => {
  for (const lang of LANGS) {
    for (const [key, text] of Object.entries(DICT[lang])) {
      const spec = MARKUP[key];
      if (!spec) {
        assert.ok(!text.includes('<') && !text.includes('>'), `${lang}.${key} holds angle brackets: ${text}`);
        continue;
      }
      const tags = [...text.matchAll(/<\/?([a-z]+)([^>]*)>/g)];
      assert.ok(tags.length > 0, `${lang}.${key} has no mark-up`);
      const docs = [];
      for (const [whole, name, attributes] of tags) {
        assert.ok(spec.tags.includes(name), `${lang}.${key}: tag ${whole}`);
        if (name === 'a' && !whole.startsWith('</')) {
          const doc = /^ data-doc="([a-z_]+)"$/.exec(attributes);
          assert.ok(doc, `${lang}.${key}: anchor ${whole} carries more than its document name`);
          docs.push(doc[1]);
        } else {
          assert.equal(attributes, '', `${lang}.${key}: ${whole} carries attributes`);
        }
      }
      assert.deepEqual(docs.sort(), [...spec.docs].sort(), `${lang}.${key} documents`);
      // Every opened tag is closed, in order.
      const stack = [];
      for (const [whole, name] of tags) {
        if (whole.startsWith('</')) assert.equal(stack.pop(), name, `${lang}.${key}: ${whole} closes nothing open`);
        else stack.push(name);
      }
      assert.deepEqual(stack, [], `${lang}.${key} leaves tags open`);
      const outside = text.replace(/<[^>]*>/g, '');
      assert.ok(!/[<>]/.test(outside), `${lang}.${key}: stray angle bracket`);
    }
  }
});

test('the mark-up texts have the structure their callers expect', () => {
  for (const lang of LANGS) {
    const welcome = DICT[lang].obWelcomeBody;
    assert.match(welcome, /^<p>[^<]+<\/p><ul>(<li>[^<]+<\/li>){3}<\/ul>$/, `${lang}.obWelcomeBody`);
    const tour = DICT[lang].tourTopBody;
    assert.match(tour, /^<ul>(<li>[^<]+<\/li>){4}<\/ul>$/, `${lang}.tourTopBody`);
    ['{lang}', '{help}', '{support}', '{settings}'].forEach((name, i) => {
      assert.ok(tour.split('<li>')[i + 1].startsWith(name), `${lang}.tourTopBody item ${i + 1}`);
    });
  }
});

test('the bold spans of the welcome and sound-check texts are balanced', () => {
  for (const lang of LANGS) {
    for (const key of ['welcomeBody', 'obSoundBody']) {
      const text = DICT[lang][key];
      const marks = text.split('**').length - 1;
      assert.ok(marks >= 2 && marks % 2 === 0, `${lang}.${key}`);
    }
  }
});

test('the fixed texts are word for word', () => {
  const wrong = [];
  for (const [key, texts] of Object.entries(FIXED)) {
    for (const [lang, text] of Object.entries(texts)) {
      if (DICT[lang][key] !== text) wrong.push(`${lang}.${key}: ${JSON.stringify(DICT[lang][key])}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('the support address is the same everywhere it is named', () => {
  const addresses = new Set();
  for (const lang of LANGS) {
    for (const key of ['supFailed', 'supNeedSignIn']) {
      const found = DICT[lang][key].match(/[\w.+-]+@[\w-]+(\.[\w-]+)+/g);
      assert.ok(found && found.length === 1, `${lang}.${key} names one address`);
      addresses.add(found[0]);
    }
    for (const text of Object.values(DICT[lang])) {
      for (const other of text.match(/[\w.+-]+@[\w-]+(\.[\w-]+)+/g) || []) addresses.add(other);
    }
  }
  assert.deepEqual([...addresses], ['support@kavro.app']);
});

test('the typography of the texts is the table’s own', () => {
  for (const lang of LANGS) {
    for (const [key, text] of Object.entries(DICT[lang])) {
      assert.ok(!text.includes('...'), `${lang}.${key}: three dots instead of an ellipsis`);
      assert.ok(!text.includes('->'), `${lang}.${key}: "->" instead of an arrow`);
    }
    // The editor's keyboard hints name the keys of a Linux keyboard (Ctrl, not the command key) in
    // every language.
    for (const key of ['csBold', 'csItalic', 'csUnderline', 'csStrike', 'csUndo', 'csRedo']) {
      assert.match(DICT[lang][key], /\(Ctrl\+(?:Shift\+)?[A-Z]\)$/, `${lang}.${key}`);
    }
    for (const key of ['cornerSoon', 'cornerDue', 'cornerLate', 'cornerRunning', 'cornerOvertime']) {
      assert.ok(DICT[lang][key].startsWith('{name} · '), `${lang}.${key}`);
    }
  }
});

test('texts shown on every platform name no operating system', () => {
  const osNames = /windows|macos|mac os|linux|apple|microsoft/i;
  for (const lang of LANGS) {
    for (const key of ['devSystemLoopback', 'devLoopback', 'permStatusLineWin', 'acHintMicPermWin', 'acHintSysDeviceWin', 'acHintSysDeviceWinOb']) {
      assert.ok(!osNames.test(DICT[lang][key]), `${lang}.${key}: ${DICT[lang][key]}`);
    }
  }
});

test('each external calendar guide starts at the calendar service’s site', () => {
  for (const lang of LANGS) {
    assert.match(DICT[lang].icsStep_google_1, /calendar\.google\.com/, `${lang}.icsStep_google_1`);
    assert.match(DICT[lang].icsStep_yandex_1, /calendar\.yandex\.ru/, `${lang}.icsStep_yandex_1`);
  }
});
