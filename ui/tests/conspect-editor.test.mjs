// The visual lesson-notes editor in the main page, under the page's policy, with the page's KaTeX and
// the embedded MathLive: mounted into a plain container with the stored notes, as the report
// sections mount it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { useBrowser, SHOTS_DIR } from './support/browser.mjs';
import { UI_DIR } from './support/server.mjs';
import { selectTextIn } from './support/editing.mjs';

const require = createRequire(import.meta.url);
const doc = require('../conspect-doc.js');
const { t } = require('../i18n.js');
const env = useBrowser();
const fixture = (name) => readFileSync(join(UI_DIR, 'tests', 'fixtures', 'conspect', name), 'utf8');

const ODD = '\\documentclass{article}\n\\begin{document}\n\n\n\\section*{Title}   \n\nFirst  paragraph with $x^2$.\n\n\n'
  + 'Second paragraph.\n\n\\begin{tabular}{|l|c|}\\hline \\textbf{a} & b\\\\ \\hline c & $d$\\\\\\end{tabular}\n\n'
  + '\\begin{itemize}\n  \\item one\n  \\item two\n\\end{itemize}\n\\end{document}\n';
const ALIGN = '\\documentclass{article}\n\\begin{document}\nSee \\begin{align*}a&=b\\\\c&=d\\end{align*} here.\n\\end{document}\n';
const HOSTILE = '\\documentclass{article}\n\\begin{document}\nText <img src=x onerror="window.__hit=1"> and </script><script>window.__hit=2</script>\n\n'
  + '\\begin{tabular}{l}<img src=y onerror="window.__hit=3">\\end{tabular}\n\\end{document}\n';

// Opens the page and mounts the editor; `lang` is the interface language given to it.
async function mounted(latex, { lang = 'en', colorScheme = 'light' } = {}) {
  const p = await env.open({ colorScheme });
  await p.settle();
  await p.page.evaluate(([text, language]) => {
    const box = document.createElement('div');
    box.id = 'ed-box';
    box.style.cssText = 'position:fixed;inset:64px 20px 20px;z-index:50;overflow:auto;background:var(--card, #fff);padding:12px';
    document.body.appendChild(box);
    const tr = (k) => window.KAVRO_I18N.t(language || 'ru', k);
    window.__ed = window.KAVRO_CONSPECT_EDITOR.mount(box, text, { tr, lang: language });
  }, [latex, lang]);
  return p;
}

const latexOf = (p) => p.page.evaluate(() => window.__ed.getLatex());

// Puts a selection on the text `needle` inside the editing area; `collapse` leaves the caret at its start.
const selectText = (p, needle, collapse) => selectTextIn(p.page, '#ed-box .cs-editor', needle, collapse ? 'start' : '');

test('untouched notes come back byte for byte, frozen blocks kept and titled', async () => {
  for (const text of [fixture('algebra.tex'), fixture('english.tex'), fixture('physics.tex'), ODD]) {
    const p = await mounted(text);
    assert.equal(await latexOf(p), text);
    await p.page.evaluate(() => window.__ed.focusStart());
    assert.equal(await latexOf(p), text, 'placing the caret changes nothing');
    const seen = await p.page.evaluate(() => ({
      raw: [...window.__ed.area.querySelectorAll('.cs-raw-block')].map((r) => [r.title, r.isContentEditable,
        // The padlock is drawn, named for assistive technology, and no emoji or generated text.
        r.querySelector(':scope > .cs-raw-lock[role="img"] > svg') ? r.querySelector('.cs-raw-lock').getAttribute('aria-label') : null,
        getComputedStyle(r, '::before').content]),
      table: !!window.__ed.area.querySelector('.cs-raw-table'),
      tools: document.querySelectorAll('.cs-toolbar .cs-tool').length + document.querySelectorAll('.cs-toolbar select.cs-style').length,
      groups: document.querySelectorAll('.cs-toolbar .cs-group').length,
    }));
    assert.equal(seen.tools, 15);
    assert.equal(seen.groups, 6);
    for (const [title, editable, lock, before] of seen.raw) {
      assert.equal(title, 'This part is kept unchanged');
      assert.equal(editable, false);
      assert.equal(lock, 'This part is kept unchanged');
      assert.equal(before, 'none');
    }
    if (text === ODD) {
      assert.ok(seen.table, 'a tabular block previews as a table');
      for (const theme of ['light', 'dark']) {
        await p.page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        await p.page.locator('#ed-box .cs-raw-block').first().screenshot({ path: join(SHOTS_DIR, `conspect-editor-frozen-${theme}.png`) });
      }
    }
    await p.finish();
  }
});

