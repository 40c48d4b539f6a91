// The lock screen against hk-testhost: a vault whose data key is not in the credential store
// opens only with its master password, and the unlock carries the start-up on exactly as an
// automatic unlock does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import {
  VERSION, startHost, launchBrowser, newPage, until, textOf, waitText, toastIs, openDashboard
} from './support/harness.mjs';
import { startBus } from './remind-bus.mjs';

// Sent exactly as typed: the spaces are part of it.
const PASSWORD = ' пароль 1 ';

let browser;
let bus;

before(async () => {
  browser = await launchBrowser();
  bus = await startBus();
});

after(async () => {
  await browser?.close();
  await bus?.stop();
});

function host(home) {
  return startHost({
    args: ['--keyring', 'memory'],
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    home,
    keep: true,
  });
}

const shown = (page, sel) => page.locator(sel).isVisible();

// First run: an empty in-memory credential store, so the page creates and seeds the vault, then
// `prepare` runs on the dashboard. The next run's in-memory store is empty again: only the
// master password (if one was set) can open the vault.
async function vaultWithoutStoredKey(prepare) {
  const first = await host();
  try {
    const page = await newPage(browser);
    await openDashboard(page, first.url + 'index.html');
    if (prepare) await prepare(page, first);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await first.stop();
  }
  return first.home;
}

async function unlockAttempt(page, password, how) {
  await page.fill('#pw', password);
  const answered = page.waitForResponse((r) => r.url().endsWith('/__invoke/unlock_with_password'));
  if (how === 'enter') await page.press('#pw', 'Enter');
  else await page.click('#pwBtn');
  return (await answered).json();
}

test('a master password set in the settings is the only way in, and the unlock starts the app', async () => {
  const home = await vaultWithoutStoredKey(async (page, first) => {
    await page.click('#tuneBtn');
    await waitText(page, '#modal .ty', `HoardKit · версия ${VERSION}`);
    assert.match(await page.locator('#modal').innerText(), /Ключ хранится в системном хранилище ключей \(автовход\)/);

    await page.fill('#np', 'abc');
    await page.click('#pwForm button[type=submit]');
    await waitText(page, '#npErr', 'Минимум 4 символа');
    assert.ok(await shown(page, '#npErr'));
    assert.ok(!page.commands.includes('set_master_password'), 'a short password is never sent');
    await page.type('#np', 'd');
    assert.ok(!(await shown(page, '#npErr')), 'typing hides the error line');

    await page.fill('#np', PASSWORD);
    const sent = page.waitForRequest((r) => r.url().endsWith('/__invoke/set_master_password'));
    await page.press('#np', 'Enter');
    assert.deepEqual((await sent).postDataJSON(), { password: PASSWORD });
    await toastIs(page, 'Мастер-пароль сохранён');
    assert.ok(!(await page.locator('#scrim').evaluate((e) => e.classList.contains('show'))));
    assert.equal((await first.invoke('vault_status')).ok.has_password, true);
  });

  const second = await host(home);
  try {
    const page = await newPage(browser, { day: '2026-11-13' });
    // Page timers run only when the test moves the clock.
    await page.clock.pauseAt(new Date('2026-11-13T09:00:01'));
    await page.goto(second.url + 'index.html');
    await page.locator('#pw').waitFor();

    assert.deepEqual(page.commands, ['vault_status', 'unlock_auto']);
    assert.equal(await page.locator('.lockbox h1').textContent(), 'HoardKit');
    assert.equal(await page.locator('.lockbox p').textContent(), 'Хранилище зашифровано. Введите мастер-пароль.');
    assert.equal(await page.getAttribute('#pw', 'placeholder'), 'Мастер-пароль');
    assert.equal(await page.locator('#pwBtn').textContent(), 'Разблокировать');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pw');
    assert.ok(!(await shown(page, '#pwErr')));
    assert.equal(await page.locator('#toast, #scrim, .side').count(), 0, 'the lock screen has no frame');

    // The trimmed password is a different one; every wrong try reads the same, with no delay.
    for (const [typed, how] of [[PASSWORD.trim(), 'enter'], ['пароль', 'button']]) {
      assert.deepEqual(await unlockAttempt(page, typed, how), { ok: false });
      await waitText(page, '#pwErr', 'Неверный пароль');
      assert.ok(await shown(page, '#pwErr'));
      assert.equal(await page.inputValue('#pw'), typed, 'the field keeps its text');
    }
    assert.ok(!page.commands.includes('list_projects'));

    // Two quick presses with the right password unlock once and start the app once.
    await page.fill('#pw', PASSWORD);
    await page.evaluate(() => {
      const form = document.getElementById('lockForm');
      form.requestSubmit();
      form.requestSubmit();
    });
    await page.locator('.statbar').waitFor();
    await until(async () => (await textOf(page, '#toast')) !== '');
    const after = page.commands.slice(page.commands.lastIndexOf('unlock_with_password') + 1);
    assert.deepEqual(after, ['app_version', 'list_projects', 'notify'],
      'version, register, then the reminder check at once');
    assert.equal(page.commands.filter((c) => c === 'unlock_with_password').length, 3);
    assert.equal(await page.locator('.appver').textContent(), `HoardKit ${VERSION}`);

    // The update watch: its first check 5 seconds after the drawing.
    await page.clock.runFor(4999);
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(!page.commands.includes('check_update'));
    await page.clock.runFor(1);
    await until(() => page.commands.includes('check_update'));
    assert.deepEqual(page.errors, []);
  } finally {
    await second.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a vault without a master password answers every try with "Неверный пароль"', async () => {
  const home = await vaultWithoutStoredKey();
  const second = await host(home);
  try {
    const page = await newPage(browser);
    await page.goto(second.url + 'index.html');
    await page.locator('#pw').waitFor();
    assert.deepEqual(await unlockAttempt(page, 'что угодно', 'button'), { err: 'Мастер-пароль не задан' });
    await waitText(page, '#pwErr', 'Неверный пароль');
    assert.ok(await shown(page, '#pwErr'));
    assert.ok(await page.locator('#pw').isVisible(), 'the lock screen stays');
    assert.ok(!page.commands.includes('list_projects'));
    assert.deepEqual(page.errors, []);
  } finally {
    await second.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
