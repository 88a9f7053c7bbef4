// The browser side of the page tests: Debian's Chromium through playwright-core, the pages served by
// the loopback server under their policy, and a fake of the shell's page API in place of the program.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { REPO_DIR, startServer } from './server.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
export const SHOTS_DIR = join(REPO_DIR, 'build', 'ui-shots');

// Runs inside the page before its own scripts: a frozen `__KAVRO_SHELL__` like the program's, and a
// control object `__fakeShell` through which the test answers commands and emits events.
export function installFakeShell(config) {
  const calls = [];
  const answers = new Map(Object.entries(config.answers || {}));
  const listeners = [];
  const held = [];
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  if (config.storageThrows) {
    const thrower = { get() { throw new Error('storage is off'); } };
    Object.defineProperty(window, 'localStorage', thrower);
  } else if (config.storage) {
    for (const [k, v] of Object.entries(config.storage)) localStorage.setItem(k, v);
  }
  if (config.noShell) {
    window.__fakeShell = { calls, violations };
    return;
  }
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  // A list is answered in turn, its last entry repeating.
  function next(list) {
    return Array.isArray(list) ? (list.length > 1 ? list.shift() : list[0]) : list;
  }
  function answer(cmd, args) {
    let spec = next(answers.get(cmd));
    // {route: {pathPrefix: spec}}: by the longest prefix of the relayed path.
    if (spec && spec.route) {
      const path = (args && args.path) || '';
      const key = Object.keys(spec.route).filter((k) => path.startsWith(k)).sort((a, b) => b.length - a.length)[0];
      spec = key === undefined ? { value: { status: 404, body: null } } : next(spec.route[key]);
    }
    if (spec === undefined) spec = { value: null };
    if (spec.hold) {
      return new Promise((resolve, reject) => held.push({ cmd, args: copy(args), resolve, reject }));
    }
    if ('error' in spec) return Promise.reject(copy(spec.error));
    return Promise.resolve(copy(spec.value));
  }
  function invoke(cmd, args, options) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer);
      calls.push({ cmd, bytes: Array.from(bytes), headers: copy(options && options.headers) || {} });
    } else {
      calls.push({ cmd, args: copy(args) });
    }
    return answer(cmd, args);
  }
  function listen(event, handler) {
    const entry = { event, handler };
    listeners.push(entry);
    return Promise.resolve(() => {
      const i = listeners.indexOf(entry);
      if (i >= 0) listeners.splice(i, 1);
    });
  }
  Object.defineProperty(window, '__KAVRO_SHELL__', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false,
  });
  window.__fakeShell = {
    calls,
    violations,
    // spec: {value} | {error} | {hold: true} | {route: {pathPrefix: spec}}, or a list of specs.
    answer(cmd, spec) { answers.set(cmd, spec); },
    emit(event, payload) {
      listeners.filter((l) => l.event === event).forEach((l) => l.handler({ event, payload: copy(payload) }));
    },
    listening(event) { return listeners.filter((l) => l.event === event).length; },
    held() { return held.map((h) => ({ cmd: h.cmd, args: h.args })); },
    // Answers the first held call of `cmd` (or the held call at `index` of all held calls).
    release(cmd, spec, index) {
      const i = index === undefined ? held.findIndex((h) => h.cmd === cmd) : index;
      if (i < 0 || i >= held.length) throw new Error(`no held ${cmd}`);
      const [h] = held.splice(i, 1);
      if (spec && 'error' in spec) h.reject(copy(spec.error));
      else h.resolve(copy(spec ? spec.value : null));
    },
  };
}

export const SIGNED_IN = {
  serverUrl: 'http://127.0.0.1:9', authToken: 'kvs1_••••', accountEmail: 'ann@example.com',
  accountName: 'Ann', accountTutorId: 'T-1', language: 'en', languageConfirmed: true,
  tutorDevice: 'default', studentSource: 'system', onboarded: true,
};
export const IDLE = { active: false, sessionId: null, elapsedSec: 0, capMinutes: 0, audioWarnings: [] };
export const LINUX = { platform: 'linux', winBuild: 0, contentProtectionSupported: false, appVersion: '0.1.11' };

// Answers for a signed-in tutor with an empty day, to be overridden per test.
export function bootAnswers(overrides = {}) {
  return {
    get_settings: { value: SIGNED_IN },
    get_platform_info: { value: LINUX },
    session_state: { value: IDLE },
    calendar_api: { value: { status: 200, body: [] } },
    ...overrides,
  };
}

// One browser and one page server for a test file; every page it opens fails its test on a page
// error, a console error or a policy violation (checked by `finish`).
export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.profile = mkdtempSync(join(tmpdir(), 'kavro-chromium-'));
    env.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run', '--disable-quic'],
    });
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
    if (env.profile) rmSync(env.profile, { recursive: true, force: true });
  });

  // Opens the main page. options: answers, storage, storageThrows, noShell, colorScheme, width,
  // height, timezoneId, clock (a time to install Playwright's clock at; it stands paused one second
  // later from before the page loads), path, ready (a global the page's scripts publish; KAVRO_HOST),
  // beforeLoad(page).
  env.open = async (options = {}) => {
    const context = await env.browser.newContext({
      viewport: { width: options.width ?? 980, height: options.height ?? 640 },
      timezoneId: options.timezoneId,
      colorScheme: options.colorScheme ?? 'light',
      reducedMotion: 'reduce',
    });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
    });
    await page.addInitScript(installFakeShell, {
      answers: options.answers ?? bootAnswers(),
      storage: options.storage,
      storageThrows: options.storageThrows,
      noShell: options.noShell,
    });
    if (options.clock !== undefined) {
      // The clock stands still from the start: it moves only when the test moves it.
      await page.clock.install({ time: options.clock });
      await page.clock.pauseAt(new Date(options.clock).getTime() + 1000);
    }
    if (options.beforeLoad) await options.beforeLoad(page);
    await page.goto(env.server.url + (options.path ?? '/index.html'));
    // The page's scripts have run by its load event: the host (or the global named by `ready`) is
    // there, or the page is broken.
    assert.equal(await page.evaluate((g) => typeof window[g], options.ready ?? 'KAVRO_HOST'), 'object', problems.join('\n'));
    const handle = {
      page,
      context,
      problems,
      calls: (cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => !c || x.cmd === c), cmd),
      answer: (cmd, spec) => page.evaluate(([c, s]) => window.__fakeShell.answer(c, s), [cmd, spec]),
      emit: (event, payload) => page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload]),
      release: (cmd, spec, index) => page.evaluate(([c, s, i]) => window.__fakeShell.release(c, s, i ?? undefined), [cmd, spec, index ?? null]),
      held: () => page.evaluate(() => window.__fakeShell.held()),
      clearCalls: () => page.evaluate(() => { window.__fakeShell.calls.length = 0; }),
      // Lets queued promise work and the 80 ms sync timer run without moving a fake clock far.
      settle: async () => {
        if (options.clock !== undefined) await page.clock.runFor(100);
        else await page.waitForTimeout(120);
      },
      async finish() {
        const violations = await page.evaluate(() => window.__fakeShell.violations);
        await context.close();
        assert.deepEqual([...problems, ...violations.map((v) => `policy violation: ${v}`)], []);
      },
    };
    return handle;
  };

  // axe with the page's policy in force; answers the serious and critical findings.
  env.axe = async (page) => {
    await page.evaluate(AXE_SOURCE);
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  };

  env.shot = async (page, name) => {
    mkdirSync(SHOTS_DIR, { recursive: true });
    await page.screenshot({ path: join(SHOTS_DIR, `${name}.png`) });
  };
  return env;
}