test('edits reach the LaTeX: one paragraph changed, the rest verbatim; tools for bold, strike, sizes, lists, headings', async () => {
  const p = await mounted(ODD);
  await selectText(p, 'Second');
  await p.page.click('.cs-bold');
  let out = await latexOf(p);
  assert.ok(out.includes('\\textbf{Second} paragraph.'), out);
  assert.ok(out.includes('First  paragraph with $x^2$.') || out.includes('First paragraph with $x^2$.'));
  assert.ok(out.includes('\\begin{tabular}{|l|c|}\\hline \\textbf{a} & b\\\\ \\hline c & $d$\\\\\\end{tabular}'), 'frozen block verbatim');
  assert.ok(out.includes('\\begin{itemize}\n  \\item one\n  \\item two\n\\end{itemize}'), 'other blocks verbatim');
  assert.equal(await p.page.getAttribute('.cs-bold', 'aria-pressed'), 'true');

  // Strike-through with the key and with the button's twin; the key guard and the tool state agree.
  await selectText(p, 'paragraph.');
  await p.page.keyboard.press('Control+Shift+X');
  out = await latexOf(p);
  assert.match(out, /\\sout\{paragraph\.\}/);
  assert.ok(out.includes(doc.SOUT_DEF), 'the strike-through command is provided');

  // A+ on plain text is \large; five presses stop at \LARGE.
  await selectText(p, 'First');
  await p.page.click('.cs-bigger');
  out = await latexOf(p);
  assert.match(out, /\{\\large First\}/);
  for (let i = 0; i < 5; i++) await p.page.click('.cs-bigger');
  out = await latexOf(p);
  assert.match(out, /\{\\LARGE First\}/);
  await p.page.click('.cs-smaller');
  assert.match(await latexOf(p), /\{\\Large First\}/);

  // Heading style and a list on a paragraph.
  await selectText(p, 'Second', true);
  await p.page.selectOption('.cs-style', 'h4');
  assert.match(await latexOf(p), /\\subsection\*\{/);
  await selectText(p, 'Title', true);
  await p.page.click('.cs-bullets');
  out = await latexOf(p);
  assert.match(out, /\\begin\{itemize\}\s*\\item\s*Title/);
  assert.equal(await p.page.evaluate(() => document.querySelector('.cs-indent').disabled), false, 'indent inside a list item');
  await selectText(p, 'First', true);
  // The editor repaints its buttons while the event is handled.
  await p.page.evaluate(() => document.dispatchEvent(new Event('selectionchange')));
  assert.equal(await p.page.evaluate(() => document.querySelector('.cs-indent').disabled), true, 'no indent outside a list');
  await p.finish();
});

test('moving a block re-assembles the body with frozen blocks verbatim', async () => {
  const p = await mounted(ODD);
  await p.page.evaluate(() => {
    const area = window.__ed.area;
    area.appendChild(area.firstElementChild);
  });
  const out = await latexOf(p);
  assert.notEqual(out, ODD);
  assert.ok(out.includes('\\begin{tabular}{|l|c|}\\hline \\textbf{a} & b\\\\ \\hline c & $d$\\\\\\end{tabular}'));
  assert.ok(out.trimEnd().endsWith('\\section*{Title}\n\n\\end{document}'), out);
  await p.finish();
});

test('paste brings plain text only, drop is refused, hostile notes stay text', async () => {
  const p = await mounted(ODD);
  await selectText(p, 'Second', true);
  await p.page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/html', '<b>bold</b><img src=x onerror="window.__hit=9">');
    data.setData('text/plain', 'Pasted\r\nline');
    window.__ed.area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const html = await p.page.evaluate(() => window.__ed.area.innerHTML);
  assert.ok(!html.includes('<img') && !html.includes('<b>bold'), html);
  let out = await latexOf(p);
  assert.ok(out.includes('Pasted'), out);
  assert.ok(!out.includes('\\textbf{bold}'));
  const dropped = await p.page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'dropped');
    const e = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
    window.__ed.area.dispatchEvent(e);
    const b = new InputEvent('beforeinput', { inputType: 'insertFromDrop', bubbles: true, cancelable: true });
    window.__ed.area.dispatchEvent(b);
    return [e.defaultPrevented, b.defaultPrevented];
  });
  assert.deepEqual(dropped, [true, true]);
  await p.finish();

  const h = await mounted(HOSTILE);
  await h.page.waitForTimeout(100);
  assert.equal(await h.page.evaluate(() => window.__hit ?? null), null);
  assert.equal(await h.page.evaluate(() => window.__ed.area.querySelectorAll('img, script').length), 0);
  assert.equal(await latexOf(h), HOSTILE);
  await h.finish();
});

