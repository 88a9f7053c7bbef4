'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../generations-state.js');

const MiB = 1024 * 1024;

test('classify by type, else by the name\'s extension', () => {
  const cases = [
    ['audio/webm', 'x', 'voice'],
    ['video/ogg', 'x.ogv', 'voice'],
    ['IMAGE/PNG', 'x', 'image'],
    ['application/pdf', 'x', 'document'],
    ['', 'Scan.PDF', 'document'],
    ['application/octet-stream', 'photo.HEIC', 'image'],
    ['', 'note.opus', 'voice'],
    ['text/plain', 'notes.pdf', null],
    ['video/mp4', 'clip.mp4', null],
    ['', 'archive.zip', null],
    ['', 'no-extension', null],
    [undefined, undefined, null],
  ];
  for (const [mime, name, kind] of cases) assert.equal(G.classify(mime, name), kind, `${mime} ${name}`);
});

test('addFiles keeps the draft\'s files, skips past the limit and lists what it cannot take', () => {
  const pdf = (i, size = 1000) => ({ name: `f${i}.pdf`, type: 'application/pdf', size });
  const twelve = Array.from({ length: 12 }, (_, i) => pdf(i));
  const empty = G.createDraft();
  const r = G.addFiles(empty, twelve);
  assert.equal(r.draft.files.length, 10);
  assert.equal(r.limit, true);
  assert.deepEqual(r.draft.files[0], { id: null, name: 'f0.pdf', mime: 'application/pdf', size: 1000, kind: 'document' });
  assert.deepEqual(empty, { text: '', files: [] });

  const full = { text: 'keep', files: r.draft.files.map((f, i) => ({ ...f, id: `st${i}` })) };
  const more = G.addFiles(full, [
    { name: 'big.png', type: 'image/png', size: 21 * MiB },
    { name: 'notes.txt', type: 'text/plain', size: 10 },
    { name: 'exact.png', type: 'image/png', size: 20 * MiB },
  ]);
  assert.deepEqual(more.tooLarge, ['big.png']);
  assert.deepEqual(more.unsupported, ['notes.txt']);
  assert.equal(more.limit, true);
  assert.equal(more.draft.text, 'keep');
  assert.deepEqual(more.draft.files.map((f) => f.id), full.files.map((f) => f.id));

  const ok = G.addFiles(G.createDraft(), [{ name: 'exact.png', type: 'image/png', size: 20 * MiB }, { name: 'v.webm', mime: '', size: -3 }]);
  assert.deepEqual(ok.draft.files.map((f) => [f.kind, f.size]), [['image', 20 * MiB], ['voice', 0]]);
  assert.equal(ok.limit, false);
  assert.deepEqual(G.removeFile({ text: 't', files: [{ id: 'a' }, { id: 'b' }] }, 'a'), { text: 't', files: [{ id: 'b' }] });
});

test('validateRun checks in order', () => {
  const files = (n) => ({ text: '', files: Array.from({ length: n }, (_, i) => ({ id: `s${i}` })) });
  const cases = [
    ['no draft', null, {}, 'genErrEmpty'],
    ['eleven files before the check rule', files(11), { requireFiles: true }, 'genErrLimit'],
    ['a check without files', { text: 'look at this', files: [] }, { requireFiles: true }, 'genErrNeedFiles'],
    ['nothing at all', { text: '  \n', files: [] }, { topicCount: 0 }, 'genErrEmpty'],
    ['one ticked tag', files(0), { topicCount: 1 }, null],
    ['text alone', { text: 'fractions', files: [] }, {}, null],
    ['files alone', files(1), {}, null],
    ['empty allowed', files(0), { allowEmpty: true }, null],
  ];
  for (const [label, draft, opts, key] of cases) assert.equal(G.validateRun(draft, opts), key, label);
});

test('keys, paths and the preview line', () => {
  for (let i = 0; i < 20; i++) assert.match(G.newKey(), /^desk-[0-9a-z]+-[0-9a-z]{1,8}$/);
  assert.notEqual(G.newKey(), G.newKey());
  assert.equal(G.errorKey('model_failed'), 'genErrModel');
  assert.equal(G.errorKey('attachment_too_large'), 'genErrTooLarge');
  assert.equal(G.errorKey('staged_file_missing'), 'genErrGeneric');
  assert.equal(G.errorKey('toString'), 'genErrGeneric');
  assert.equal(G.errorKey(undefined), 'genErrGeneric');
  assert.deepEqual(['homework', 'check', 'plan', 'odd'].map(G.kindKey), ['genHomework', 'genCheck', 'genPlan', 'genPlan']);
  assert.equal(G.previewPath('a b', true), '/api/v1/generations/preview?studentId=a%20b&refine=true');
  assert.equal(G.previewPath(undefined, false), '/api/v1/generations/preview?studentId=&refine=false');
  assert.equal(G.listPath('s/1'), '/api/v1/generations?studentId=s%2F1&limit=50');
  assert.equal(G.topicsPath('s1', 'homework', 'L 1'), '/api/v1/students/s1/generation-topics?kind=homework&lessonId=L%201');
  assert.equal(G.topicsPath('s1', 'plan', 'L1'), '/api/v1/students/s1/generation-topics?kind=plan');
  assert.equal(G.topicsPath('s1', 'check', 'L1'), null);
  assert.equal(G.topicsPath('', 'plan'), null);
  assert.deepEqual(G.conspectLine({ conspectLessonId: 'L', conspectTitle: 'Fractions', conspectDate: '2026-03-09T10:00:00Z' }),
    { title: 'Fractions', date: '2026-03-09' });
  assert.deepEqual(G.conspectLine({ conspectLessonId: 'L' }), { title: '', date: '' });
  assert.equal(G.conspectLine({ conspectTitle: 'x' }), null);
  assert.equal(G.conspectLine(null), null);
  assert.deepEqual(G.voiceFile('audio/ogg;codecs=opus'), { mime: 'audio/ogg', ext: 'ogg' });
  assert.deepEqual(G.voiceFile('audio/mp4'), { mime: 'audio/mp4', ext: 'm4a' });
  assert.deepEqual(G.voiceFile(''), { mime: 'audio/webm', ext: 'webm' });
});

