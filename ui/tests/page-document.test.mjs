// The main page document: what it loads, in which order, and what the policy lets it run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { UI_DIR, assetTable } from './support/server.mjs';

const html = readFileSync(join(UI_DIR, 'index.html'), 'utf8');
const corner = readFileSync(join(UI_DIR, 'corner.html'), 'utf8');

// The one load order of the page's scripts; the page may leave out modules not built yet.
const LOAD_ORDER = ['vendor/katex/katex.min.js', 'icons.js', 'i18n.js', 'latex-view.js', 'conn-state.js',
  'auth-state.js', 'audio-check-state.js', 'calendar-state.js', 'reports-state.js', 'interrupted-state.js',
  'beta-state.js', 'conspect-check.js', 'conspect-doc.js', 'conspect-editor.js', 'report-sections.js',
  'partner-state.js', 'tutor-state.js', 'demo-state.js', 'update-state.js', 'generations-state.js',
  'study-plan-state.js', 'student-state.js', 'app.js', 'dashboard-ui.js', 'auth-ui.js', 'tour-ui.js', 'settings-ui.js', 'tutor-ui.js', 'calendar-ui.js', 'calendar-feeds-ui.js',
  'reports-ui.js', 'interrupted-ui.js', 'beta-ui.js', 'partner-ui.js', 'study-plan-ui.js', 'generations-ui.js',
  'student-ui.js'];
// What the controller reads while it loads.
const BEFORE_CONTROLLER = ['icons.js', 'i18n.js', 'conn-state.js', 'update-state.js', 'tutor-state.js',
  'audio-check-state.js', 'auth-state.js'];

const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
const inline = (text) => [...text.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

test('every script is an embedded file, in the load order, with what the controller needs before it', () => {
  const table = assetTable();
  for (const src of scripts) assert.ok(table.has(`/${src}`), `${src} is not embedded: it would be served the main page`);
  const positions = scripts.map((src) => LOAD_ORDER.indexOf(src));
  assert.ok(positions.every((p) => p >= 0), `unknown script in ${scripts}`);
  assert.deepEqual(positions, [...positions].sort((a, b) => a - b), 'scripts out of order');
  assert.equal(new Set(scripts).size, scripts.length);
  const controller = scripts.indexOf('app.js');
  assert.ok(controller >= 0);
  for (const needed of BEFORE_CONTROLLER) {
    if (table.has(`/${needed}`)) assert.ok(scripts.indexOf(needed) >= 0 && scripts.indexOf(needed) < controller, needed);
  }
  // Every page script of the folder is loaded (the corner page's own script aside).
  for (const served of table.keys()) {
    if (!served.endsWith('.js') || served.startsWith('/vendor/') || served === '/corner.js') continue;
    assert.ok(scripts.includes(served.slice(1)), `${served} is embedded but not loaded`);
  }
  // The scripts close the body.
  assert.match(html, /<script src="[^"]+"><\/script>\s*<\/body>\s*<\/html>\s*$/);
});

test('the head: style sheets in order and one theme script, the same text as the corner page\'s', () => {
  const head = html.slice(0, html.indexOf('</head>'));
  const sheets = [...head.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual(sheets, ['fonts.css', 'tokens.css', 'styles.css', 'vendor/katex/katex.min.css']);
  assert.match(html, /^<!DOCTYPE html>\n<html lang="ru" data-theme="light">/);
  assert.match(head, /<meta charset="utf-8">/);
  assert.match(head, /<meta name="viewport" content="width=device-width, initial-scale=1">/);
  assert.match(head, /<title>kavro<\/title>/);
  assert.equal(inline(html).length, 1);
  assert.ok(head.includes(`<script>${inline(html)[0]}</script>`), 'the theme script stands in the head');
  assert.deepEqual(inline(corner), inline(html));
});

test('no inline handlers or script addresses for the policy to refuse', () => {
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  assert.doesNotMatch(html, /javascript:/i);
  assert.doesNotMatch(html, /<style[\s>]/i);
});

test('the regions and overlays the modules address', () => {
  const ids = ['toolbar', 'lang-wrap', 'lang-btn', 'lang-menu', 'help-btn', 'support-btn', 'settings-btn',
    'panel-wrap', 'panel', 'telemetry-bar', 'session-btn', 'session-label-start', 'session-label-end',
    'session-label', 'session-who', 'session-student', 'calendar-btn', 'calendar-btn-ic', 'calendar-btn-label',
    'reports-btn', 'reports-btn-ic', 'reports-btn-label', 'meter-tutor', 'ic-tutor', 'lbl-ch-tutor', 'vu-tutor',
    'meter-student', 'ic-student', 'lbl-ch-student', 'vu-student', 'status-banner', 'limit-banner', 'limit-text',
    'limit-main-btn', 'limit-later-btn', 'update-banner', 'update-text', 'update-install-btn', 'update-later-btn',
    'dashboard', 'dash-today-title', 'dash-add-slot-btn', 'dash-slots-list', 'dash-students-title',
    'dash-students-list', 'dash-open-cal-btn', 'dash-cal-ic', 'dash-open-cal-lbl', 'dash-context-pane',
    'messages', 'toast', 'tour', 'tour-card', 'tour-drag', 'tour-hole', 'tour-corner'];
  for (const id of ids) assert.equal(html.split(`id="${id}"`).length, 2, id);
  const overlays = [...html.matchAll(/<div id="([a-z-]+)" class="modal-scrim ([a-z-]+) hidden"><(div|form) id="([a-z-]+)" class="glass modal-card"/g)]
    .map((m) => [m[1], m[2], m[4]]);
  assert.deepEqual(overlays, [
    ['calendar-scrim', 'panel-scrim', 'calendar-card'], ['reports-scrim', 'panel-scrim', 'reports-card'],
    ['settings-scrim', 'panel-scrim', 'settings-card'], ['lang-scrim', 'gate-scrim', 'lang-card'],
    ['support-scrim', 'panel-scrim', 'support-card'], ['consent-scrim', 'dialog-scrim', 'consent-card'],
    ['interrupted-scrim', 'dialog-scrim', 'interrupted-card'], ['beta-scrim', 'dialog-scrim', 'beta-card'],
    ['onboard-scrim', 'gate-scrim', 'onboard-card'], ['auth-scrim', 'gate-scrim', 'auth-card'],
  ]);
  assert.match(html, /<div id="tour" class="tour hidden">/);
  assert.match(html, /id="auth-card" class="glass modal-card" data-mode="register"/);
  assert.match(html, /id="lang-menu" class="hidden" role="menu"/);
  assert.match(html, /id="status-banner" class="status-banner hidden"/);
  // The toast follows the panel inside its wrapper.
  assert.match(html, /<\/section>\s*<div id="toast" class="toast"[^>]*><\/div>\s*<\/main>/);
  // The toolbar's menu and the settings dialog's segment offer the same languages under their own names.
  const langs = [...html.matchAll(/data-lang="([^"]+)"[^>]*>([^<]+)</g)].map((m) => [m[1], m[2]]);
  const names = [['en', 'English'], ['es', 'Español'], ['pt-BR', 'Português'], ['ru', 'Русский']];
  assert.deepEqual(langs, [...names, ...names]);
});