test('letters of the style buttons follow the interface language', async () => {
  for (const [lang, letters] of [['es', 'BIUS'], ['ru', 'ЖКЧЗ'], ['', 'ЖКЧЗ']]) {
    const p = await mounted(ODD, { lang });
    const seen = await p.page.evaluate(() => ['.cs-bold', '.cs-italic', '.cs-underline', '.cs-strike']
      .map((s) => document.querySelector(`${s} .cs-face`).dataset.face).join(''));
    assert.equal(seen, letters, lang);
    await p.finish();
  }
});

test('a language switch while the editor is open: every word of it follows, the notes stay untouched', async () => {
  const p = await mounted(ODD, { lang: 'en' });
  const words = () => p.page.evaluate(() => {
    const area = window.__ed.area;
    return {
      area: area.getAttribute('aria-label'),
      tools: [...document.querySelectorAll('.cs-toolbar .cs-tool, .cs-toolbar .cs-style')].map((n) => [n.title, n.getAttribute('aria-label')]),
      styles: [...document.querySelectorAll('.cs-style option')].map((o) => o.textContent),
      word: document.querySelector('.cs-formula-btn .cs-tool-word').textContent,
      letters: ['.cs-bold', '.cs-italic', '.cs-underline', '.cs-strike']
        .map((s) => document.querySelector(`${s} .cs-face`).dataset.face).join(''),
      formula: area.querySelector('.conspect-math').title,
      frozen: [area.querySelector('.cs-raw-block').title, area.querySelector('.cs-raw-lock').getAttribute('aria-label')],
    };
  });
  const english = await words();
  await p.page.evaluate(() => window.__ed.retranslate({ tr: (k) => window.KAVRO_I18N.t('ru', k), lang: 'ru' }));
  const russian = await words();
  const ru = (k) => t('ru', k);
  assert.deepEqual(russian, {
    area: ru('repTitle'),
    tools: ['csStyle', 'csSmaller', 'csBigger', 'csBold', 'csItalic', 'csUnderline', 'csStrike', 'csBullets', 'csNumbers',
      'csOutdent', 'csIndent', 'csFormulaInsert', 'csClear', 'csUndo', 'csRedo'].map((k) => [ru(k), ru(k)]),
    styles: [ru('csStyleText'), ru('csStyleH3'), ru('csStyleH4')],
    word: ru('csFormula'),
    letters: 'ЖКЧЗ',
    formula: ru('csFormulaEdit'),
    frozen: [ru('csRawTitle'), ru('csRawTitle')],
  });
  assert.equal(english.word, 'Formula');
  assert.notDeepEqual(russian.tools, english.tools);
  // Titles painted in another language are no edit: the notes come back byte for byte.
  assert.equal(await latexOf(p), ODD);
  // An edit made before the switch is kept through it.
  await selectText(p, 'Second');
  await p.page.click('.cs-bold');
  await p.page.evaluate(() => window.__ed.retranslate({ tr: (k) => window.KAVRO_I18N.t('en', k), lang: 'en' }));
  assert.equal((await words()).letters, 'BIUS');
  assert.ok((await latexOf(p)).includes('\\textbf{Second} paragraph.'));
  await p.finish();
});

