// The update prompt against hk-testhost and a release feed of our own on loopback HTTPS: the
// automatic checks on the page's clock, the pill and the toasts, manual checks from the settings,
// an installation with the progress bar fed by the real channel (the installer starts and the
// host ends with status 0 once the page has the last progress message), a failed installation
// followed by a fresh check, and an install error that quotes a feed's text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  QUIET, VERSION, startHost, launchBrowser, newPage, until, textOf, waitText, toastIs, settle, openDashboard
} from './support/harness.mjs';
import { startFeed, makeKey, installerScript, updaterArgs } from './update-feed.mjs';

const SIX_HOURS = 6 * 60 * 60 * 1000;
const MIB = 1048576;
// The harness's quiet settings one at a time: the automatic checks off, for the manual checks;
// reminders off with the automatic checks left on, so that no reminder toast comes between the
// update toasts.
const AUTO_OFF = { 'hk-upd': QUIET['hk-upd'] };
const REMINDERS_OFF = { 'hk-notif': QUIET['hk-notif'] };

let browser;
let feed;
let keys;
let key;
let otherKey;

before(async () => {
  browser = await launchBrowser();
  feed = await startFeed();
  keys = mkdtempSync(join(tmpdir(), 'hk-keys-'));
  key = makeKey(keys, 'ours');
  otherKey = makeKey(keys, 'other');
});

after(async () => {
  await browser?.close();
  await feed?.stop();
  if (keys) rmSync(keys, { recursive: true, force: true });
});

async function withUpdateHost(fn) {
  const host = await startHost({ args: updaterArgs(feed, key) });
  try {
    return await fn(host);
  } finally {
    await host.stop();
  }
}

// With a `day`, the page's clock stands still from 09:00:01 and moves only with runFor().
async function openPage(host, opts = {}) {
  const page = await newPage(browser, opts);
  if (opts.day) await page.clock.pauseAt(new Date(opts.day + 'T09:00:01'));
  await openDashboard(page, host.url + 'index.html');
  return page;
}

const checks = (page) => page.commands.filter((c) => c === 'check_update').length;
const answered = (host) => (host.output().match(/\[update\] check/g) || []).length;
const toastShown = (page) => page.evaluate(() => document.getElementById('toast').classList.contains('show'));

function announceRelease(version = '0.2.0') {
  feed.announce(version, 'c2ln', { notes: 'Быстрее поиск\nИсправления', pub_date: '2026-12-05T10:00:00+03:00' });
}

