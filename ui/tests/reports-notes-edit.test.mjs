// Editing the lesson notes in the notes panel, end to end with the fake shell: the visual editor
// mounted by the report sections, the checker asked at save, the save request through the relay, a
// refused edit, Cancel, and a failed save that keeps the editor and the tutor's edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';
import { selectTextIn } from './support/editing.mjs';

const { t } = createRequire(import.meta.url)('../i18n.js');

const env = useBrowser();

const HEAD = '\\documentclass{article}\n\\usepackage{amsmath}\n\\begin{document}\n';
const TITLE = '\\section*{Fractions}';
const FIRST = 'First  paragraph with $\\frac{1}{2}$ and   spaces.';
const SECOND = 'Second paragraph to change.';
const TABLE = '\\begin{tabular}{|l|c|}\\hline a & $b$\\\\ \\hline\\end{tabular}';
const LIST = '\\begin{itemize}\n  \\item one\n  \\item two\n\\end{itemize}';
const NOTES = `${HEAD}${TITLE}\n\n${FIRST}\n\n${SECOND}\n\n${TABLE}\n\n${LIST}\n\\end{document}\n`;

const LESSON = { id: 'L1', studentId: 's1', studentName: 'Anna', lessonContext: 'Fractions', startedAt: '2026-03-09T10:00:00Z', endedAt: '2026-03-09T11:00:00Z', postprocessStatus: 'done' };
const REPORT = { postprocessStatus: 'done', report: { conspectLatex: NOTES, protocolSummary: 'Summary',
  planSuggestions: [{ id: 'p1', studentId: 's1', kind: 'status', title: 'Ratios', status: 'done', reason: 'Solved', state: 'pending' }] } };
const SAVE_PATH = '/api/v1/sessions/L1/conspect';

async function openNotes({ save = { value: { status: 200, body: {} } }, colorScheme = 'light', storage, notes = NOTES } = {}) {
  const answers = bootAnswers({ calendar_api: { route: {
    '/api/v1/appointments': { value: { status: 200, body: [] } },
    '/api/v1/students': { value: { status: 200, body: [{ id: 's1', name: 'Anna' }] } },
    '/api/v1/lessons?limit=1': { value: { status: 200, body: [LESSON] } },
    '/api/v1/lessons?limit=40': { value: { status: 200, body: [LESSON] } },
    '/api/v1/sessions/L1/report': { value: { status: 200, body: { ...REPORT, report: { ...REPORT.report, conspectLatex: notes } } } },
    [SAVE_PATH]: save,
    '/api/v1/students/s1/plan/suggestions/p1/accept': { value: { status: 200, body: {} } },
  } } });
  const p = await env.open({ answers, colorScheme, storage, height: 760 });
  await p.settle();
  await p.page.click('#reports-btn');
  await p.page.waitForSelector('#rep-detail .rep-conspect-summary');
  await p.page.click('#rep-detail .rep-conspect-summary');
  await p.page.waitForSelector('#rep-detail .rep-conspect-view .conspect-math');
  p.viewBefore = await p.page.evaluate(() => document.querySelector('#rep-detail .rep-conspect-view').textContent);
  await p.page.click('#rep-detail .rep-conspect-edit');
  await p.page.waitForSelector('#rep-detail .cs-editor-wrap');
  return p;
}

const saves = async (p) => (await p.calls('calendar_api')).filter((c) => c.args.path === SAVE_PATH);
const state = (p) => p.page.evaluate(() => {
  const err = document.querySelector('#rep-detail .rep-conspect-err');
  return {
    editing: !!document.querySelector('#rep-detail .cs-editor-wrap'),
    err: err && !err.classList.contains('hidden') ? err.textContent : null,
    view: document.querySelector('#rep-detail .rep-conspect-view')?.textContent ?? null,
    note: document.getElementById('rep-note').textContent,
  };
});

// Puts a selection on `needle` inside the editing area; `collapseToEnd` leaves the caret at its end.
const selectText = (p, needle, collapseToEnd) => selectTextIn(p.page, '#rep-detail .cs-editor', needle, collapseToEnd ? 'end' : '');

async function clickSave(p) {
  await p.page.click('#rep-detail .s-inline-actions .s-action-btn:not(.secondary)');
  await p.settle();
}

// The tutor types at the end of the second paragraph and makes a word bold.
async function editSecond(p) {
  await selectText(p, 'change.', true);
  await p.page.keyboard.type(' Well done');
  await selectText(p, 'Second');
  await p.page.click('#rep-detail .cs-bold');
}
const EDITED = `${HEAD}${TITLE}\n\n${FIRST}\n\n\\textbf{Second} paragraph to change. Well done\n\n${TABLE}\n\n${LIST}\n\n\\end{document}\n`;

