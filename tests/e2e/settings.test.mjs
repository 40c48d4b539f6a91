// The settings dialog: the stored reminder settings, what each control does without the host,
// and a refused master password.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, launchBrowser, newPage, withUi, waitText, toastIs } from './support/harness.mjs';
import { startBus } from './remind-bus.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function openSettings(page, url, stored) {
  if (stored !== undefined) {
    await page.addInitScript((text) => localStorage.setItem('hk-notif', text), stored);
  }
  await page.goto(url);
  await page.click('#tuneBtn');
  await page.locator('#scrim.show #nDays').waitFor();
}

const storedNotif = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('hk-notif')));

test('the dialog shows the stored reminder settings, or the defaults when they are unreadable', async () => {
  await withUi(async (ui) => {
    const page = await newPage(browser);
    await page.goto(ui.url);
    for (const [stored, checked, days] of [
      ['{"enabled":false,"days":30}', false, '30'],
      ['{"days":3}', true, '3'],
      ['not json', true, '14'],
      [null, true, '14'],
    ]) {
      await page.evaluate((text) => {
        if (text === null) localStorage.removeItem('hk-notif');
        else localStorage.setItem('hk-notif', text);
      }, stored);
      await page.click('#tuneBtn');
      assert.equal(await page.isChecked('#nOn'), checked, String(stored));
      assert.equal(await page.inputValue('#nDays'), days, String(stored));
      await page.click('#mx');
    }
    await page.context().close();
  });
});

test('typed reminder days are stored as their leading integer within 1..90', async () => {
  await withUi(async (ui) => {
    const page = await newPage(browser);
    await openSettings(page, ui.url);
    for (const [typed, days] of [['5', 5], ['0', 14], ['', 14], ['-3', 1], ['120', 90], ['91', 90], ['7.9', 7]]) {
      await page.fill('#nDays', typed);
      assert.deepEqual(await storedNotif(page), { enabled: true, days }, 'typed ' + JSON.stringify(typed));
      assert.equal(await page.inputValue('#nDays'), typed, 'the field keeps what was typed');
    }
    await page.uncheck('#nOn');
    assert.deepEqual(await storedNotif(page), { enabled: false, days: 7 });
    assert.deepEqual(page.errors, []);
  });
});

test('without the host the update and password controls are disabled and the reminders work', async () => {
  await withUi(async (ui) => {
    const page = await newPage(browser, { day: '2026-11-13' });
    await openSettings(page, ui.url, '{"enabled":false,"days":7}');
    const modal = page.locator('#modal');
    assert.equal(await modal.locator('.ty').textContent(), 'HoardKit', 'no version without the host');
    assert.equal(await modal.locator('h3').textContent(), 'Настройки');
    assert.deepEqual(await modal.locator('.setttl').allTextContents(),
      ['Уведомления о сроках', 'Обновления', 'Мастер-пароль']);
    const disabled = await page.evaluate(() =>
      Object.fromEntries(['nOn', 'nDays', 'nTest', 'uAuto', 'uCheck', 'np'].map((id) =>
        [id, document.getElementById(id).disabled]).concat([['save',
        document.querySelector('#pwForm button[type=submit]').disabled]])));
    assert.deepEqual(disabled, {
      nOn: false, nDays: false, nTest: false, uAuto: true, uCheck: true, np: true, save: true,
    });
    assert.equal(await page.locator('#uStat').textContent(), 'Только в десктоп-приложении');
    assert.match(await modal.innerText(),
      /Доступно только в десктоп-приложении \(в браузере — демо-режим без шифрования\)\./);

    // The forced check runs although reminders are off; with nothing to notify, its title is the notice.
    await page.click('#nTest');
    await toastIs(page, 'HoardKit: истекают сроки — 2');
    assert.equal(await page.evaluate(() => localStorage.getItem('hk-notified-2026-11-13')), '1');

    await page.click('#cancel');
    assert.ok(!(await page.locator('#scrim').evaluate((e) => e.classList.contains('show'))));
    assert.deepEqual(page.errors, []);
  });
});

test('a refused master password shows the refusal in the dialog, which stays open', async () => {
  // A credential store that refuses every write: the start-up falls back to the sample register
  // with the vault still locked, while later actions still reach the native side.
  const bus = await startBus();
  const host = await startHost({ args: ['--keyring', 'refuse'], env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    const page = await newPage(browser);
    await openSettings(page, host.url + 'index.html');
    assert.match(await page.locator('#modal').innerText(), /Ключ хранится в системном хранилище ключей/);
    await page.fill('#np', 'abcd');
    await page.click('#pwForm button[type=submit]');
    await waitText(page, '#npErr', 'Хранилище заблокировано');
    assert.ok(await page.locator('#npErr').isVisible());
    assert.ok(await page.locator('#scrim.show #np').isVisible());
    await page.fill('#np', 'abc');
    await page.press('#np', 'Enter');
    await waitText(page, '#npErr', 'Минимум 4 символа');
    assert.equal(page.commands.filter((c) => c === 'set_master_password').length, 1);
    assert.deepEqual(page.errors, []);
  } finally {
    await host.stop();
    await bus.stop();
  }
});
