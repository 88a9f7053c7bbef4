'use strict';
// The type check of the page host and the pure modules (ui/tsconfig.json) finds nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const UI = path.join(__dirname, '..');

test('tsc finds no type fault in the checked page files', () => {
  const tsc = path.join(UI, 'node_modules', '.bin', 'tsc');
  const run = spawnSync(tsc, ['-p', path.join(UI, 'tsconfig.json'), '--noEmit'], { cwd: UI, encoding: 'utf8' });
  assert.equal(run.error, undefined, String(run.error));
  assert.equal(run.status, 0, `${run.stdout}${run.stderr}`);
});