test('edit, save: the checker passes and the relay carries the notes with the untouched blocks byte for byte', async () => {
  const p = await openNotes();
  await env.shot(p.page, 'reports-notes-editor-light');
  await editSecond(p);
  await clickSave(p);
  const sent = await saves(p);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].args.method, 'PATCH');
  assert.deepEqual(sent[0].args.body, { conspectLatex: EDITED });
  const s = await state(p);
  assert.equal(s.editing, false);
  assert.equal(s.err, null);
  assert.ok(s.view.includes('Well done'), s.view);
  assert.equal(s.note, 'Notes saved');
  // A second edit starts from the saved notes; saving them unchanged sends nothing.
  await p.page.click('#rep-detail .rep-conspect-edit');
  await p.page.waitForSelector('#rep-detail .cs-editor-wrap');
  assert.equal(await p.page.evaluate(() => document.querySelector('#rep-detail .cs-editor').textContent.includes('Well done')), true);
  await clickSave(p);
  assert.equal((await saves(p)).length, 1);
  assert.equal((await state(p)).editing, false);
  await p.finish();
});

test('a refused edit names its place and sends nothing; Cancel restores the view and sends nothing', async () => {
  const p = await openNotes();
  // A formula KaTeX cannot read put into the second paragraph (as a formula that slipped past the dialog).
  await p.page.evaluate(() => {
    const para = [...document.querySelectorAll('#rep-detail .cs-editor p')].find((x) => x.textContent.startsWith('Second'));
    para.insertAdjacentHTML('beforeend', ' <span class="conspect-math" contenteditable="false" data-tex="\\notacommand{x}" data-display="0" data-delim="dollar">x</span>');
  });
  await clickSave(p);
  let s = await state(p);
  assert.equal(s.editing, true);
  // The place in the words of the paragraph around the formula, not a line of the source.
  assert.equal(s.err, 'The changes cannot be saved: a formula cannot be read near “Second paragraph to change. x”');
  assert.equal((await saves(p)).length, 0);
  await env.shot(p.page, 'reports-notes-refused-light');
  // Cancel: the view as it was, nothing sent.
  await p.page.click('#rep-detail .s-inline-actions .s-action-btn.secondary');
  await p.settle();
  s = await state(p);
  assert.equal(s.editing, false);
  assert.equal(s.view, p.viewBefore);
  assert.equal((await saves(p)).length, 0);
  // Editing again starts from the stored notes, not from the cancelled edit.
  await p.page.click('#rep-detail .rep-conspect-edit');
  await p.page.waitForSelector('#rep-detail .cs-editor-wrap');
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#rep-detail .cs-editor .conspect-math[data-tex="\\\\notacommand{x}"]').length), 0);
  await p.finish();
});

test('a failed save keeps the editor open with the error and the edit; a retry sends the same notes', async () => {
  const p = await openNotes({ save: [{ value: { status: 500, body: { detail: 'LaTeX compile failed' } } }, { value: { status: 200, body: { conspectLatex: EDITED } } }] });
  await editSecond(p);
  await clickSave(p);
  const s = await state(p);
  assert.equal(s.editing, true);
  // The relay's wrapper turns a server refusal into its own message: shown after the refusal text.
  assert.match(s.err, /^The changes cannot be saved \(.+\)$/);
  await env.shot(p.page, 'reports-notes-save-failed-light');
  assert.equal(await p.page.evaluate(() => document.querySelector('#rep-detail .s-inline-actions .s-action-btn:not(.secondary)').disabled), false);
  assert.ok(await p.page.evaluate(() => document.querySelector('#rep-detail .cs-editor').textContent.includes('Well done')));
  await clickSave(p);
  const sent = await saves(p);
  assert.equal(sent.length, 2);
  assert.deepEqual(sent.map((c) => c.args.body.conspectLatex), [EDITED, EDITED]);
  assert.equal((await state(p)).editing, false);
  await p.finish();
});

test('a repaint of the panel while editing (a plan suggestion accepted) keeps the editor and the edit', async () => {
  const p = await openNotes();
  await editSecond(p);
  await p.page.click('#rep-detail .rep-plan-sugs button');
  await p.settle();
  assert.equal(await p.page.evaluate(() => document.querySelector('#rep-detail .rep-plan-state')?.textContent ?? null), 'Accepted');
  const s = await state(p);
  assert.equal(s.editing, true);
  assert.ok(await p.page.evaluate(() => document.querySelector('#rep-detail .cs-editor').textContent.includes('Well done')));
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('.cs-editor-wrap').length), 1);
  await clickSave(p);
  const sent = await saves(p);
  assert.deepEqual(sent.map((c) => c.args.body), [{ conspectLatex: EDITED }]);
  assert.equal((await state(p)).editing, false);
  assert.ok((await state(p)).view.includes('Well done'));
  await p.finish();
});

