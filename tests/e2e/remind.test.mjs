// Deadline reminders against hk-testhost and a mock notification daemon on a private bus:
// which items are due on a fixed day, the texts that reach the daemon, the daily marker, the
// forced check of the settings, a refused notification, and two windows started together.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startHost, startKeyring, launchBrowser, newPage, until, textOf, toastIs, settle, openDashboard
} from './support/harness.mjs';
import { startBus, startNotificationDaemon } from './remind-bus.mjs';

const THREE_HOURS = 3 * 60 * 60 * 1000;

// The sample register's dated items, seen from 2026-11-13.
const BACKUP = 'Ночной бэкап БД (lavka-chaya.ru) — через 1 дн.';
const CORP_DOMAIN = 'stroymaster-nn.ru (stroymaster-nn.ru) — через 6 дн., без автопродления';
const SHOP_DOMAIN = 'lavka-chaya.ru (lavka-chaya.ru) — через 14 дн.';
const MONITORING = 'Мониторинг ошибок (flowdesk.app) — через 17 дн.';

let browser;
let bus;
let daemon;
let host;

before(async () => {
  browser = await launchBrowser();
  bus = await startBus();
  daemon = await startNotificationDaemon(bus.address);
  host = await startHost({ args: ['--keyring', 'memory'], env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
});

after(async () => {
  for (const page of pages.values()) await page.context().close();
  await host?.stop();
  await daemon?.stop();
  await bus?.stop();
  await browser?.close();
});

// One page per host, loaded afresh for each case: the page on `day` with the given stored
// reminder settings and nothing else stored (automatic update checks off, so only reminders
// talk to the host). Resolves once the dashboard is drawn.
const pages = new Map();

async function openPage(day, notif, url = host.url) {
  let page = pages.get(url);
  if (!page) {
    page = await newPage(browser, { day });
    await page.goto(url + 'blank'); // the host's origin, without starting the app
    pages.set(url, page);
  }
  await page.clock.setSystemTime(new Date(day + 'T09:00:00'));
  await page.evaluate((settings) => {
    localStorage.clear();
    localStorage.setItem('hk-upd', '{"auto":false}');
    if (settings) localStorage.setItem('hk-notif', settings);
  }, notif ? JSON.stringify(notif) : null);
  page.commands.length = 0;
  await openDashboard(page, url + 'index.html');
  return page;
}


// The notifications that arrive after the first `count` the daemon had received.
async function nextNotification(count) {
  const got = await until(() => daemon.received().length > count && daemon.received());
  return got.slice(count);
}

const marker = (page, day) => page.evaluate((k) => localStorage.getItem(k), 'hk-notified-' + day);
const notifies = (page) => page.commands.filter((c) => c === 'notify').length;

test('due items reach the desktop once per start day, soonest first, with their texts', async (t) => {
  await t.test('two due items, one without renewal', async () => {
    const before = daemon.received().length;
    const page = await openPage('2026-11-13', { enabled: true, days: 7 });
    const [n] = await nextNotification(before);
    assert.deepEqual(n, { app: n.app, title: 'HoardKit: истекают сроки — 2', body: BACKUP + '\n' + CORP_DOMAIN });
    await until(async () => (await marker(page, '2026-11-13')) === '1');

    // Later checks that day, and the next day in the same run, find the start day's marker.
    await page.clock.runFor(THREE_HOURS);
    await page.clock.runFor(24 * 60 * 60 * 1000);
    await settle(page);
    assert.equal(notifies(page), 1);
    assert.equal(daemon.received().length, before + 1);
    assert.deepEqual(page.errors, []);
  });

  await t.test('five due items: four lines and the rest counted', async () => {
    const before = daemon.received().length;
    const page = await openPage('2026-11-13', { enabled: true, days: 18 });
    const [n] = await nextNotification(before);
    assert.equal(n.title, 'HoardKit: истекают сроки — 5');
    assert.equal(n.body, [BACKUP, CORP_DOMAIN, SHOP_DOMAIN, MONITORING, '…и ещё 1'].join('\n'));
  });

  await t.test('expired and expiring today are due whatever the days', async () => {
    const before = daemon.received().length;
    const page = await openPage('2026-11-19', { enabled: true, days: 1 });
    const [n] = await nextNotification(before);
    assert.equal(n.title, 'HoardKit: истекают сроки — 2');
    assert.equal(n.body, 'Ночной бэкап БД (lavka-chaya.ru) — просрочено\n' +
      'stroymaster-nn.ru (stroymaster-nn.ru) — сегодня, без автопродления');
  });
});

test('reminders switched off: no automatic reminder, but the forced check sends one', async () => {
  const before = daemon.received().length;
  const page = await openPage('2026-11-13', { enabled: false, days: 7 });
  await page.clock.runFor(THREE_HOURS);
  await settle(page);
  assert.equal(notifies(page), 0);
  assert.equal(await marker(page, '2026-11-13'), null);

  await page.click('#tuneBtn');
  await page.click('#nTest');
  await toastIs(page, 'Уведомление отправлено');
  const [n] = await nextNotification(before);
  assert.equal(n.title, 'HoardKit: истекают сроки — 2');
  assert.equal(await marker(page, '2026-11-13'), '1');
  assert.deepEqual(page.errors, []);
});

test('the forced check with nothing due says so and sends nothing', async () => {
  const before = daemon.received().length;
  const page = await openPage('2026-06-01', { enabled: true, days: 30 });
  await page.click('#tuneBtn');
  await page.click('#nTest');
  await toastIs(page, 'В ближайшие 30 дн. сроков нет');
  await settle(page);
  assert.equal(notifies(page), 0);
  assert.equal(daemon.received().length, before);
  assert.equal(await marker(page, '2026-06-01'), null);
});

test('a refused notification leaves no marker, so the next check tries again', async () => {
  // A bus of its own with no notification daemon on it: the host's notify is refused for real.
  const quietBus = await startBus();
  const quietHost = await startHost({ args: ['--keyring', 'memory'],
    env: { DBUS_SESSION_BUS_ADDRESS: quietBus.address } });
  let lateDaemon;
  try {
    const page = await openPage('2026-11-13', null, quietHost.url);
    const text = await until(async () => {
      const t = await textOf(page, '#toast');
      return t && t.startsWith('Уведомление не отправлено: ') && t;
    });
    assert.ok(text.length > 'Уведомление не отправлено: '.length, 'the refusal carries its error text');
    assert.equal(await marker(page, '2026-11-13'), null);

    lateDaemon = await startNotificationDaemon(quietBus.address);
    await page.clock.runFor(THREE_HOURS);
    await settle(page);
    assert.equal(notifies(page), 2);
    const [late] = await until(() => lateDaemon.received().length && lateDaemon.received());
    assert.equal(late.title, 'HoardKit: истекают сроки — 3');
    await until(async () => (await marker(page, '2026-11-13')) === '1');
  } finally {
    await pages.get(quietHost.url)?.context().close();
    pages.delete(quietHost.url);
    await quietHost.stop();
    await lateDaemon?.stop();
    await quietBus.stop();
  }
});

test('two windows started together on one data folder remind once between them', async () => {
  // Two hosts on one data folder and one Secret Service stand for two HoardKit windows; their
  // pages run in browser contexts of their own, so neither sees the other's marker.
  const home = mkdtempSync(join(tmpdir(), 'hk-e2e-'));
  const keyring = await startKeyring(home);
  const sharedDaemon = await startNotificationDaemon(keyring.env.DBUS_SESSION_BUS_ADDRESS);
  const hosts = [];
  const opened = [];
  try {
    const args = ['--keyring', 'secret-service'];
    hosts.push(await startHost({ args, home, env: keyring.env }));
    // The vault is made first, with one item due two days after the day of the pages.
    assert.deepEqual(await hosts[0].invoke('init_vault'), { ok: { initialized: true, unlocked: true, has_password: false } });
    assert.deepEqual(await hosts[0].invoke('seed', { projects: [{
      id: 'site', name: 'site.example', group: 'Клиенты', color: '#4a90e2', glyph: 'domain', desc: '',
      spend: '₽ 0', trend: [0, 0, 0],
      items: [{ type: 'domain', name: 'Домен', sub: '', exp: '2026-11-15', fields: {} }],
    }] }), { ok: null });
    const storage = { 'hk-upd': '{"auto":false}', 'hk-notif': '{"enabled":true,"days":7}' };
    const [second, ...windows] = await Promise.all([
      startHost({ args, home, env: keyring.env }),
      newPage(browser, { day: '2026-11-13', storage }),
      newPage(browser, { day: '2026-11-13', storage }),
    ]);
    hosts.push(second);
    opened.push(...windows);
    await Promise.all(windows.map((page, i) => openDashboard(page, hosts[i].url + 'index.html')));
    // Both pages are answered success and keep their own marker of the day.
    await until(async () => (await Promise.all(windows.map((page) => marker(page, '2026-11-13'))))
      .every((m) => m === '1'));
    await Promise.all(windows.map(settle));

    assert.deepEqual(windows.map(notifies), [1, 1]);
    const received = sharedDaemon.received();
    assert.equal(received.length, 1, JSON.stringify(received));
    assert.deepEqual(received[0], { app: received[0].app, title: 'HoardKit: истекают сроки — 1',
      body: 'Домен (site.example) — через 2 дн.' });
    const passed = hosts.filter((h) =>
      h.output().includes('[notify] the reminder of 2026-11-13 was already shown by another HoardKit window\n'));
    assert.equal(passed.length, 1);
    assert.deepEqual(windows.flatMap((page) => page.errors), []);
  } finally {
    for (const page of opened) await page.context().close();
    for (const h of hosts) await h.stop();
    await sharedDaemon.stop();
    await keyring.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