test('the formula dialog: insert, align* as aligned, refusals, Escape closes only the dialog, undo', async () => {
  const p = await mounted(ALIGN);
  // MathLive loads from the embedded file under the policy.
  const loaded = await p.page.evaluate(() => window.KAVRO_CONSPECT_EDITOR.loadMathLive('en'));
  assert.equal(loaded, true, 'MathLive loads under the page policy');

  // align* opens as aligned, display checked and disabled; applying unchanged writes nothing.
  await p.page.click('.cs-editor .conspect-math');
  await p.page.waitForSelector('.cs-formula math-field');
  const opened = await p.page.evaluate(() => ({
    value: document.querySelector('.cs-mathfield').value,
    checked: document.querySelector('.cs-formula-display input').checked,
    disabled: document.querySelector('.cs-formula-display input').disabled,
    code: document.querySelector('.cs-formula-tex').value,
  }));
  assert.match(opened.value.replace(/\s/g, ''), /^\\begin\{aligned\}a&=b\\\\c&=d\\end\{aligned\}$/);
  assert.deepEqual([opened.checked, opened.disabled, opened.code], [true, true, 'a&=b\\\\c&=d']);
  await env.shot(p.page, 'conspect-editor-dialog-light');
  assert.deepEqual(await env.axe(p.page), []);
  await p.page.click('.cs-formula-done');
  assert.equal(await p.page.$('.cs-formula-backdrop'), null);
  assert.equal(await latexOf(p), ALIGN);

  // Escape closes only the dialog; the document's own Escape handling never sees it.
  await p.page.evaluate(() => { window.__esc = 0; document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__esc++; }); });
  await p.page.click('.cs-editor .conspect-math');
  await p.page.waitForSelector('.cs-formula');
  await p.page.click('.cs-formula-source > summary');
  await p.page.fill('.cs-formula-tex', 'q');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.$('.cs-formula-backdrop'), null);
  assert.equal(await p.page.evaluate(() => window.__esc), 0);
  assert.ok(await p.page.$('.cs-editor'), 'the editor stays');
  assert.equal(await latexOf(p), ALIGN);

  // Refusals: \color and empty.
  await selectText(p, 'here', true);
  await p.page.click('.cs-formula-btn');
  await p.page.waitForSelector('.cs-formula');
  await p.page.click('.cs-formula-done');
  assert.equal(await p.page.textContent('.cs-formula-err'), 'The formula is empty');
  await p.page.evaluate(() => { document.querySelector('.cs-formula-source').open = true; });
  await p.page.fill('.cs-formula-tex', '\\color{red}x');
  assert.equal(await p.page.evaluate(() => document.querySelector('.cs-formula-err').hidden), true, 'typing hides the error');
  await p.page.click('.cs-formula-done');
  assert.equal(await p.page.textContent('.cs-formula-err'), 'The formula uses a command that cannot go into the PDF');

  // A new inline formula through the code field lands at the caret.
  await p.page.fill('.cs-formula-tex', '\\frac{1}{2}');
  await p.page.click('.cs-formula-done');
  let out = await latexOf(p);
  assert.match(out, /\$\\frac\{1\}\{2\}\$\s*here/, out);
  assert.ok(!out.includes('\u200B'));

  // Replacing a formula: the new one takes the old one's place, once. Chromium refuses to replace a
  // non-editable element through its commands, so there the replacement is direct and an undo
  // afterwards must still leave exactly one formula in that place.
  await p.page.click('.cs-editor .conspect-math[data-env="align*"]');
  await p.page.waitForSelector('.cs-formula');
  await p.page.evaluate(() => { document.querySelector('.cs-formula-source').open = true; });
  await p.page.fill('.cs-formula-tex', 'x&=y');
  await p.page.click('.cs-formula-done');
  out = await latexOf(p);
  assert.match(out, /\\begin\{align\*\}\s*x&=y\s*\\end\{align\*\}/);
  assert.equal(out.match(/x&=y/g).length, 1, 'the old formula is replaced, not kept beside the new one');
  await p.page.click('.cs-undo');
  out = await latexOf(p);
  assert.equal((out.match(/\\begin\{align\*\}/g) || []).length, 1, out);
  await p.finish();
});

// Where the focus is while the formula dialog is open: 'field', a control's class, 'outside'. The
// visual field settles its own focus a frame after it gets it: the answer waits two frames.
const focusPlace = (p) => p.page.evaluate(async () => {
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const a = document.activeElement;
  if (!a || !document.querySelector('.cs-formula')?.contains(a)) return 'outside';
  return a.tagName === 'MATH-FIELD' ? 'field' : a.tagName === 'SUMMARY' ? 'summary' : a.tagName === 'TEXTAREA' ? 'code'
    : a.type === 'checkbox' ? 'display' : a.className.split(' ').pop();
});

