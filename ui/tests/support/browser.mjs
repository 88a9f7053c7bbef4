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

// The factor that stretches every time bound of the page tests on a small or busy machine, as it
// stretches the C++ tests' bounds: KAVRO_TEST_TIME_SCALE (set by scripts/run-tests.sh), between 1
// and 20, 1 when unset or unreadable.
export const TIME_SCALE = (() => {
  const value = Number.parseFloat(process.env.KAVRO_TEST_TIME_SCALE ?? '');
  return value >= 1 ? Math.min(value, 20) : 1;
})();
// A bound of `ms` milliseconds stretched by the scale.
export const scaled = (ms) => Math.round(ms * TIME_SCALE);
// The bound of a wait for something a test needs (a launch, a navigation, an element, a condition
// the page reaches by itself): minutes that only a hang reaches, stretched by the scale. Playwright's
// own default of 30 s was seen to run out for a page load beside a busy suite.
export const HANG_LIMIT = scaled(120000);
const PLAYWRIGHT_LIMIT = HANG_LIMIT;

// Until every finite animation and transition of the page has finished (a theme's colours easing
// in, a toast fading): a picture or a contrast check then sees the end state, however slow the
// machine. Asking for the animations applies pending style changes first, so a transition that a
// change just started is among them.
export function animationsDone(page) {
  return page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.playState !== 'paused' && a.effect && a.effect.getComputedTiming().endTime !== Infinity)
    .map((a) => a.finished.catch(() => {}))));
}

