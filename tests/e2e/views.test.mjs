// The frame and the overview views, computed from the real vault for a fixed day.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { QUIET, launchBrowser, newPage, startHost, localDay, openDashboard } from './support/harness.mjs';

const DAY = '2026-11-13';

let browser;
let host;
before(async () => {
  browser = await launchBrowser();
  host = await startHost({ args: ['--keyring', 'memory'] });
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

async function openSeeded() {
  const page = await newPage(browser, { day: DAY, storage: QUIET });
  await openDashboard(page, host.url + 'index.html');
  return page;
}

// The attention list as [bucket label, item name, date text, date class, number, number colour].
function readAttention(page, root) {
  return page.$eval(root, (el) => {
    const rows = [];
    let bucket = null;
    for (const node of el.querySelectorAll('.agrp, .arow')) {
      if (node.classList.contains('agrp')) {
        bucket = node.querySelector('.lbl').textContent;
        continue;
      }
      const due = node.querySelector('.due');
      const num = node.querySelector('.numbadge');
      rows.push([bucket, node.querySelector('.nm').firstChild.textContent.trim(), due.textContent,
        due.className.replace('due', '').trim(), Number(num.textContent), num.style.background]);
    }
    return rows;
  });
}

test('the dashboard of the sample register on 13 November 2026', async () => {
  const page = await openSeeded();
  assert.equal(await page.textContent('.greet .d'), 'Пятница, 13 ноября');
  const stats = await page.$$eval('.stat', (els) => els.map((e) => [e.querySelector('.v').textContent,
    e.querySelector('.k').textContent, e.classList.contains('hot')]));
  assert.deepEqual(stats, [['5', 'скоро истекает', true], ['34', 'сущностей', false],
    ['7', 'каналов связи', false], ['₽ 63\u00a0300', 'трат / год', false]]);

  const [attention, channels, projects, spend] = await page.$$('.grid2 > .card');
  assert.deepEqual(await page.$$eval('.grid2 > .card .chd h3', (h) => h.map((e) => e.textContent)),
    ['Требует внимания', 'Каналы связи', 'Проекты', 'Расходы по проектам']);
  assert.deepEqual(await readAttention(page, '.grid2 > .card:first-child'), [
    ['Критично', 'Ночной бэкап БД', '14 ноя', 'red', 1, 'var(--p9)'],
    ['Критично', 'stroymaster-nn.ru', '19 ноя', 'red', 6, 'var(--p9)'],
    ['На этой неделе', 'lavka-chaya.ru', '27 ноя', 'amb', 14, 'var(--p7)'],
    ['На этой неделе', 'Мониторинг ошибок', '30 ноя', 'amb', 17, 'var(--p7)'],
    ['На этой неделе', 'Кластер приложений', '1 дек', 'amb', 18, 'var(--p7)'],
    ['В этом месяце', '*.lavka-chaya.ru', '4 дек', '', 21, 'var(--p5)'],
    ['В этом месяце', 'Дизайн-сервис', '5 дек', '', 22, 'var(--p5)'],
  ]);
  assert.deepEqual(await attention.$$eval('.pbadge', (b) => b.map((e) => e.textContent)), ['2', '3', '2']);

  // Channels: the first five in register order, whatever their unread counts.
  const crows = await channels.$$eval('.crow', (rows) => rows.map((r) => [
    r.querySelector('.t1').firstChild.textContent.trim(), r.querySelector('.time').textContent,
    r.querySelector('.rt > :last-child').textContent, r.querySelector('.av').style.background]));
  assert.deepEqual(crows, [
    ['Лавка · рабочий чат', '13:20', '6 участн.', 'var(--tg)'],
    ['LavkaOrdersBot', 'Пн', 'бот', 'var(--tg)'],
    ['Ольга Смирнова', '14:59', '2', 'var(--wa)'],
    ['#stroymaster', '15:06', '4 участн.', 'var(--sl)'],
    ['Flowdesk Community', '15:14', '9', 'var(--dc)'],
  ]);

  assert.deepEqual(await projects.$$eval('.prow', (rows) => rows.map((r) => [r.dataset.proj,
    r.querySelector('.sub').textContent, r.querySelector('.ring').style.background])), [
    ['shop', 'Клиенты · 12 сущн.', 'var(--warn)'],
    ['corp', 'Клиенты · 6 сущн.', 'var(--warn)'],
    ['crm', 'Свои продукты · 12 сущн.', 'var(--warn)'],
    ['blog', 'Свои продукты · 4 сущн.', 'var(--ok)'],
  ]);

  const spendRows = await spend.$$eval('tbody tr', (rows) => rows.map((r) =>
    Array.from(r.cells).slice(1).map((c) => (c.firstElementChild ? c.firstElementChild.className + ' ' : '') +
      c.textContent)));
  assert.deepEqual(spendRows, [
    ['117', 'dn 99 ▾', 'dn 96 ▾'],
    ['153', 'up 156 ▴', 'dn 155 ▾'],
    ['356', 'dn 340 ▾', 'dn 339 ▾'],
    ['12', 'dn 10 ▾', 'up 11 ▴'],
  ]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('tabs, crumbs, group folding and the other three views', async () => {
  const page = await openSeeded();
  const tabOn = () => page.$$eval('.ttab.on', (t) => t.map((e) => e.dataset.view));
  assert.deepEqual(await tabOn(), ['dash']);

  await page.click('.ttab[data-view="deadlines"]');
  assert.deepEqual(await tabOn(), ['deadlines']);
  assert.equal(await page.textContent('#main h1'), 'Сроки продления');
  const all = await readAttention(page, '#main .card');
  assert.equal(all.length, 10);
  assert.deepEqual(all.slice(7).map((r) => [r[0], r[1], r[2], r[4]]), [
    ['В этом месяце', 'ivanov-notes.dev', '20 янв', 68],
    ['В этом месяце', 'VPS Хостпарк', '1 фев', 80],
    ['В этом месяце', 'flowdesk.app', '14 мая', 182],
  ]);

  await page.click('.crumb a[data-view="dash"]');
  assert.deepEqual(await tabOn(), ['dash']);
  await page.click('.filtpill[data-view="channels"]');
  assert.deepEqual(await tabOn(), ['channels']);
  const cards = await page.$$eval('.cvgrid .ecard', (c) => c.map((e) => [e.querySelector('.ty').textContent,
    e.querySelectorAll('.meta')[1].textContent.trim()]));
  assert.equal(cards.length, 7);
  assert.deepEqual(cards[0], ['Telegram · группа', 'lavka-chaya.ru · 6 участн.']);
  assert.deepEqual(cards[1], ['Telegram · бот', 'lavka-chaya.ru']);

  await page.click('.ttab[data-view="reports"]');
  assert.match(await page.textContent('#main .card:first-child'), /Итого: ₽ 63\u00a0300 \/ год/);

  // Folding a group keeps its header and count; a second click opens it again.
  const clients = '.sgrp[data-grp="Клиенты"]';
  const rows = () => page.$$eval('#side .proj[data-proj]', (r) => r.map((e) => e.dataset.proj));
  await page.click(clients);
  assert.equal(await page.getAttribute(clients, 'class'), 'sgrp closed');
  assert.equal(await page.textContent(clients + ' .cnt'), '2');
  assert.deepEqual(await rows(), ['crm', 'blog']);
  assert.deepEqual(await tabOn(), ['reports'], 'folding keeps the view');
  await page.click(clients);
  assert.deepEqual(await rows(), ['shop', 'corp', 'crm', 'blog']);

  // A project row opens the project view: no tab marked, the row marked.
  await page.click('#side .proj[data-proj="crm"]');
  assert.deepEqual(await tabOn(), []);
  assert.deepEqual(await page.$$eval('#side .proj.on', (r) => r.map((e) => e.dataset.proj)), ['crm']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('urgency, badges and dashboard cut at the boundary days', async () => {
  // A project of its own on a fresh vault holds one dated item per case.
  const day = new Date(DAY + 'T00:00:00');
  // [name, days, renewal field, badge class, badge text, bucket, date class, number colour, on dashboard]
  const cases = [
    ['d-2', -2, null, 'warn', 'истекает через -2 дн', 'Критично', 'red', 'var(--p9)', true],
    ['d7', 7, null, 'warn', 'истекает через 7 дн', 'Критично', 'red', 'var(--p9)', true],
    ['d8', 8, null, 'warn', 'истекает через 8 дн', 'На этой неделе', 'amb', 'var(--p7)', true],
    ['d20', 20, null, 'warn', 'истекает через 20 дн', 'На этой неделе', 'amb', 'var(--p7)', true],
    ['d21', 21, null, 'warn', 'через 21 дн', 'В этом месяце', '', 'var(--p5)', true],
    ['off25', 25, 'ВЫКЛЮЧЕНО', 'bad', '25 дн · без автопродления', 'Критично', '', 'var(--p5)', true],
    ['off31', 31, 'ВЫКЛЮЧЕНО', 'warn', 'через 31 дн', 'В этом месяце', '', 'var(--p5)', true],
    ['lower25', 25, 'выключено', 'warn', 'через 25 дн', 'В этом месяце', '', 'var(--p5)', true],
    ['d45', 45, null, 'warn', 'через 45 дн', 'В этом месяце', '', 'var(--p5)', true],
    ['d46', 46, null, 'ok', 'действует (46 дн)', 'В этом месяце', '', 'var(--p5)', false],
  ];
  const own = await startHost({ args: ['--keyring', 'memory'] });
  try {
    await own.invoke('init_vault');
    const { ok: pid } = await own.invoke('add_project', { data: { name: 'Границы', group: 'Клиенты',
      color: '#4a90e2', glyph: 'domain', desc: 'd', spend: '₽ 0', trend: [0, 0, 0] } });
    for (const [name, d, renewal] of cases) {
      const fields = renewal ? { 'Автопродление': renewal } : {};
      const r = await own.invoke('add_item', { projectId: pid, data: { type: 'domain', name, sub: '', exp: localDay(d, day),
        fields }, secret: null });
      assert.ok('ok' in r, JSON.stringify(r));
    }
    const page = await newPage(browser, { day: DAY, storage: QUIET });
    await openDashboard(page, own.url + 'index.html');

    const dash = await readAttention(page, '.grid2 > .card:first-child');
    await page.click('.ttab[data-view="deadlines"]');
    const full = await readAttention(page, '#main .card');
    await page.click(`#side .proj[data-proj="${pid}"]`);
    const badges = Object.fromEntries(await page.$$eval('.egrid .ecard', (cards) => cards.map((c) => [
      c.querySelector('.nm').textContent, [c.querySelector('.badge').className, c.querySelector('.badge').textContent.trim()]])));

    for (const [name, , , badgeClass, badgeText, bucket, dueClass, numColour, onDash] of cases) {
      const row = full.find((r) => r[1] === name);
      assert.deepEqual([row[0], row[3], row[5]], [bucket, dueClass, numColour], name);
      assert.deepEqual(badges[name], ['badge ' + badgeClass, badgeText], name);
      assert.equal(dash.some((r) => r[1] === name), onDash, name);
    }
    // The item two days past makes the project's ring a warning and counts as expiring soon.
    assert.equal(await page.$eval(`#side .proj[data-proj="${pid}"] .ring`, (r) => r.style.background), 'var(--warn)');
    await page.click('.ttab[data-view="dash"]');
    assert.equal(await page.textContent('.stat .v'), '4');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await own.stop();
  }
});

test('a register without dates or channels: empty lists, zero counts, totals from the spend digits', async () => {
  const own = await startHost({ args: ['--keyring', 'memory'] });
  try {
    await own.invoke('init_vault');
    // Every digit of a spend text counts ("₽ 12,5" is 125); a text without digits counts 0.
    for (const [name, spend] of [['Пустой', '₽ 12,5'], ['Даром', 'бесплатно']]) {
      const r = await own.invoke('add_project', { data: { name, group: 'Клиенты', color: '#4a90e2', glyph: 'domain',
        desc: 'd', spend, trend: [0, 0, 0] } });
      assert.ok('ok' in r, JSON.stringify(r));
    }
    const page = await newPage(browser, { day: DAY, storage: QUIET });
    await openDashboard(page, own.url + 'index.html');

    const stats = await page.$$eval('.stat', (els) => els.map((e) => [e.querySelector('.v').textContent,
      e.classList.contains('hot')]));
    assert.deepEqual(stats, [['0', false], ['0', false], ['0', false], ['₽ 125', false]]);
    const [attention, channels, , spend] = await page.$$('.grid2 > .card');
    assert.equal(await attention.$eval('.cbody', (b) => b.innerHTML),
      '<div class="empty">Ничего не истекает в ближайшее время 🎉</div>');
    assert.equal(await channels.$eval('.cbody', (b) => b.innerHTML), '<div class="empty">Каналов пока нет</div>');
    // A flat trend stays unmarked.
    assert.deepEqual(await spend.$$eval('tbody tr', (rows) => rows.map((r) =>
      Array.from(r.cells).slice(1).map((c) => c.innerHTML))), [['0', '0', '0'], ['0', '0', '0']]);
    assert.deepEqual(await page.$$eval('#side .sgrp', (g) => g.map((e) => [e.dataset.grp, e.querySelector('.cnt').textContent])),
      [['Клиенты', '2'], ['Свои продукты', '0']]);

    await page.click('.ttab[data-view="deadlines"]');
    assert.equal(await page.textContent('#main .card .empty'), 'Ничего не истекает в ближайшее время 🎉');
    // The channels view leaves its grid empty, without a message.
    await page.click('.ttab[data-view="channels"]');
    assert.equal(await page.$eval('#main .cvgrid', (g) => g.childElementCount), 0);
    assert.equal(await page.locator('#main .empty').count(), 0);
    await page.click('.ttab[data-view="reports"]');
    assert.match(await page.textContent('#main .card:first-child'), /Итого: ₽ 125 \/ год/);
    assert.equal(await page.locator('#main .card:last-child tbody tr').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await own.stop();
  }
});

// Writes rows straight into the vault's tables, beside the program's own.
function plantRows(vaultPath, sql) {
  execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=10)\nc.executescript(sys.argv[2])\nc.close()',
    vaultPath, sql]);
}

test('stored projects and items that are not JSON objects are left out; the rest of the register is drawn', async () => {
  const own = await startHost({ args: ['--keyring', 'memory'] });
  try {
    const first = await newPage(browser, { day: DAY, storage: QUIET });
    await openDashboard(first, own.url + 'index.html');
    await first.context().close();
    const bodies = ['null', '42', '"text"', '[1, 2]'];
    plantRows(own.vaultPath, bodies.map((b, k) =>
      `INSERT INTO items (project_id, type, data, sort) VALUES ('shop', 'domain', '${b}', ${k});` +
      `INSERT INTO projects (id, data, sort) VALUES ('junk${k}', '${b}', ${k});`).join(''));
    const { ok: listed } = await own.invoke('list_projects');
    assert.equal(listed.length, 8, 'the listing carries them as stored');

    const page = await newPage(browser, { day: DAY, storage: QUIET });
    await openDashboard(page, own.url + 'index.html');
    assert.equal(await page.$eval('#toast', (t) => t.textContent), '', 'no fallback to the sample register');
    assert.deepEqual(await page.$$eval('.stat .v', (els) => els.map((e) => e.textContent)),
      ['5', '34', '7', '₽ 63\u00a0300']);
    assert.deepEqual(await page.$$eval('#side .proj[data-proj]', (r) => r.map((e) => e.dataset.proj)),
      ['shop', 'corp', 'crm', 'blog']);
    await page.click('#side .proj[data-proj="shop"]');
    assert.equal(await page.locator('#main .ecard').count(), 12);
    // The cards open the items they show.
    await page.click('#main .ecard >> nth=0');
    assert.equal(await page.textContent('#modal h3'), 'lavka-chaya.ru');
    await page.fill('#sideSearch', 'ru');
    assert.ok(await page.locator('#main .crow').count() > 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await own.stop();
  }
});

test('a project colour reaches the page only in the forms the colour choices use', async () => {
  const DEFAULT = '#e8734a';
  // [stored colour, colour painted]
  const cases = [
    ['#4a90e2', '#4a90e2'],
    ['#ABC', '#ABC'],
    ['red', DEFAULT],
    ['#000;position:fixed;inset:0;z-index:99', DEFAULT],
    ['url(https://example.invalid/x.png)', DEFAULT],
    ['#12345', DEFAULT],
    ['#11223344', DEFAULT],
    ['#ggg', DEFAULT],
    [42, DEFAULT],
    [null, DEFAULT],
  ];
  const own = await startHost({ args: ['--keyring', 'memory'] });
  try {
    await own.invoke('init_vault');
    const ids = [];
    for (const [color] of cases) {
      const { ok: pid } = await own.invoke('add_project', { data: { name: 'p' + ids.length, group: 'Клиенты', color,
        glyph: 'domain', desc: 'd', spend: '₽ 0', trend: [0, 0, 0] } });
      await own.invoke('add_item', { projectId: pid, data: { type: 'domain', name: 'd', sub: '', exp: null, fields: {} },
        secret: null });
      ids.push(pid);
    }
    const page = await newPage(browser, { day: DAY, storage: QUIET });
    await openDashboard(page, own.url + 'index.html');
    const styleOf = (sel) => page.$eval(sel, (e) => e.getAttribute('style'));
    for (const [k, [stored, painted]] of cases.entries()) {
      const want = 'background:' + painted;
      await page.click(`#side .proj[data-proj="${ids[k]}"]`);
      assert.equal(await styleOf(`#side .proj[data-proj="${ids[k]}"] .sq`), want, String(stored));
      assert.equal(await styleOf('#main .phead .big'), want, String(stored));
      assert.equal(await styleOf('#main .ecard .ic'), want, String(stored));
      await page.click('#editProject');
      assert.equal(await styleOf('#npIc'), want, String(stored));
      assert.deepEqual(await page.$$eval('.swatch.on', (b) => b.map((x) => x.getAttribute('style'))), [want]);
      await page.keyboard.press('Escape');
    }
    assert.ok(await page.$$eval('[style]', (els) => els.every((e) => !e.getAttribute('style').includes('position'))));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await own.stop();
  }
});

test('texts of the register are drawn as text in every view and dialog', async () => {
  // Closes an attribute and opens elements, wherever it lands.
  const bad = (k) => `${k}"><b class="inj">${k}</b><i data-inj="${k}`;
  const own = await startHost({ args: ['--keyring', 'memory'] });
  try {
    await own.invoke('init_vault');
    const { ok: pid } = await own.invoke('add_project', { data: { name: bad('name'), group: bad('group'),
      color: '#4a90e2', glyph: bad('glyph'), desc: bad('desc'), spend: '₽ 1', trend: [bad('t0'), 2, 1] } });
    const items = [
      { type: bad('type'), name: bad('item'), sub: bad('sub'), exp: bad('exp'), path: bad('path'),
        fields: { [bad('key')]: bad('value'), 'Автопродление': 'ВЫКЛ' + bad('off') } },
      { type: 'channel', name: bad('chan'), sub: bad('csub'), platform: bad('platform'), members: 0, note: bad('note'),
        time: bad('time'), unread: 0, fields: { 'Платформа': bad('pl'), 'Тип': bad('kind'), 'Ссылка': bad('link') } },
      { type: 'folder', name: 'dir', sub: '', exp: '2026-11-20', path: bad('dir'), fields: {} },
    ];
    for (const data of items) {
      const r = await own.invoke('add_item', { projectId: pid, data, secret: null });
      assert.ok('ok' in r, JSON.stringify(r));
    }
    const page = await newPage(browser, { day: DAY, storage: QUIET });
    await openDashboard(page, own.url + 'index.html');
    const clean = async (where) => {
      assert.deepEqual(await page.$$eval('.inj, [data-inj]', (els) => els.map((e) => e.outerHTML)), [], where);
    };
    await clean('dashboard');
    for (const view of ['deadlines', 'channels', 'reports']) {
      await page.click(`.ttab[data-view="${view}"]`);
      await clean(view);
    }
    await page.click(`#side .proj[data-proj="${pid}"]`);
    await clean('project view');
    assert.equal(await page.textContent('#main h1'), bad('name'));
    for (let i = 0; i < items.length; i++) {
      await page.click(`#main .ecard >> nth=${i}`);
      await clean('item dialog ' + i);
      await page.click('#editBtn');
      await clean('edit dialog ' + i);
      await page.keyboard.press('Escape');
    }
    await page.click('#main [data-chip]:not([data-chip="all"])');
    await clean('chip');
    await page.click('#editProject');
    await clean('project form');
    assert.equal(await page.inputValue('#pName'), bad('name'));
    await page.click('#pDel');
    await clean('delete confirmation');
    await page.keyboard.press('Escape');
    for (const q of ['b', 'inj', '"', '<']) {
      await page.fill('#sideSearch', q);
      await clean('search ' + q);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await own.stop();
  }
});