test('automatic checks: one 5 s after start, then one every 6 hours; pill and toast once', async () => {
  announceRelease();
  await withUpdateHost(async (host) => {
    const page = await openPage(host, { day: '2026-11-13', storage: REMINDERS_OFF });
    await page.clock.runFor(4900);
    await settle(page);
    assert.equal(checks(page), 0);
    assert.equal(await page.locator('#updPill').count(), 0);

    await page.clock.runFor(100);
    await toastIs(page, 'Доступна версия 0.2.0');
    await waitText(page, '#updPill', 'Обновление 0.2.0');
    assert.equal(checks(page), 1);

    // The repeating check is counted from the start of the watch; finding 0.2.0 again is silent.
    await page.clock.runFor(SIX_HOURS - 5000 - 50);
    await settle(page);
    assert.equal(checks(page), 1);
    assert.equal(await toastShown(page), false);
    await page.clock.runFor(50);
    await until(() => answered(host) === 2);
    await settle(page);
    assert.equal(checks(page), 2);
    assert.equal(await toastShown(page), false);
    assert.equal(await page.locator('#updPill').count(), 1);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

test('the settings switch stops and restarts the automatic checks', async () => {
  announceRelease();
  await withUpdateHost(async (host) => {
    const page = await openPage(host, { day: '2026-11-13' });
    await page.clock.runFor(2000);
    await page.click('#tuneBtn');
    await page.uncheck('#uAuto');
    assert.equal(await page.evaluate(() => localStorage.getItem('hk-upd')), '{"auto":false}');
    await page.clock.runFor(SIX_HOURS + 10000);
    await settle(page);
    assert.equal(checks(page), 0);

    await page.check('#uAuto');
    await page.clock.runFor(4999);
    await settle(page);
    assert.equal(checks(page), 0);
    await page.clock.runFor(1);
    await until(() => checks(page) === 1);
    // The redraw for the pill keeps the settings dialog open.
    await waitText(page, '#updPill', 'Обновление 0.2.0');
    assert.equal(await page.locator('#scrim.show #uAuto').count(), 1);
    await page.context().close();
  });
});

test('manual checks from the settings: latest version, a failure, then a found release', async () => {
  await withUpdateHost(async (host) => {
    const page = await openPage(host, { day: '2026-11-13', storage: AUTO_OFF });
    await page.click('#tuneBtn');

    feed.announce(VERSION, 'c2ln');
    await page.click('#uCheck');
    await waitText(page, '#uStat', 'Установлена последняя версия');
    assert.equal(await textOf(page, '#toast'), `У вас последняя версия — ${VERSION}`);

    feed.route('/latest.json', { status: 500 });
    await page.click('#uCheck');
    const failure = 'Could not fetch a valid release JSON from the remote';
    await waitText(page, '#uStat', 'Не удалось: ' + failure);
    assert.equal(await textOf(page, '#toast'), 'Не удалось проверить: ' + failure);
    await page.click('#cancel');
    await page.click('#tuneBtn');
    assert.equal(await textOf(page, '#uStat'), 'Последняя проверка не удалась');

    // A found release replaces the settings with the update dialog; no toast for a manual check.
    await page.clock.runFor(2000);
    announceRelease();
    await page.click('#uCheck');
    await page.locator('#updGo').waitFor();
    assert.equal(await toastShown(page), false);
    assert.equal(await page.locator('#uCheck').count(), 0);
    assert.equal(await textOf(page, '#modal h3'), 'Доступна версия 0.2.0');
    assert.equal(await textOf(page, '#modal .mhead .ty'), `HoardKit · сейчас ${VERSION}`);
    assert.equal(await textOf(page, '#modal .upddate'), 'Выпущена 5 декабря 2026 г.');
    assert.equal(await textOf(page, '#modal .updnotes'), 'Быстрее поиск\nИсправления');
    assert.equal(await page.locator('#updProg').isVisible(), false);
    assert.equal(await textOf(page, '#updPill'), 'Обновление 0.2.0');

    // A release without notes and date: neither line.
    feed.announce('0.2.1', 'c2ln');
    await page.click('#cancel');
    await page.click('#tuneBtn');
    await page.click('#uCheck');
    await waitText(page, '#modal h3', 'Доступна версия 0.2.1');
    assert.equal(await page.locator('#modal .upddate, #modal .updnotes').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

test('installing: progress bar from the channel, installer started with its switches, exit 0', async () => {
  const work = mkdtempSync(join(tmpdir(), 'hk-install-'));
  const argsFile = join(work, 'args.txt');
  const pkg = installerScript(argsFile, 4 * MIB);
  feed.serveFile('/pkg', pkg, { chunks: [MIB, MIB, MIB, MIB], chunk_delay: 1.0 });
  feed.announce('0.2.0', key.sign(pkg, 'timestamp:1\tfile:hoardkit\tversion:0.2.0'));
  const host = await startHost({ args: updaterArgs(feed, key) });
  try {
    const page = await openPage(host, { storage: AUTO_OFF });
    await page.click('#tuneBtn');
    await page.click('#uCheck');
    await page.click('#updGo');
    assert.equal(await page.locator('#updGo').isDisabled(), true);
    assert.equal(await page.locator('#cancel').isDisabled(), true);
    assert.equal(await page.locator('#updProg').isVisible(), true);

    await waitText(page, '#updTxt', 'Скачивание… 1,0 из 4,0 МБ');
    // The style reads back in the browser's own form ("25%" for 25.0 %).
    assert.equal(await page.evaluate(() => parseFloat(document.getElementById('updBar').style.width)), 25);

    const { code } = await until(async () => (host.proc.exitCode !== null ? { code: host.proc.exitCode } : null));
    assert.equal(code, 0);
    // The last progress message reached the page before the host ended.
    await waitText(page, '#updTxt', 'Подпись проверена, запускаю установку…');
    assert.equal(await page.evaluate(() => document.getElementById('updBar').style.width), '100%');
    await until(() => existsSync(argsFile));
    assert.equal(readFileSync(argsFile, 'utf8'), '/P\n/UPDATE\n/R\n/ARGS\n');
    assert.match(host.output(), /\[update\] check: 0\.2\.0\n/);
    assert.doesNotMatch(host.output(), /install error/);
    await page.context().close();
  } finally {
    await host.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

test('a failed installation shows its error, and a fresh check offers the release again', async () => {
  const work = mkdtempSync(join(tmpdir(), 'hk-install-'));
  const argsFile = join(work, 'args.txt');
  const pkg = installerScript(argsFile, 3000);
  feed.serveFile('/pkg', pkg, {});
  feed.announce('0.2.0', otherKey.sign(pkg));
  await withUpdateHost(async (host) => {
    assert.deepEqual(await host.invoke('install_update', { onProgress: '__CHANNEL__:7' }),
      { err: 'Сначала проверьте обновления' });

    const page = await openPage(host, { storage: AUTO_OFF });
    await page.click('#tuneBtn');
    await page.click('#uCheck');
    await page.locator('#updGo').waitFor();

    // A malformed channel leaves the found release in place for the real attempt below.
    assert.deepEqual(await host.invoke('install_update', { onProgress: 'chan' }), {
      err: 'invalid channel value `chan`, expected a string in the `__CHANNEL__:ID` format' });

    await page.click('#updGo');
    await until(async () => (await textOf(page, '#updErr'))?.startsWith('Не удалось обновить: '));
    assert.match(await textOf(page, '#updErr'),
      /^Не удалось обновить: the update was signed with another key \(key id [0-9A-F]{16}, expected [0-9A-F]{16}\)$/);
    assert.equal(await page.locator('#updErr').isVisible(), true);
    assert.equal(await page.locator('#updProg').isVisible(), false);
    assert.equal(await page.locator('#updGo').isDisabled(), false);
    assert.equal(await page.locator('#cancel').isDisabled(), false);
    assert.match(host.output(), /\[update\] install error: the update was signed with another key/);

    // The fresh automatic check finds 0.2.0 again: pill, toast, and the dialog stays open.
    await until(() => checks(page) === 2);
    await toastIs(page, 'Доступна версия 0.2.0');
    assert.equal(await page.locator('#scrim.show #updGo').count(), 1);
    assert.equal(await textOf(page, '#updPill'), 'Обновление 0.2.0');
    assert.equal(existsSync(argsFile), false);
    assert.equal(host.proc.exitCode, null);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
  rmSync(work, { recursive: true, force: true });
});

test('an install error that quotes a package address with a line feed or a direction mark is one visible diagnostic line', async () => {
  const cases = [
    ['http://x/\n[vault] init: forged', 'forged',
      '[update] install error: the update package `http://x/\\n[vault] init: forged` is not an HTTPS address'],
    ['http://user \u202eexe.txt\u202c ok', 'exe.txt',
      '[update] install error: the update package `http://user \\u202eexe.txt\\u202c ok` is not an HTTPS address'],
  ];
  for (const [address, marker, line] of cases) {
    feed.route('/latest.json', { body: JSON.stringify({
      version: '0.2.0', platforms: { 'linux-x86_64': { url: address, signature: 'c2ln' } } }) });
    await withUpdateHost(async (host) => {
      assert.equal((await host.invoke('check_update')).ok?.version, '0.2.0');
      assert.deepEqual(await host.invoke('install_update', { onProgress: '__CHANNEL__:1' }),
        { err: `the update package \`${address}\` is not an HTTPS address` });
      await until(() => host.output().includes('install error'));
      assert.deepEqual(host.output().split('\n').filter((text) => text.includes(marker)), [line]);
    });
  }
});
