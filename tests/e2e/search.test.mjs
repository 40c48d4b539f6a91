// The sidebar search against hk-testhost: a fixture register seeded into the real vault, then
// queries typed into the field with the projects, items, hit lines and marks they must show;
// Enter, Escape and the keyboard shortcuts (by physical key, also with a Russian layout).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { QUIET, startHost, launchBrowser, newPage, withUi, localDay, openDashboard } from './support/harness.mjs';

const project = (id, name, group, desc, items) =>
  ({ id, name, group, color: '#4a90e2', glyph: 'domain', desc, spend: '₽ 0', trend: [0, 0, 0], items });
const item = (type, name, sub, fields = {}, extra = {}) => ({ type, name, sub, exp: null, fields, ...extra });

const FIXTURE = [
  project('elka', 'Ёлка-маркет', 'Клиенты', 'Магазин игрушек', [
    item('domain', 'elka-market.ru', 'Регистратор Северный', { 'Регистратор': 'RegNorth', 'NS': 'ns1.example.net' }),
    item('account', 'Админка', 'панель', { 'Логин': 'admin' }, { secret: 'zzqsecretword' }),
    item('hosting', 'Сервер server-01', 'VPS', { 'Уникальнаяметка': 'значение' }),
    item('folder', 'Папка', '', {}, { path: '/srv/ёжик' }),
    item('channel', 'Чат', 'группа', {}, { platform: 'telegram', members: 3, note: 'Созвон в пятницу', time: '13:20', unread: 0 }),
    item('registrar', 'RegNorth кабинет', 'кабинет регистратора'),
    item('ssl', 'Сертификат', 'DV', {}, { exp: localDay(5) }),
  ]),
  project('bulk', 'Склад', 'Свои продукты', 'Много записей',
    Array.from({ length: 250 }, (_, i) => item('saas', 'bulkitem ' + (i + 1), 'подписка'))
      .concat([item('saas', 'aaa', 'тройка'), item('saas', 'İzmir-servis', 'подписка')])),
];

let browser;
let host;

