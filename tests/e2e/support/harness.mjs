// Shared helpers of the browser suites.
//
//   startHost({ args, env, home, keep })  starts $HK_TESTHOST (the real dispatcher and vault
//       behind the page over loopback HTTP) with a fresh temporary HOME and XDG_DATA_HOME
//       (pass `home` to reuse a folder, e.g. for a second start), waits for its line
//       "listening http://127.0.0.1:PORT/" and returns { url, port, home, dataHome, vaultPath,
//       output(), invoke(cmd, args), stop() }. `args` are extra options such as
//       ['--keyring', 'memory']. stop() sends SIGTERM, waits, and removes the temporary folder
//       unless `keep` is set or the folder was passed in. `ownKeyring` runs the host on a D-Bus
//       session of its own with gnome-keyring's Secret Service, whose keyring file lives in that
//       HOME: a second start with the same `home` finds what the first one stored, and no other
//       test (ctest runs them in parallel) shares the credential.
//   startKeyring(home)  gnome-keyring's Secret Service, unlocked, on a D-Bus session bus of its
//       own with its keyring file in that folder; returns { env, stop() }. Hosts started with
//       { home, env } share that one credential store, which no other test touches. stall() stops
//       the daemon (SIGSTOP), as a busy daemon or an unanswered prompt holds it; resume() lets it go on.
//   launchBrowser()  headless Chromium from /usr/bin/chromium through playwright-core.
//   newPage(browser, { day, colorScheme, viewport, permissions })  a page in a fresh context:
//       web-font requests are answered locally (empty) so no test waits on the network;
//       `day` ('YYYY-MM-DD') installs Playwright's clock at 09:00 local time of that day before
//       any script runs; page.errors collects uncaught page errors; page.commands collects the
//       names of the commands the page sent to the host, in order. `storage` presets local
//       storage keys before every load (e.g. { 'hk-upd': '{"auto":false}' }).
//   openDashboard(page, url, options)  loads url in the page (options as page.goto takes them) and
//       waits for the first frame of the register: the dashboard's status bar. Returns the page.
//   until(fn, timeoutMs)  polls fn from node (not from the page, whose clock may be paused)
//       until it returns a truthy value, and returns it; 20 s by default, since a loaded machine
//       slows the browser down.
//   textOf(page, sel)  the text of the first element that sel matches, null when there is none.
//   waitText(page, sel, text)  waits until that text is `text`.
//   toastIs(page, text)  waits until the toast shows `text`.
//   settle(page)  lets the page's pending calls finish: a round trip to the host through the
//       page's own bridge.
//   localDay(days, from)  the local date `days` days after `from` (default: now) as YYYY-MM-DD.
//   serveUi()  demonstration mode: a tiny static server for the ui/ folder (no bridge script),
//       returns { url, close() }.
//   withHost / withUi  run a function with the host or the static server and always clean up.
//   browserAndUi()  for a whole test file: launches the browser and serves ui/ before its tests,
//       closes both after them; returns an object whose `browser` and `ui` are set by then.
//   shot(page, name)  saves a screenshot under $HK_BUILD_DIR/artifacts/ (or build/artifacts/).

import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, mkdirSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, extname, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { startBus } from '../remind-bus.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.HK_SOURCE_DIR || resolve(here, '../../..');
export const BUILD_DIR = process.env.HK_BUILD_DIR || join(SOURCE_DIR, 'build');
export const UI_DIR = join(SOURCE_DIR, 'ui');
// The program's version: the project version, which ctest passes to the suites that check it.
export const VERSION = process.env.HK_VERSION;
// Stored settings that turn reminders and automatic update checks off, so that no command of
// theirs interleaves with the ones a test counts.
export const QUIET = { 'hk-notif': '{"enabled":false,"days":14}', 'hk-upd': '{"auto":false}' };

export function vaultPathOf(dataHome) {
  return join(dataHome, 'HoardKit', 'HoardKit', 'data', 'vault.db');
}

// Hosts still running when the test process ends (a failed test that skipped stop()).
const liveHosts = new Set();
process.on('exit', () => {
  for (const pid of liveHosts) {
    try { process.kill(-pid, 'SIGKILL'); } catch { /* already gone */ }
  }
});

const UNLOCKED_KEYRING = resolve(here, '../../support/unlocked-keyring');
const run = promisify(execFile);
const SECRETS_OWNER_PID = ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
  'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.secrets'];
const KEYRING_SHELL = `eval "$('${UNLOCKED_KEYRING}')";` +
  ' export GNOME_KEYRING_CONTROL; exec "$0" "$@"';

