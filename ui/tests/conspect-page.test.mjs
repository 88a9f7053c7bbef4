// The lesson-notes modules in the main page, under its policy and with the page's KaTeX: both globals
// are there, and the page's document model is the one node tests (same blocks, KaTeX typesetting).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const doc = require('../conspect-doc.js');
const env = useBrowser();

const NOTES = '\\documentclass{article}\n\\begin{document}\n\\section*{Title}\nText with $x^2$ and \\textbf{bold} <img src=x onerror="window.__hit=1">.\n\n'
  + '\\begin{tabular}{l}a\\end{tabular}\n\n\\begin{itemize}\\item one\\end{itemize}\n\\end{document}\n';

test('both modules publish their globals in the page and agree with node', async () => {
  const p = await env.open();
  await p.settle();
  const seen = await p.page.evaluate((notes) => {
    const blocks = window.KAVRO_CONSPECT_DOC.build(notes);
    const html = blocks.map((b) => b.html).join('');
    const area = document.createElement('div');
    area.innerHTML = html;
    document.body.appendChild(area);
    const back = window.KAVRO_CONSPECT_DOC.htmlToLatex(area.innerHTML, (k) => blocks[Number(k)].src);
    area.remove();
    return {
      editable: blocks.map((b) => b.editable),
      katex: blocks[1].html.includes('class="katex'),
      hit: window.__hit === 1,
      back,
      check: window.KAVRO_CONSPECT_CHECK.check(window.KAVRO_CONSPECT_DOC.assemble(notes, [back]), notes),
      frozen: Object.isFrozen(window.KAVRO_CONSPECT_CHECK) && Object.isFrozen(window.KAVRO_CONSPECT_DOC),
    };
  }, NOTES);
  const blocks = doc.build(NOTES);
  assert.deepEqual(seen.editable, blocks.map((b) => b.editable));
  assert.deepEqual(seen.editable, [true, true, false, true]);
  assert.ok(seen.katex, 'the page typesets formulas with its KaTeX');
  assert.equal(seen.hit, false, 'text went in as text');
  // The browser's own serialisation of the editor area reads back to the same body.
  assert.equal(doc.canon(seen.back), doc.canon(doc.extractBody(NOTES)));
  assert.equal(seen.check, null);
  assert.ok(seen.frozen);
  await p.finish();
});