test('the formula dialog keeps the focus: Tab and Shift+Tab go round inside it, Escape gives it back', async () => {
  const p = await mounted(ODD);
  assert.equal(await p.page.evaluate(() => window.KAVRO_CONSPECT_EDITOR.loadMathLive('en')), true);
  // Opened from the keyboard on the tool: the field takes the focus.
  await selectText(p, 'Second', true);
  await p.page.focus('.cs-formula-btn');
  await p.page.keyboard.press('Enter');
  await p.page.waitForFunction(() => document.activeElement?.tagName === 'MATH-FIELD');
  // A new formula: field, the code section's heading, the check box, Done, Cancel; then round again.
  const forward = [];
  for (let i = 0; i < 6; i++) {
    await p.page.keyboard.press('Tab');
    forward.push(await focusPlace(p));
  }
  assert.deepEqual(forward, ['summary', 'display', 'cs-formula-done', 'cs-formula-cancel', 'field', 'summary']);
  const back = [];
  for (let i = 0; i < 6; i++) {
    await p.page.keyboard.press('Shift+Tab');
    back.push(await focusPlace(p));
  }
  assert.deepEqual(back, ['field', 'cs-formula-cancel', 'cs-formula-done', 'display', 'summary', 'field']);
  // The open code section adds its field to the round.
  await p.page.evaluate(() => { document.querySelector('.cs-formula-source').open = true; });
  await p.page.focus('.cs-formula-source > summary');
  await p.page.keyboard.press('Tab');
  assert.equal(await focusPlace(p), 'code');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.$('.cs-formula-backdrop'), null);
  assert.equal(await p.page.evaluate(() => document.activeElement === document.querySelector('.cs-formula-btn')), true,
    'the tool that opened the dialog has the focus again');

  // Opened by a click on a formula in the notes: Escape puts the caret back into the notes, and an
  // existing formula's dialog has its delete button in the round.
  await p.page.click('.cs-editor .conspect-math');
  await p.page.waitForFunction(() => document.activeElement?.tagName === 'MATH-FIELD');
  await p.page.keyboard.press('Shift+Tab');
  assert.equal(await focusPlace(p), 'cs-formula-delete');
  await p.page.keyboard.press('Tab');
  assert.equal(await focusPlace(p), 'field');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.evaluate(() => document.activeElement === window.__ed.area &&
    window.__ed.area.contains(getSelection().anchorNode)), true);
  assert.equal(await latexOf(p), ODD);
  await p.finish();
});

test('a formula from the keyboard: F2 beside it opens it as a click does; Enter before it splits the paragraph', async () => {
  const p = await mounted(ODD, { lang: 'en' });
  const dialogFor = () => p.page.evaluate(() => {
    const code = document.querySelector('.cs-formula-tex');
    return code ? { tex: code.value, delete: !!document.querySelector('.cs-formula-delete') } : null;
  });
  const closeDialog = async () => {
    await p.page.keyboard.press('Escape');
    assert.equal(await p.page.$('.cs-formula-backdrop'), null);
  };
  // Each formula tells how it opens.
  assert.equal(await p.page.getAttribute('.cs-editor .conspect-math', 'title'), 'Edit the formula: click or F2');
  // The caret right before the formula: F2 opens it, with its delete button.
  await selectText(p, 'paragraph with ', false);
  await p.page.evaluate(() => getSelection().collapseToEnd());
  await p.page.keyboard.press('F2');
  assert.deepEqual(await dialogFor(), { tex: 'x^2', delete: true });
  await closeDialog();
  // Enter there starts a new paragraph that begins with the formula, as in any editor.
  await selectText(p, 'paragraph with ', false);
  await p.page.evaluate(() => getSelection().collapseToEnd());
  await p.page.keyboard.press('Enter');
  assert.equal(await dialogFor(), null);
  assert.match(await latexOf(p), /First +paragraph with\s*\n\s*\n\s*\$x\^2\$\./);
  await p.page.keyboard.press('Control+z');
  assert.equal(await latexOf(p), ODD, 'undo joins the paragraph again');
  // Right after it: F2 opens it; Enter starts a new paragraph as anywhere else.
  await selectText(p, '.', true);
  await p.page.keyboard.press('F2');
  assert.deepEqual(await dialogFor(), { tex: 'x^2', delete: true });
  await closeDialog();
  assert.equal(await latexOf(p), ODD, 'opening and closing changed nothing');
  await selectText(p, '.', true);
  await p.page.keyboard.press('Enter');
  assert.equal(await dialogFor(), null);
  assert.match(await latexOf(p), /with \$x\^2\$\s*\n\s*\n\s*\.|with \$x\^2\$\n+\./);
  // In plain text neither key opens anything.
  await selectText(p, 'Second', true);
  await p.page.keyboard.press('F2');
  assert.equal(await dialogFor(), null);
  // A formula selected with Shift and an arrow key: Enter opens it instead of replacing it.
  await selectText(p, 'paragraph with ', false);
  await p.page.evaluate(() => getSelection().collapseToEnd());
  await p.page.keyboard.press('Shift+ArrowRight');
  await p.page.keyboard.press('Enter');
  assert.deepEqual(await dialogFor(), { tex: 'x^2', delete: true });
  await closeDialog();
  await p.finish();
});