// Until the page has painted a frame after everything queued so far (work put off to the next
// frame included). Not for a page on a paused fake clock, whose frames only the test moves.
export function nextFrame(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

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
    // {route: {pathPrefix: spec}}: by the longest prefix of the relayed path. A key "METHOD /prefix"
    // answers that method alone and comes before the plain prefixes, so that a held request is not
    // taken by a list reload of the same path that happens to come first.
    if (spec && spec.route) {
      const path = (args && args.path) || '';
      const method = (args && args.method) || '';
      const longest = (keys) => keys.sort((a, b) => b.length - a.length)[0];
      const key = longest(Object.keys(spec.route).filter((k) => k.startsWith(`${method} /`) && path.startsWith(k.slice(method.length + 1))))
        ?? longest(Object.keys(spec.route).filter((k) => k.startsWith('/') && path.startsWith(k)));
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
    // spec: {value} | {error} | {hold: true} | {route: {pathPrefix or 'METHOD pathPrefix': spec}}, or a
    // list of specs.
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
      // Chromium's headless shell, not the browser: the same engine without the browser's own
      // layers, at about a third of the processor time a file (a page file in the browser kept
      // four cores busy).
      executablePath: '/usr/lib/chromium/chromium-headless-shell',
      headless: true,
      timeout: PLAYWRIGHT_LIMIT,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run', '--disable-quic'],
    });
  });
  // A tab kept from a case that ended cleanly, for the next plain open (see `env.open`), with the
  // time zone of its browser context.
  let kept = null;
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
    if (env.profile) rmSync(env.profile, { recursive: true, force: true });
  });

  // Opens the main page. options: answers, storage, storageThrows, noShell, colorScheme, width,
  // height, timezoneId, clock (a time to install Playwright's clock at; it stands paused one second
  // later from before the page exists), path, ready (a global the page's scripts publish;
  // KAVRO_HOST), beforeLoad(page).
  //
  // A plain open (no clock, nothing done before the load, storage that works) loads its page in the
  // tab a plain case left behind when it ended cleanly, instead of a browser context of its own:
  // that tab's storage was emptied, its fake shell removed, and its size, colours and network are
  // set afresh here. A context of its own costs a page process and its set-up each time, about
  // twice the processor time of a load in a kept tab.
  env.open = async (options = {}) => {
    const viewport = { width: options.width ?? 980, height: options.height ?? 640 };
    const colorScheme = options.colorScheme ?? 'light';
    const plain = options.clock === undefined && options.beforeLoad === undefined && !options.storageThrows;
    let context;
    let page;
    if (plain && kept && kept.timezoneId === options.timezoneId) {
      ({ context, page } = kept);
      kept = null;
      await context.setOffline(false);
      await page.setViewportSize(viewport);
      await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
    } else {
      context = await env.browser.newContext({ viewport, timezoneId: options.timezoneId, colorScheme, reducedMotion: 'reduce' });
      context.setDefaultTimeout(PLAYWRIGHT_LIMIT);
      context.setDefaultNavigationTimeout(PLAYWRIGHT_LIMIT);
    }
    if (options.clock !== undefined) {
      // The clock stands still from the start: it moves only when the test moves it. Installed while
      // the context has no page, so no document's clock runs meanwhile; every document the context
      // loads starts paused at exactly this time, however long the machine takes to get there.
      await context.clock.install({ time: options.clock });
      await context.clock.pauseAt(new Date(options.clock).getTime() + 1000);
    }
    page ??= await context.newPage();
    const problems = [];
    const onError = (e) => problems.push(`page error: ${e.message}`);
    const onConsole = (m) => {
      if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
    };
    page.on('pageerror', onError);
    page.on('console', onConsole);
    const shell = await page.addInitScript(installFakeShell, {
      answers: options.answers ?? bootAnswers(),
      storage: options.storage,
      storageThrows: options.storageThrows,
      noShell: options.noShell,
    });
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
      // Lets queued promise work and the 80 ms sync timer run without moving a fake clock far. On
      // the real clock the wait is a timer of the page's own, which runs only after the page's
      // earlier timers that were due before it, however late a busy machine runs them all.
      settle: async () => {
        if (options.clock !== undefined) await page.clock.runFor(100);
        else await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 120)));
      },
      async finish() {
        const violations = await page.evaluate(() => window.__fakeShell.violations);
        const found = [...problems, ...violations.map((v) => `policy violation: ${v}`)];
        // The tab is kept when nothing else was opened in its context and the case ended cleanly,
        // one tab at a time. It leaves the case's page at once, so that nothing the page still does
        // reaches the next case.
        if (plain && found.length === 0 && context.pages().length === 1 && !kept) {
          page.off('pageerror', onError);
          page.off('console', onConsole);
          await shell.dispose();
          await page.evaluate(() => { localStorage.clear(); sessionStorage.clear(); });
          await context.clearCookies();
          await page.goto('about:blank');
          kept = { context, page, timezoneId: options.timezoneId };
        } else {
          await context.close();
        }
        assert.deepEqual(found, []);
      },
    };
    return handle;
  };

  // axe with the page's policy in force; answers the serious and critical findings. Colours are
  // judged once every transition has arrived, on a page that stays still while axe reads it: a run
  // during which something began to move (a toast's timer hiding it, say, which a slow run lets
  // happen) is judged again. `only`: the rules to run (all of them when absent).
  env.axe = async (page, only = null) => {
    if (!(await page.evaluate(() => typeof window.axe?.run === 'function'))) await page.evaluate(AXE_SOURCE);
    for (let run = 1; ; run++) {
      await animationsDone(page);
      const result = await page.evaluate(async (rules) => {
        let moved = false;
        const mark = () => { moved = true; };
        const kinds = ['transitionrun', 'animationstart'];
        for (const kind of kinds) document.addEventListener(kind, mark, true);
        try {
          const options = { resultTypes: ['violations'] };
          if (rules) options.runOnly = { type: 'rule', values: rules };
          const found = await window.axe.run(document, options);
          const running = document.getAnimations().some((a) => a.playState === 'running' && a.effect &&
            a.effect.getComputedTiming().endTime !== Infinity);
          return { violations: found.violations, moved: moved || running };
        } finally {
          for (const kind of kinds) document.removeEventListener(kind, mark, true);
        }
      }, only);
      if (!result.moved || run >= 5) {
        return result.violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      }
    }
  };

  // axe judges colours only of what is on screen: this runs it with each element of `selectors`
  // scrolled into view in turn (every match of each), and answers the findings of all the runs. An
  // element that was already whole on screen during an earlier run was judged there and is skipped.
  // The first run has every rule; the later ones only those that depend on what is on screen.
  const ON_SCREEN_RULES = ['color-contrast', 'link-in-text-block'];
  env.axeThrough = async (page, selectors) => {
    const onScreen = () => page.evaluate((sels) => {
      const whole = (el) => {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return false;
        if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) return false;
        for (let box = el.parentElement; box; box = box.parentElement) {
          const style = getComputedStyle(box);
          if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
          const b = box.getBoundingClientRect();
          if (r.top < b.top || r.left < b.left || r.bottom > b.bottom || r.right > b.right) return false;
        }
        return true;
      };
      return sels.map((sel) => [...document.querySelectorAll(sel)].map(whole));
    }, selectors);
    const found = new Set(await env.axe(page));
    const judged = await onScreen();
    for (const [k, selector] of selectors.entries()) {
      const count = await page.locator(selector).count();
      for (let i = 0; i < count; i++) {
        if (judged[k][i]) continue;
        await page.locator(selector).nth(i).evaluate((el) => el.scrollIntoView({ block: 'center' }));
        for (const finding of await env.axe(page, ON_SCREEN_RULES)) found.add(finding);
        (await onScreen()).forEach((seen, j) => seen.forEach((yes, n) => { if (yes) judged[j][n] = true; }));
      }
    }
    return [...found];
  };

  env.shot = async (page, name) => {
    await animationsDone(page);
    mkdirSync(SHOTS_DIR, { recursive: true });
    await page.screenshot({ path: join(SHOTS_DIR, `${name}.png`) });
  };
  return env;
}