test('a language switch while editing: the editor, its hint and buttons follow and the edit is kept, after a failed save too', async () => {
  const p = await openNotes({ save: [{ value: { status: 500, body: { detail: 'Server error' } } }, { value: { status: 200, body: { conspectLatex: EDITED } } }] });
  const words = () => p.page.evaluate(() => {
    const d = document.getElementById('rep-detail');
    const err = d.querySelector('.rep-conspect-err');
    return {
      hint: d.querySelector('.rep-conspect-hint').textContent,
      save: d.querySelector('.s-inline-actions .s-action-btn:not(.secondary)').textContent,
      cancel: d.querySelector('.s-inline-actions .s-action-btn.secondary').textContent,
      text: d.querySelector('.cs-style option').textContent,
      formula: [d.querySelector('.cs-formula-btn').title, d.querySelector('.cs-formula-btn .cs-tool-word').textContent],
      bold: d.querySelector('.cs-bold .cs-face').dataset.face,
      err: err.classList.contains('hidden') ? null : err.textContent.split(' (')[0],
    };
  });
  const expected = (lang, err) => ({
    hint: t(lang, 'conspectEditHint'), save: t(lang, 'conspectSave'), cancel: t(lang, 'conspectCancel'),
    text: t(lang, 'csStyleText'), formula: [t(lang, 'csFormulaInsert'), t(lang, 'csFormula')], bold: lang === 'ru' ? 'Ж' : 'B',
    err: err ? t(lang, 'conspectSaveRefused') : null,
  });
  const switchTo = async (language) => {
    await p.page.evaluate((saved) => window.__fakeShell.answer('update_settings', { value: saved }), { ...SIGNED_IN, language });
    await p.page.click('#lang-btn');
    await p.page.click(`#lang-menu [data-lang="${language}"]`);
    await p.settle();
  };
  assert.deepEqual(await words(), expected('en', false));
  await editSecond(p);
  await switchTo('ru');
  assert.deepEqual(await words(), expected('ru', false));
  assert.ok(await p.page.evaluate(() => document.querySelector('#rep-detail .cs-editor').textContent.includes('Well done')));
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('.cs-editor-wrap').length), 1);
  await env.shot(p.page, 'reports-notes-editor-switched-ru');
  // A failed save in Russian: the error and both buttons in Russian.
  await clickSave(p);
  assert.deepEqual(await words(), expected('ru', true));
  // Back to English while the error shows: the error line follows as well.
  await switchTo('en');
  assert.deepEqual(await words(), expected('en', true));
  await env.shot(p.page, 'reports-notes-editor-switched-en');
  await clickSave(p);
  assert.deepEqual((await saves(p)).map((c) => c.args.body.conspectLatex), [EDITED, EDITED]);
  assert.equal((await state(p)).editing, false);
  await p.finish();
});

test('the editor in the notes panel, dark', async () => {
  const p = await openNotes({ colorScheme: 'dark', storage: { 'kavro-theme': 'dark' } });
  await env.shot(p.page, 'reports-notes-editor-dark');
  await p.finish();
});

test('a stray brace in a frozen paragraph of the server\'s notes blocks no edit; a fault the tutor makes is refused', async () => {
  const broken = NOTES.replace(TABLE, '\\begin{tabular}{|l|c|}\\hline a & $b$}\\\\ \\hline\\end{tabular}');
  const p = await openNotes({ notes: broken });
  await editSecond(p);
  await clickSave(p);
  let sent = await saves(p);
  assert.equal(sent.length, 1, (await state(p)).err);
  assert.ok(sent[0].args.body.conspectLatex.includes('\\textbf{Second} paragraph to change. Well done'));
  assert.equal((await state(p)).editing, false);

  // A formula KaTeX cannot read put in by the tutor (as one that slipped past the dialog) is refused,
  // named by the words around it.
  await p.page.click('#rep-detail .rep-conspect-edit');
  await p.page.waitForSelector('#rep-detail .cs-editor-wrap');
  await p.page.evaluate(() => {
    const para = [...document.querySelectorAll('#rep-detail .cs-editor p')].find((x) => x.textContent.includes('Well done'));
    para.insertAdjacentHTML('beforeend', ' costs <span class="conspect-math" contenteditable="false" data-tex="\\notacommand{y}" data-display="0" data-delim="dollar">x</span> each');
  });
  await clickSave(p);
  const s = await state(p);
  assert.equal(s.editing, true);
  assert.equal(s.err, 'The changes cannot be saved: a formula cannot be read near “…to change. Well done costs y each”');
  assert.doesNotMatch(s.err, /line/);
  sent = await saves(p);
  assert.equal(sent.length, 1);
  await p.finish();
});
