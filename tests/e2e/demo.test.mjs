// The page opened without the host bridge: the demonstration mode on the sample register.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndUi, newPage, openDashboard } from './support/harness.mjs';

const demo = browserAndUi();

test('without a bridge the sample register shows at once, silently, with no watches', async () => {
  const page = await newPage(demo.browser, { day: '2026-11-13' });
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await openDashboard(page, demo.ui.url);

  const stats = await page.$$eval('.stat', (cells) => cells.map((c) => [c.querySelector('.v').textContent, c.className]));
  assert.deepEqual(stats.map((s) => s[0]), ['5', '34', '7', '₽ 63\u00a0300']);
  assert.match(stats[0][1], /\bhot\b/);
  assert.deepEqual(await page.$$eval('#side .proj[data-proj]', (els) => els.map((e) => e.dataset.proj)),
    ['shop', 'corp', 'crm', 'blog']);
  // No version line without the host, and no message.
  assert.equal(await page.$('.appver'), null);
  assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show')), false);

  // Neither watch runs: no toast and no request after the update watch's 5 seconds and beyond.
  await page.clock.runFor(6 * 60 * 60 * 1000 + 10000);
  assert.equal(await page.$eval('#toast', (t) => t.textContent), '');
  assert.deepEqual(requests.filter((p) => p.startsWith('/__')), []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the reports count the sample register by kind, most frequent first', async () => {
  const page = await newPage(demo.browser, { day: '2026-11-13' });
  await page.goto(demo.ui.url);
  await page.click('.ttab[data-view="reports"]');
  const kinds = await page.$$eval('.stbl', (tables) => Array.from(tables[1].querySelectorAll('tbody tr'))
    .map((tr) => [tr.cells[0].textContent.trim(), Number(tr.cells[1].textContent)]));
  assert.deepEqual(kinds, [
    ['Канал связи', 7], ['Домен', 4], ['Папки и пути', 4], ['Хостинг', 4], ['Доступ', 2], ['Окружение', 2],
    ['Репозиторий', 2], ['API-ключ', 2], ['Подписка', 2], ['SSL', 1], ['Бэкап', 1], ['DNS', 1], ['Почта', 1],
    ['База данных', 1],
  ]);
  await page.context().close();
});