test('topic groups: table order, the later group of a name wins, each id once', () => {
  const reply = {
    groups: [
      { group: 'errors', items: [{ id: 'e1', title: ' Signs ' }, { id: 'p1', title: 'dup of plan' }] },
      { group: 'plan', items: [{ id: 'old', title: 'replaced' }] },
      { group: 'plan', items: [{ id: 'p1', title: 'Fractions', status: 'planned' }, { id: 'p1', title: 'again' }, { id: '', title: 'no id' }, { id: 'p2', title: '   ' }, { id: 7, title: 'Numeric' }] },
      { group: 'lesson', items: [{ id: 'l1', title: 'Lesson topic' }] },
    ],
  };
  assert.deepEqual(G.topicGroups('plan', reply), [
    { group: 'plan', labelKey: 'genTopicsPlan', items: [{ id: 'p1', title: 'Fractions', status: 'planned' }, { id: '7', title: 'Numeric', status: '' }] },
    { group: 'errors', labelKey: 'genTopicsErrors', items: [{ id: 'e1', title: 'Signs', status: '' }] },
  ]);
  assert.deepEqual(G.topicGroups('homework', reply).map((g) => g.items.map((i) => i.id)), [['l1']]);
  assert.deepEqual(G.topicGroups('check', reply), []);
  assert.deepEqual(G.topicGroups('plan', { groups: [{ group: 'errors', items: [] }] }), []);
  assert.deepEqual(G.topicGroups('plan', 'garbage'), []);
  assert.equal(G.hasTopics('plan') && G.hasTopics('homework') && !G.hasTopics('check') && !G.hasTopics('constructor'), true);

  let sel = [];
  for (const id of ['b', 'a', 'c', 'a']) sel = G.toggleTopic(sel, id);
  assert.deepEqual(sel, ['b', 'c']);
  assert.deepEqual(G.keepOffered(['c', 'x', 'b'], [{ items: [{ id: 'b' }] }, { items: [{ id: 'c' }] }]), ['c', 'b']);
  assert.deepEqual(G.keepOffered(['a'], []), []);
});

test('result files in role order, pending and status keys, bot rows', () => {
  const rec = { files: [{ role: 'solutions', filename: 's' }, { role: 'conditions', filename: 'c' }, { role: 'extra', filename: 'e' }, { role: 'check', filename: 'k' }] };
  assert.deepEqual(G.sortedFiles(rec).map((f) => f.role), ['conditions', 'extra', 'check', 'solutions']);
  assert.deepEqual(G.sortedFiles({}), []);
  const cases = [[undefined, 'genStatusQueued', false], ['queued', 'genStatusQueued', true], ['running', 'genStatusRunning', true],
    ['done', 'genStatusDone', false], ['failed', 'genStatusFailed', false], ['refunded', 'genStatusFailed', false], ['paused', 'genStatusQueued', false]];
  for (const [status, key, pending] of cases) {
    assert.equal(G.statusKey({ status }), key, status);
    assert.equal(G.isPending({ status }), pending, status);
  }
  assert.equal(G.statusKey(null), 'genStatusQueued');
  const rows = G.botRows([{ platform: 'vk', url: 'https://vk.example/bot', linked: true }, { platform: 'max', url: 7 }],
    [{ platform: 'telegram', displayName: 'Ann' }]);
  assert.deepEqual(rows.rows, [
    { platform: 'telegram', url: '', linked: true, displayName: 'Ann' },
    { platform: 'vk', url: 'https://vk.example/bot', linked: true, displayName: '' },
    { platform: 'max', url: '', linked: false, displayName: '' },
  ]);
  assert.equal(rows.allLinked, false);
  assert.equal(G.botRows([], [{ platform: 'telegram' }, { platform: 'vk' }, { platform: 'max' }]).allLinked, true);
});