test('the tool row is one Tab stop; the arrow keys, Home and End go between its tools', async () => {
  const p = await mounted(ODD, { lang: 'en' });
  const focused = () => p.page.evaluate(() => {
    const a = document.activeElement;
    return a.classList.contains('cs-style') ? 'style' : a.classList.contains('cs-editor') ? 'area' : [...a.classList].pop();
  });
  const stops = () => p.page.evaluate(() => [...document.querySelectorAll('.cs-toolbar button, .cs-toolbar select')]
    .filter((n) => n.tabIndex >= 0 && !n.disabled).length);
  assert.equal(await stops(), 1);
  await p.page.evaluate(() => window.__ed.focusStart());
  await p.page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'style');
  const style = () => p.page.evaluate(() => document.querySelector('.cs-style').value);
  const styleBefore = await style();
  const walk = [];
  for (const key of ['ArrowRight', 'ArrowRight', 'End', 'ArrowRight', 'ArrowLeft', 'Home', 'ArrowLeft']) {
    await p.page.keyboard.press(key);
    walk.push(await focused());
  }
  // Outside a list the indent tools are off and skipped.
  assert.deepEqual(walk, ['cs-smaller', 'cs-bigger', 'cs-redo', 'style', 'cs-redo', 'style', 'cs-redo']);
  assert.equal(await style(), styleBefore, 'the arrows did not change the style');
  // Tab leaves the row for the notes; Shift+Tab comes back to the tool used last, still one stop.
  await p.page.keyboard.press('ArrowLeft');
  await p.page.keyboard.press('Tab');
  assert.equal(await focused(), 'area');
  await p.page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'cs-undo');
  assert.equal(await stops(), 1);
  // Inside a list the indent tools come into the round.
  await selectText(p, 'two', true);
  await p.page.focus('.cs-bullets');
  const listWalk = [];
  for (let i = 0; i < 3; i++) {
    await p.page.keyboard.press('ArrowRight');
    listWalk.push(await focused());
  }
  assert.deepEqual(listWalk, ['cs-numbers', 'cs-outdent', 'cs-indent']);
  await p.finish();
});

test('typing into the visual field applies its formula', async () => {
  const p = await mounted(ALIGN);
  await selectText(p, 'See', true);
  await p.page.click('.cs-formula-btn');
  await p.page.waitForSelector('.cs-formula math-field');
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.tagName === 'MATH-FIELD');
  await p.page.keyboard.type('y=2');
  await p.page.waitForFunction(() => document.querySelector('.cs-formula-tex').value === 'y=2');
  await p.page.keyboard.press('Control+Enter');
  assert.equal(await p.page.$('.cs-formula-backdrop'), null);
  assert.match(await latexOf(p), /\$y=2\$\s*See/);
  await p.finish();
});

test('a rewritten command never glues onto the command before it: the formula goes in, readable', async () => {
  const p = await mounted(ALIGN);
  const cases = [['a\\cdot\\Tau', 'a\\cdot T'], ['\\alpha\\omicron', '\\alpha o'], ['\\sin\\Alpha', '\\sin A']];
  for (const [typed, written] of cases) {
    await selectText(p, 'here', true);
    await p.page.click('.cs-formula-btn');
    await p.page.waitForSelector('.cs-formula');
    await p.page.evaluate(() => { document.querySelector('.cs-formula-source').open = true; });
    await p.page.fill('.cs-formula-tex', typed);
    await p.page.click('.cs-formula-done');
    // The refusal's text, read without waiting: once the dialog has closed there is none.
    const refusal = await p.page.$eval('.cs-formula-err', (e) => e.textContent).catch(() => '');
    assert.equal(await p.page.$('.cs-formula-backdrop'), null, `${typed}: ${refusal}`);
    assert.ok((await latexOf(p)).includes(`$${written}$`), typed);
  }
  await p.finish();
});