before(async () => {
  browser = await launchBrowser();
  host = await startHost({ args: ['--keyring', 'memory'] });
  assert.ok((await host.invoke('init_vault')).ok);
  assert.deepEqual(await host.invoke('seed', { projects: FIXTURE }), { ok: null });
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function openPage() {
  const page = await newPage(browser, { storage: QUIET });
  await openDashboard(page, host.url + 'index.html');
  return page;
}

// What the search view shows, read from the page.
async function results(page) {
  return page.evaluate(() => {
    const main = document.getElementById('main');
    const all = (sel) => Array.from(main.querySelectorAll(sel));
    return {
      summary: main.querySelector('p')?.textContent,
      projects: all('.prow .nm').map((e) => e.textContent),
      projectMarks: all('.prow .nm').map((e) => e.innerHTML),
      items: all('.crow .t1 .hlx').map((e) => e.textContent),
      nameMarks: all('.crow .t1 .hlx').map((e) => e.innerHTML),
      second: all('.crow .mid > .t2').map((e) => e.innerHTML),
      more: all('.empty').map((e) => e.textContent),
      sideShown: Array.from(document.querySelectorAll('#side .proj[data-proj]'))
        .filter((e) => e.style.display !== 'none').map((e) => e.dataset.proj),
    };
  });
}

test('queries find projects and items by their texts, never by labels or secrets', async () => {
  const page = await openPage();
  const cases = [
    {
      q: 'ЁЛКА', note: 'Ё in the query finds е and ё alike; every item of the project carries its name',
      projects: ['Ёлка-маркет'], itemCount: 7, projectMarks: ['<mark>Ёлка</mark>-маркет'], sideShown: ['elka'],
    },
    { q: 'елка', projects: ['Ёлка-маркет'], itemCount: 7, projectMarks: ['<mark>Ёлка</mark>-маркет'] },
    {
      q: 'ёлка маркет', note: 'two words in one name: the project matches, the sidebar row does not',
      projects: ['Ёлка-маркет'], itemCount: 7, sideShown: [],
    },
    {
      q: 'маркет regnorth', note: 'one word in the project name, one in the item: the item only, ranked by name',
      projects: [], items: ['RegNorth кабинет', 'elka-market.ru'],
      second: ['кабинет регистратора', 'Регистратор: <mark>RegNorth</mark>'],
      summary: 'Найдено 2 — 0 проектов, 2 записи. Пароли и токены не ищутся — они зашифрованы.',
    },
    { q: 'уникальнаяметка', note: 'a field label is not searched', projects: [], items: [] },
    { q: 'zzqsecretword', note: 'a secret is never searched', projects: [], items: [] },
    {
      q: 'SERVER', note: 'found only through the name: the second line is the sub',
      items: ['Сервер server-01'], nameMarks: ['Сервер <mark>server</mark>-01'], second: ['VPS'],
    },
    { q: 'ежик', items: ['Папка'], second: ['Путь: /srv/<mark>ёжик</mark>'] },
    { q: 'пятниц', items: ['Чат'], second: ['Заметка: Созвон в <mark>пятниц</mark>у'] },
    { q: 'telegram', items: ['Чат'], second: ['Платформа: <mark>telegram</mark>'] },
    { q: 'aa', items: ['aaa'], nameMarks: ['<mark>aa</mark>a'], second: ['тройка'] },
    {
      q: 'servis', note: 'a text whose lower case is longer is shown without marks',
      items: ['İzmir-servis'], nameMarks: ['İzmir-servis'],
    },
    {
      q: 'bulkitem', note: '200 rows and the rest counted',
      itemCount: 200, more: ['…и ещё 50. Уточните запрос.'],
      summary: 'Найдено 250 — 0 проектов, 250 записей. Пароли и токены не ищутся — они зашифрованы.',
    },
  ];
  for (const c of cases) {
    await page.fill('#sideSearch', c.q);
    const r = await results(page);
    const what = `query ${JSON.stringify(c.q)}${c.note ? ' (' + c.note + ')' : ''}`;
    if (c.projects) assert.deepEqual(r.projects, c.projects, what);
    if (c.items) assert.deepEqual(r.items, c.items, what);
    if (c.itemCount !== undefined) assert.equal(r.items.length, c.itemCount, what);
    for (const key of ['projectMarks', 'nameMarks', 'second', 'more', 'sideShown']) {
      if (c[key]) assert.deepEqual(r[key].slice(0, c[key].length), c[key], what + ' ' + key);
    }
    if (c.summary) assert.equal(r.summary, c.summary, what);
    if (c.projects?.length === 0 && c.items?.length === 0) {
      assert.equal(r.summary, 'Ничего не найдено. Пароли и токены не ищутся — они зашифрованы.', what);
      assert.match(r.more[0], /^Попробуйте часть слова: «reg»/, what);
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sideSearch', what + ': the field keeps the focus');
  }

  await page.fill('#sideSearch', '   ');
  assert.ok(await page.locator('#main .greet').isVisible(), 'a query of spaces is no search');
  assert.deepEqual((await results(page)).sideShown, ['elka', 'bulk']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Enter opens the first result, Escape clears the field before it closes a dialog', async () => {
  const page = await openPage();
  await page.focus('#sideSearch');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#modal h3').textContent(), 'Сертификат', 'the first row of the attention list');
  await page.keyboard.press('Escape');
  assert.ok(!(await page.locator('#scrim').isVisible()));

  await page.fill('#sideSearch', 'ёлка');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#main h1').textContent(), 'Ёлка-маркет', 'a matching project comes first');
  assert.equal(await page.inputValue('#sideSearch'), '', 'opening a project clears the search');

  await page.fill('#sideSearch', 'server');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#modal h3').textContent(), 'Сервер server-01');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sideSearch');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#sideSearch'), '');
  assert.ok(await page.locator('#scrim').isVisible(), 'the dialog stays while Escape clears the search');
  assert.equal(await page.locator('#main h1').textContent(), 'Ёлка-маркет', 'the main area is back on its view');
  await page.keyboard.press('Escape');
  assert.ok(!(await page.locator('#scrim').isVisible()), 'Escape in the empty field closes the dialog');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Ctrl or Meta with K or F focuses the field by physical key, except over a dialog', async () => {
  const page = await openPage();
  await page.fill('#sideSearch', 'admin');
  await page.evaluate(() => {
    document.activeElement.blur();
    window.addEventListener('keydown', (e) => { window.lastPrevented = e.defaultPrevented; });
  });
  const cdp = await page.context().newCDPSession(page);
  // A key press as the Russian layout sends it: the key is "а" or "л", the physical key F or K.
  const press = async (key, code, modifiers) => {
    const vk = code.charCodeAt(3);
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code, modifiers, windowsVirtualKeyCode: vk });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code, modifiers, windowsVirtualKeyCode: vk });
  };
  const focused = () => page.evaluate(() => {
    const f = document.getElementById('sideSearch');
    return document.activeElement === f && f.selectionStart === 0 && f.selectionEnd === f.value.length;
  });
  const blur = () => page.evaluate(() => document.activeElement.blur());
  const CTRL = 2;
  const META = 4;
  const ALT = 1;
  const SHIFT = 8;
  for (const [key, code, mods, name] of [
    ['а', 'KeyF', CTRL, 'Ctrl+F, Russian layout'],
    ['л', 'KeyK', CTRL, 'Ctrl+K, Russian layout'],
    ['k', 'KeyK', META, 'Meta+K'],
    ['F', 'KeyF', CTRL | SHIFT, 'Ctrl+Shift+F'],
  ]) {
    await blur();
    await press(key, code, mods);
    assert.ok(await focused(), name + ' focuses the field with its text selected');
    assert.equal(await page.evaluate(() => window.lastPrevented), true, name + ' prevents the default');
  }
  await blur();
  await press('k', 'KeyK', CTRL | ALT);
  assert.ok(!(await focused()), 'Ctrl+Alt+K does nothing');
  await press('k', 'KeyK', 0);
  assert.ok(!(await focused()), 'K alone does nothing');

  await page.click('[data-open]');
  await press('а', 'KeyF', CTRL);
  assert.ok(!(await focused()), 'over a dialog the shortcut does nothing');
  assert.equal(await page.evaluate(() => window.lastPrevented), false, 'and leaves the default alone');
  assert.ok(await page.locator('#scrim').isVisible());

  await page.keyboard.press('Escape');
  await page.click('.rail [data-act="search"]');
  assert.ok(await focused(), 'the rail button focuses the field');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('without the host the plain secrets of the sample register are not searched', async () => {
  await withUi(async (ui) => {
    const page = await newPage(browser);
    await page.goto(ui.url);
    const card = page.locator('#main [data-open]').first();
    await card.waitFor();
    // Find a sample item with a secret through the project views, then reveal it.
    await page.click('#side [data-proj]');
    await page.locator('.ecard', { hasText: 'зашифровано' }).first().click();
    await page.click('#secToggle');
    const secret = await page.locator('#secVal').textContent();
    assert.ok(secret.length >= 8 && !secret.startsWith('•'));
    await page.keyboard.press('Escape');
    await page.fill('#sideSearch', secret);
    assert.match(await page.locator('#main p').textContent(), /^Ничего не найдено\./);
    assert.deepEqual(page.commands, []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
