// The page's start-up sequence against the real native side (hk-testhost).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  QUIET, VERSION, launchBrowser, newPage, startHost, startKeyring, withHost, until, textOf, openDashboard
} from './support/harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const statValues = (page) => page.$$eval('.stat .v', (els) => els.map((e) => e.textContent));

test('a first start creates and seeds the vault, then draws the dashboard', async () => {
  await withHost({ args: ['--keyring', 'memory'] }, async (host) => {
    const page = await newPage(browser, { day: '2026-11-13', storage: QUIET });
    await openDashboard(page, host.url + 'index.html');
    assert.deepEqual(page.commands,
      ['vault_status', 'init_vault', 'seed', 'vault_status', 'app_version', 'list_projects']);
    assert.deepEqual(await statValues(page), ['5', '34', '7', '₽ 63\u00a0300']);
    assert.equal(await page.textContent('.appver'), `HoardKit ${VERSION}`);

    // What the vault holds now: the sample register with its secrets encrypted.
    const { ok: listed } = await host.invoke('list_projects');
    assert.deepEqual(listed.map((p) => [p.id, p.items.length]), [['shop', 12], ['corp', 6], ['crm', 12], ['blog', 4]]);
    const items = listed.flatMap((p) => p.items);
    assert.equal(items.filter((it) => it.hasSecret).length, 7);
    assert.ok(items.every((it) => !('secret' in it)));
    const account = listed[0].items[3];
    assert.deepEqual(await host.invoke('reveal_secret', { id: account.id }), { ok: 'Kx7-mP2q-Rw9t-Lz4!' });

    // The page loaded again while the host keeps running: the vault is open, nothing is seeded.
    page.commands.length = 0;
    await page.reload();
    await page.waitForSelector('.statbar');
    assert.deepEqual(page.commands, ['vault_status', 'app_version', 'list_projects']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

test('a second start of the program unlocks from the credential store and adds nothing', async () => {
  const first = await startHost({ ownKeyring: true, keep: true });
  try {
    const page = await newPage(browser, { day: '2026-11-13', storage: QUIET });
    await openDashboard(page, first.url + 'index.html');
    await page.context().close();
  } finally {
    await first.stop();
  }
  await withHost({ ownKeyring: true, home: first.home }, async (host) => {
    const page = await newPage(browser, { day: '2026-11-13', storage: QUIET });
    await openDashboard(page, host.url + 'index.html');
    assert.deepEqual(page.commands, ['vault_status', 'unlock_auto', 'app_version', 'list_projects']);
    assert.deepEqual(await statValues(page), ['5', '34', '7', '₽ 63\u00a0300']);
    await page.context().close();
  });
});

// Two hosts on one new data folder and one gnome-keyring, each with a page of its own that has
// not loaded yet, as two windows started together; all of them are ended afterwards.
async function withTwoStarts(fn) {
  const home = mkdtempSync(join(tmpdir(), 'hk-e2e-'));
  const keyring = await startKeyring(home);
  const hosts = [];
  try {
    hosts.push(await startHost({ home, env: keyring.env }));
    hosts.push(await startHost({ home, env: keyring.env }));
    const pages = await Promise.all(hosts.map(() => newPage(browser, { day: '2026-11-13', storage: QUIET })));
    await fn({ keyring, hosts, pages });
  } finally {
    for (const host of hosts) await host.stop();
    await keyring.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

test('two starts on one new folder: the one whose init_vault finds the vault made opens it, nothing is seeded twice',
  () => withTwoStarts(async ({ hosts, pages: [early, late] }) => {
    // The late start has found no vault; its init_vault waits until the early start is done.
    let release;
    const released = new Promise((r) => { release = r; });
    const held = new Promise((hold) => late.route(/\/__invoke\/init_vault$/, async (route) => {
      hold();
      await released;
      await route.continue();
    }));
    await late.goto(hosts[1].url + 'index.html');
    await held;
    await openDashboard(early, hosts[0].url + 'index.html');
    assert.deepEqual(early.commands,
      ['vault_status', 'init_vault', 'seed', 'vault_status', 'app_version', 'list_projects']);
    release();

    await late.waitForSelector('.statbar');
    assert.deepEqual(late.commands, ['vault_status', 'init_vault', 'unlock_auto', 'app_version', 'list_projects']);
    assert.equal(await textOf(late, '#toast'), '');
    for (const page of [early, late]) {
      assert.deepEqual(await statValues(page), ['5', '34', '7', '₽ 63\u00a0300']);
      assert.equal(await page.textContent('.appver'), `HoardKit ${VERSION}`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
    const { ok: listed } = await hosts[1].invoke('list_projects');
    assert.deepEqual(listed.map((p) => [p.id, p.items.length]), [['shop', 12], ['corp', 6], ['crm', 12], ['blog', 4]]);
  }));

test('two starts on one new folder while the keyring stalls: both wait for it and show the register',
  () => withTwoStarts(async ({ keyring, hosts, pages }) => {
    keyring.stall();
    try {
      await Promise.all(pages.map((page, n) => page.goto(hosts[n].url + 'index.html')));
      // Longer than the database's 5 s busy time-out: no start may fail on the file's lock meanwhile.
      await new Promise((r) => setTimeout(r, 8000));
    } finally {
      keyring.resume();
    }
    await Promise.all(pages.map((page) => page.waitForSelector('.statbar')));
    const sequences = pages.map((page) => page.commands.join(' ')).sort();
    assert.deepEqual(sequences, [
      'vault_status init_vault seed vault_status app_version list_projects',
      'vault_status init_vault unlock_auto app_version list_projects',
    ]);
    for (const page of pages) {
      assert.equal(await textOf(page, '#toast'), '');
      assert.deepEqual(await statValues(page), ['5', '34', '7', '₽ 63\u00a0300']);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
    const { ok: listed } = await hosts[0].invoke('list_projects');
    assert.equal(listed.length, 4);
  }));

test('a refused start-up command falls back to the sample register; later actions still reach the host', async () => {
  await withHost({ args: ['--keyring', 'refuse'] }, async (host) => {
    const page = await newPage(browser, { day: '2026-11-13' });
    await page.clock.pauseAt(new Date('2026-11-13T09:00:01'));
    await page.goto(host.url + 'index.html');
    const text = await until(() => page.$eval('#toast.show', (t) => t.textContent).catch(() => null));
    assert.match(text, /^Хранилище недоступно, демо-режим: \S/);
    assert.deepEqual(page.commands, ['vault_status', 'init_vault']);
    assert.deepEqual(await statValues(page), ['5', '34', '7', '₽ 63\u00a0300']);

    // The toast: 1800 ms on screen; a newer one replaces it and gets its own full 1800 ms.
    await page.clock.runFor(1000);
    await page.click('#tuneBtn');
    await page.click('#nTest');
    const second = await until(() => page.$eval('#toast.show', (t, first) => t.textContent !== first && t.textContent,
      text).catch(() => null));
    assert.ok(page.commands.includes('notify'), 'the forced reminder still calls the host');
    await page.clock.runFor(1000);
    assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show') && t.textContent), second);
    await page.clock.runFor(799);
    assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show')), true);
    await page.clock.runFor(2);
    assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show')), false);

    // Neither watch was started by the fallback.
    const before = page.commands.length;
    await page.clock.runFor(6 * 3600 * 1000 + 10000);
    assert.deepEqual(page.commands.slice(before), []);

    // Adding an item to a sample project goes to the native side, whose refusal keeps the form.
    await page.keyboard.press('Escape');
    await page.click('#side .proj[data-proj="shop"]');
    await page.click('#addEntity');
    await page.fill('#fName', 'new-domain.example');
    await page.click('#addForm button[type="submit"]');
    const refused = await until(() => page.$eval('#toast.show', (t) => t.textContent.startsWith('Ошибка: ') &&
      t.textContent).catch(() => null));
    assert.ok(page.commands.includes('add_item'), refused);
    assert.equal(await page.inputValue('#fName'), 'new-domain.example');
    assert.equal(await page.$eval('#scrim', (s) => s.classList.contains('show')), true);
    await page.context().close();
  });
});

test('the web font holds nothing back and applies whenever its style sheet arrives', async () => {
  for (const late of [true, false]) {
    await withHost({ args: ['--keyring', 'memory'] }, async (host) => {
      const page = await newPage(browser, { day: '2026-11-13', storage: QUIET });
      let release;
      let asked = 0;
      const arrived = new Promise((r) => { release = r; });
      if (!late) release();
      await page.route(/^https:\/\/fonts\.googleapis\.com\//, async (route) => {
        asked += 1;
        await arrived;
        await route.fulfill({ status: 200, contentType: 'text/css', body: 'body { outline-color: rgb(1, 2, 3) }' });
      });
      await openDashboard(page, host.url + 'index.html', { waitUntil: 'commit' });
      assert.deepEqual(page.commands,
        ['vault_status', 'init_vault', 'seed', 'vault_status', 'app_version', 'list_projects'], `late: ${late}`);
      release();
      await until(() => page.evaluate(() => getComputedStyle(document.body).outlineColor === 'rgb(1, 2, 3)'));
      assert.equal(asked, 1, 'the style sheet is fetched once');
      await page.context().close();
    });
  }
});
