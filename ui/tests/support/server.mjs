// A loopback server that serves the page folder the way the program's shell serves its embedded
// pages: the same file set under the same paths (taken from the build's own asset list), the same
// fallback to the main page, the same content types and the completed content security policy
// (directives read from the application configuration's source, script hashes computed here from
// the served files as the build computes them).
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const REPO_DIR = join(UI_DIR, '..');

// served path ("/index.html") -> source file, as src/shell/CMakeLists.txt forms the embedded set.
export function assetTable() {
  const dir = mkdtempSync(join(tmpdir(), 'kavro-assets-'));
  try {
    const out = join(dir, 'assets.txt');
    execFileSync('cmake', [`-DKAVRO_SOURCE_DIR=${REPO_DIR}`, `-DOUT=${out}`, '-P',
      join(UI_DIR, 'tests', 'support', 'asset-list.cmake')], { stdio: ['ignore', 'ignore', 'inherit'] });
    const table = new Map();
    for (const line of readFileSync(out, 'utf8').split('\n')) {
      if (!line) continue;
      const [served, source] = line.split('\t');
      table.set(served, source);
    }
    return table;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function cppConstant(header, name) {
  const m = header.match(new RegExp(`${name}\\s*=\\s*"([^"]*)"`));
  if (!m) throw new Error(`app_config.h has no ${name}`);
  return m[1];
}

// The policy's directives in their order, read from content_security_policy() in app_config.cpp.
export function policyDirectives(frameOrigin) {
  const header = readFileSync(join(REPO_DIR, 'src', 'shell', 'app_config.h'), 'utf8');
  const source = readFileSync(join(REPO_DIR, 'src', 'shell', 'app_config.cpp'), 'utf8');
  const scheme = cppConstant(header, 'kScheme');
  const origin = cppConstant(header, 'kOrigin');
  const frame = frameOrigin ?? cppConstant(header, 'kAccountSiteOrigin');
  const body = source.slice(source.indexOf('content_security_policy('));
  const list = body.slice(0, body.indexOf('};'));
  const directives = [];
  for (const m of list.matchAll(/\{"([a-z-]+)",\s*\{([^}]*)\}\}/g)) {
    const sources = m[2].split(',').map((s) => s.trim()).filter(Boolean).map((token) => {
      if (token.startsWith('"')) return JSON.parse(token);
      if (token === 'scheme_source') return `${scheme}:`;
      if (token === 'origin_source') return origin;
      if (token === 'std::string(frame_origin)') return frame;
      throw new Error(`unknown policy source in app_config.cpp: ${token}`);
    });
    directives.push({ name: m[1], sources });
  }
  if (directives.length === 0) throw new Error('no policy directives found in app_config.cpp');
  return directives;
}

const sha256 = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

function inlineScriptHashes(html) {
  const hashes = [];
  for (const m of html.matchAll(/<script>([\s\S]*?)<\/script>/g)) hashes.push(sha256(Buffer.from(m[1], 'utf8')));
  return hashes;
}

function contentType(body, path) {
  const head = body.subarray(0, 4).toString('latin1');
  if (head === 'wOFF' || head === 'wOF2') return 'application/font-woff';
  if (head === 'OTTO' || head === '\x00\x01\x00\x00' || head === 'true') return 'application/font-sfnt';
  const text = body.subarray(0, 64).toString('utf8').replace(/^\uFEFF/, '').trimStart().toLowerCase();
  if (/^(<!doctype html|<html|<head)[\s>]/.test(text)) return 'text/html';
  const ext = path.includes('.') ? path.slice(path.lastIndexOf('.') + 1) : '';
  return { css: 'text/css', js: 'text/javascript', html: 'text/html', txt: 'text/plain' }[ext] ?? 'application/octet-stream';
}

function normalizePath(requestPath) {
  let p = requestPath.endsWith('/') ? requestPath.slice(0, -1) : requestPath;
  try {
    p = decodeURIComponent(p);
  } catch {
    p = unescape(p);
  }
  if (p.startsWith('/')) p = p.slice(1);
  return p === '' ? 'index.html' : p;
}

export async function startServer({ frameOrigin } = {}) {
  const table = assetTable();
  const directives = policyDirectives(frameOrigin);
  const scriptHashes = [...table].filter(([served]) => served.endsWith('.js')).map(([, src]) => sha256(readFileSync(src)));
  const requests = [];

  function policyFor(html) {
    const own = inlineScriptHashes(html);
    return directives.map(({ name, sources }) => {
      const all = name === 'script-src' ? [...sources, ...scriptHashes, ...own] : sources;
      return [name, ...all].join(' ');
    }).join('; ');
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const path = `/${normalizePath(url.pathname)}`;
    const served = [path, `${path}.html`, `${path}/index.html`, '/index.html'].find((p) => table.has(p));
    const body = readFileSync(table.get(served));
    const headers = { 'Content-Type': contentType(body, served), 'Cache-Control': 'no-store' };
    if (served.endsWith('.html')) headers['Content-Security-Policy'] = policyFor(body.toString('utf8'));
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    table,
    requests,
    policyFor,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