export async function startHost({ args = [], env = {}, home, keep = false, ownKeyring = false,
  timeoutMs = 15000 } = {}) {
  const bin = process.env.HK_TESTHOST;
  if (!bin) throw new Error('HK_TESTHOST is not set');
  const ownHome = !home;
  const root = home || mkdtempSync(join(tmpdir(), 'hk-e2e-'));
  const dataHome = join(root, 'data');
  const argv = ['--port', '0', ...args];
  const [file, fileArgs] = ownKeyring
    ? ['dbus-run-session', ['--', 'sh', '-c', KEYRING_SHELL, bin, ...argv]]
    : [bin, argv];
  const proc = spawn(file, fileArgs, {
    env: { ...process.env, HOME: root, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: join(root, 'cache'), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  liveHosts.add(proc.pid);
  let out = '';
  proc.stdout.on('data', (b) => { out += b; });
  proc.stderr.on('data', (b) => { out += b; });
  const exited = new Promise((res) => proc.on('exit', (code, signal) => res({ code, signal })));

  const port = await new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error('hk-testhost did not start:\n' + out)), timeoutMs);
    const look = () => {
      const m = /listening http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) { clearTimeout(timer); res(Number(m[1])); }
    };
    proc.stdout.on('data', look);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rej(new Error(`hk-testhost exited (${code ?? signal}) before listening:\n${out}`));
    });
    look();
  });
  const url = `http://127.0.0.1:${port}/`;

  return {
    url,
    port,
    home: root,
    dataHome,
    vaultPath: vaultPathOf(dataHome),
    proc,
    exited,
    output: () => out,
    // Calls a command the way the page does; resolves { ok } or { err }.
    async invoke(cmd, args = {}) {
      const r = await fetch(url + '__invoke/' + cmd, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return r.json();
    },
    async stop() {
      // The host runs in a process group of its own (with its D-Bus session when it has one).
      const signal = (sig) => { try { process.kill(-proc.pid, sig); } catch { /* already gone */ } };
      if (proc.exitCode === null && proc.signalCode === null) {
        signal('SIGTERM');
        const t = setTimeout(() => signal('SIGKILL'), 5000);
        await exited;
        clearTimeout(t);
      }
      signal('SIGTERM');
      liveHosts.delete(proc.pid);
      if (ownHome && !keep) rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function withHost(opts, fn) {
  const host = await startHost(opts);
  try {
    return await fn(host);
  } finally {
    await host.stop();
  }
}

export async function startKeyring(home) {
  const bus = await startBus();
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), DBUS_SESSION_BUS_ADDRESS: bus.address };
  let daemon;
  try {
    await run(UNLOCKED_KEYRING, [], { env });
    // The daemon is no child of ours, so it is ended by the id of the process that owns the name.
    const { stdout } = await run('dbus-send', SECRETS_OWNER_PID, { env });
    daemon = Number(/uint32 (\d+)/.exec(stdout)[1]);
  } catch (e) {
    await bus.stop();
    throw e;
  }
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    stall() { process.kill(daemon, 'SIGSTOP'); },
    resume() { process.kill(daemon, 'SIGCONT'); },
    async stop() {
      try {
        process.kill(daemon, 'SIGCONT');
        process.kill(daemon, 'SIGTERM');
      } catch { /* already gone */ }
      await bus.stop();
    },
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-sync'],
  });
}

export async function newPage(browser, { day, colorScheme = 'light', viewport = { width: 1280, height: 820 },
  permissions = [], locale = 'ru-RU', timezoneId, storage } = {}) {
  const context = await browser.newContext({ colorScheme, viewport, locale, timezoneId, permissions });
  const page = await context.newPage();
  page.errors = [];
  page.commands = [];
  page.on('pageerror', (e) => page.errors.push(e));
  page.on('request', (r) => {
    const m = /\/__invoke\/([^/?#]+)/.exec(r.url());
    if (m) page.commands.push(decodeURIComponent(m[1]));
  });
  await context.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) =>
    route.fulfill({ status: 200, contentType: 'text/css', body: '' }));
  if (storage) {
    await context.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  if (day) await page.clock.install({ time: new Date(day + 'T09:00:00') });
  return page;
}

export async function openDashboard(page, url, options) {
  await page.goto(url, options);
  await page.locator('.statbar').waitFor();
  return page;
}

export async function until(fn, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export function textOf(page, sel) {
  return page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
}

export function waitText(page, sel, text) {
  return until(async () => (await textOf(page, sel)) === text);
}

export function toastIs(page, text) {
  return until(() => page.evaluate((t) => {
    const el = document.getElementById('toast');
    return !!el && el.classList.contains('show') && el.textContent === t;
  }, text));
}

export async function settle(page) {
  await page.evaluate(() => fetch('/__invoke/vault_status', { method: 'POST', body: '{}',
    headers: { 'Content-Type': 'application/json' } }));
}

export function localDay(days = 0, from = new Date()) {
  const d = new Date(from);
  d.setDate(d.getDate() + days);
  const pad = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
}

const TYPES_BY_EXT = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export async function serveUi(dir = UI_DIR) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const name = path === '/' ? 'index.html' : path.slice(1);
    const file = join(dir, name);
    if (name.includes('..') || !existsSync(file) || !TYPES_BY_EXT[extname(file)]) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES_BY_EXT[extname(file)] }).end(readFileSync(file));
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  return { url, close: () => new Promise((res) => server.close(res)) };
}

export async function withUi(fn) {
  const ui = await serveUi();
  try {
    return await fn(ui);
  } finally {
    await ui.close();
  }
}

export function browserAndUi() {
  const shared = {};
  before(async () => {
    shared.browser = await launchBrowser();
    shared.ui = await serveUi();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.ui?.close();
  });
  return shared;
}

export async function shot(page, name, opts = {}) {
  const dir = join(BUILD_DIR, 'artifacts');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name.endsWith('.png') ? name : name + '.png');
  await page.screenshot({ path, ...opts });
  return path;
}