test('without MathLive the code field and the KaTeX preview carry on', async () => {
  const p = await env.open({
    beforeLoad: (page) => page.route('**/vendor/mathlive/**', (route) => route.fulfill({ status: 404, body: '' })),
  });
  await p.settle();
  // The failed script load reports a console error of its own: it is the case under test.
  p.problems.length = 0;
  await p.page.evaluate((text) => {
    const box = document.createElement('div');
    document.body.appendChild(box);
    window.__ed = window.KAVRO_CONSPECT_EDITOR.mount(box, text, { lang: 'en' });
  }, ALIGN);
  await p.page.click('.cs-editor .conspect-math');
  await p.page.waitForFunction(() => document.querySelector('.cs-formula-source')?.open);
  const seen = await p.page.evaluate(() => ({
    help: document.querySelector('.cs-formula-help').hidden,
    preview: !document.querySelector('.cs-formula-preview').hidden && !!document.querySelector('.cs-formula-preview .katex'),
    focus: document.activeElement === document.querySelector('.cs-formula-tex'),
    field: !!document.querySelector('math-field'),
  }));
  assert.deepEqual(seen, { help: true, preview: true, focus: true, field: false });
  p.problems.length = 0;
  await p.finish();
});

test('editor and dialog pass axe in both themes; screenshots', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const p = await mounted(fixture('algebra.tex'), { colorScheme });
    if (colorScheme === 'dark') await p.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await p.page.evaluate(() => window.__ed.focusStart());
    await p.page.keyboard.press('Shift+Tab');
    assert.deepEqual(await env.axe(p.page), []);
    await env.shot(p.page, `conspect-editor-${colorScheme}`);
    await p.page.click('.cs-formula-btn');
    await p.page.waitForSelector('.cs-formula math-field');
    await p.page.waitForFunction(() => document.activeElement?.tagName === 'MATH-FIELD');
    await p.page.keyboard.type('x^2');
    assert.deepEqual(await env.axe(p.page), []);
    await env.shot(p.page, `conspect-editor-formula-${colorScheme}`);
    await p.page.keyboard.press('Escape');
    await p.finish();
  }
});

test('the hinted keys: Ctrl+B, Ctrl+I, Ctrl+U from the key guard, Tab indents only inside a list', async () => {
  const p = await mounted(ODD);
  await selectText(p, 'Second');
  await p.page.keyboard.press('Control+B');
  await p.page.keyboard.press('Control+I');
  await p.page.keyboard.press('Control+U');
  const out = await latexOf(p);
  assert.match(out, /\\underline\{\\textit\{\\textbf\{Second\}\}\}|\\textbf\{\\textit\{\\underline\{Second\}\}\}|Second/);
  for (const cmd of ['\\textbf{', '\\textit{', '\\underline{']) assert.ok(out.includes(cmd), `${cmd} in ${out}`);
  assert.deepEqual(await p.page.evaluate(() => ['.cs-bold', '.cs-italic', '.cs-underline']
    .map((s) => document.querySelector(s).getAttribute('aria-pressed'))), ['true', 'true', 'true']);

  await selectText(p, 'two', true);
  await p.page.keyboard.press('Tab');
  assert.match(await latexOf(p), /\\item one\s*\\begin\{itemize\}\s*\\item two/);
  await p.page.keyboard.press('Shift+Tab');
  assert.doesNotMatch(await latexOf(p), /\\begin\{itemize\}\s*\\item two/);
  // Shift+Tab as WebKitGTK reports it (the desktop's left tab: key "Unidentified", key code 9).
  await p.page.keyboard.press('Tab');
  await p.page.evaluate(() => window.__ed.area.dispatchEvent(new KeyboardEvent('keydown',
    { key: 'Unidentified', keyCode: 9, shiftKey: true, bubbles: true, cancelable: true })));
  assert.doesNotMatch(await latexOf(p), /\\begin\{itemize\}\s*\\item two/);
  await p.finish();
});
