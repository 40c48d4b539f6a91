// The project view and its dialogs against hk-testhost (the real dispatcher and vault): every
// change command with the record it sends, its toast and the reload; refusals that keep the
// form; the secret cache of one opening; the clipboard; folder and link actions; the project
// form; and the same dialogs without a host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, mkdirSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  QUIET, startHost, launchBrowser, newPage, withUi, until, toastIs, localDay, openDashboard
} from './support/harness.mjs';

const MASK = '••••••••••••';
const CLIPBOARD = ['clipboard-read', 'clipboard-write'];

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// A seeded vault behind a page on its dashboard. page.sent lists every command with its
// arguments exactly as the page wrote them (key order included).
async function openApp({ args = ['--keyring', 'memory'], env } = {}) {
  const host = await startHost({ args, env });
  const page = await newPage(browser, { permissions: CLIPBOARD, storage: QUIET });
  page.sent = [];
  page.on('request', (r) => {
    const m = /\/__invoke\/([a-z_]+)$/.exec(r.url());
    if (m) page.sent.push({ cmd: m[1], args: JSON.parse(r.postData() || '{}') });
  });
  await openDashboard(page, host.url + 'index.html');
  return {
    host,
    page,
    async close() {
      assert.deepEqual(page.errors, []);
      await page.context().close();
      await host.stop();
    },
  };
}

const sentOf = (page, cmd) => page.sent.filter((s) => s.cmd === cmd);
const lastSent = (page, cmd) => sentOf(page, cmd).at(-1);

// Clicks and waits for the toast; a toast still showing from before does not count.
async function clickForToast(page, selector, text) {
  await page.evaluate(() => {
    const el = document.getElementById('toast');
    if (el) { el.classList.remove('show'); el.textContent = ''; }
  });
  await page.click(selector);
  await toastIs(page, text);
}

// Runs an action that sends `cmd` and waits for the answer; returns it ({ ok } or { err }).
async function answerOf(page, cmd, action) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/__invoke/' + cmd));
  await action();
  return (await answered).json();
}

const dialogOpen = (page) => page.locator('#scrim.show').isVisible();
const cards = (page) => page.locator('#main .ecard').count();
const onChip = (page) => page.locator('.chip.on').allTextContents();

test('items: add, edit and delete send their records, reload and redraw', async () => {
  const { page, close } = await openApp();
  await page.click('#side [data-proj="shop"]');
  const projectName = await page.locator('#main h1').textContent();
  assert.equal(await cards(page), 12);

  // The add form refuses an empty name without a command.
  await page.click('.chip[data-chip="domain"]');
  await page.click('#addEntity');
  assert.equal(await page.locator('#modal h3').textContent(), 'Новая сущность');
  assert.equal(await page.inputValue('#fType'), 'domain');
  await page.fill('#fName', '   ');
  await page.click('#addForm button[type=submit]');
  assert.ok(await page.locator('#errName').isVisible());
  assert.equal(sentOf(page, 'add_item').length, 0);
  await page.type('#fName', 'x');
  assert.ok(!(await page.locator('#errName').isVisible()), 'typing hides the error line');

  await page.selectOption('#fType', 'hosting');
  await page.fill('#fName', '  new-host.example  ');
  await page.fill('#fExp', '2031-01-02');
  await clickForToast(page, '#addForm button[type=submit]', 'Добавлено в «' + projectName + '»');
  const add = lastSent(page, 'add_item').args;
  assert.deepEqual(Object.keys(add), ['projectId', 'data', 'secret']);
  assert.deepEqual(Object.keys(add.data), ['type', 'name', 'sub', 'exp', 'fields']);
  assert.deepEqual(add, {
    projectId: 'shop',
    data: { type: 'hosting', name: 'new-host.example', sub: 'Хостинг', exp: '2031-01-02', fields: { 'Добавлено': localDay() } },
    secret: null,
  });
  assert.equal(page.sent.at(-1).cmd, 'list_projects', 'the change is followed by a reload');
  assert.ok(!(await dialogOpen(page)));
  assert.deepEqual(await onChip(page), ['Все'], 'adding resets the kind filter');
  assert.equal(await cards(page), 13);

  // The added item: one field row; the edit form shows that one field.
  await page.click('.chip[data-chip="hosting"]');
  await page.click('[data-open="shop:12"]');
  assert.deepEqual(await page.locator('#modal .mrow .k').allTextContents(), ['Добавлено']);
  assert.equal(await page.locator('#modal .mrow .v').textContent(), localDay());
  await page.click('#editBtn');
  assert.equal(await page.locator('#modal h3').textContent(), 'Редактировать');
  assert.equal(await page.inputValue('#eType'), 'hosting');
  assert.equal(await page.locator('#editForm label[for=eSecret]').textContent(), 'Секрет (необязательно)');
  await page.fill('#eName', ' renamed ');
  await page.fill('input[data-fk="Добавлено"]', ' kept as typed ');
  await page.fill('#eSecret', 'n3w-s3cret');
  await clickForToast(page, '#editForm button[type=submit]', 'Сохранено');
  const upd = lastSent(page, 'update_item').args;
  assert.deepEqual(Object.keys(upd), ['id', 'data', 'secret']);
  assert.equal(typeof upd.id, 'number');
  assert.deepEqual(upd.data, { type: 'hosting', name: 'renamed', sub: 'Хостинг', exp: '2031-01-02', fields: { 'Добавлено': ' kept as typed ' } });
  assert.equal(upd.secret, 'n3w-s3cret');
  assert.deepEqual(await onChip(page), ['Хостинг'], 'editing keeps the kind filter');
  await page.click('[data-open="shop:12"]');
  await page.click('#secToggle');
  await page.waitForFunction(() => document.getElementById('secVal').textContent === 'n3w-s3cret');
  await page.keyboard.press('Escape');

  // A channel keeps its channel keys, and an empty secret field keeps the stored secret.
  await page.click('.chip[data-chip="channel"]');
  await page.click('[data-open="shop:10"]');
  await page.click('#editBtn');
  assert.equal(await page.locator('#editForm label[for=eSecret]').textContent(), 'Новый секрет (пусто — без изменений)');
  assert.equal(await page.getAttribute('#eSecret', 'placeholder'), MASK);
  await clickForToast(page, '#editForm button[type=submit]', 'Сохранено');
  const chan = lastSent(page, 'update_item').args;
  assert.deepEqual(Object.keys(chan.data), ['type', 'name', 'sub', 'exp', 'fields', 'platform', 'members', 'note', 'time', 'unread']);
  assert.equal(chan.secret, null);
  assert.equal(await page.locator('[data-open="shop:10"] .meta.mono').textContent(), MASK + ' · зашифровано');

  // Delete: the confirmation, its cancel (a fresh dialog), then the deletion.
  await page.click('.chip[data-chip="ssl"]');
  await page.click('[data-open="shop:6"]');
  await page.click('#delBtn');
  assert.equal(await page.locator('#mfoot span').textContent(), 'Удалить безвозвратно?');
  await page.click('#delNo');
  assert.ok(await page.locator('#delBtn').isVisible(), 'cancel brings back the item dialog');
  await page.click('#delBtn');
  await clickForToast(page, '#delYes', 'Удалено');
  assert.deepEqual(Object.keys(lastSent(page, 'delete_item').args), ['id']);
  assert.equal(page.sent.at(-1).cmd, 'list_projects');
  assert.equal(await page.locator('#main .empty').textContent(), 'Ничего не найдено.', 'the filter stays on a kind now gone');
  assert.deepEqual(await onChip(page), []);

  // Everything went to the vault.
  await page.reload();
  await page.click('#side [data-proj="shop"]');
  assert.equal(await cards(page), 12);
  assert.ok(await page.locator('.ecard', { hasText: 'renamed' }).isVisible());
  assert.equal(await page.locator('.ecard', { hasText: '*.lavka' }).count(), 0);
  await close();
});

test('a refused command keeps the form with its input and shows the refusal', async () => {
  const { page, host, close } = await openApp();
  await page.click('#side [data-proj="corp"]');
  await page.click('#editProject');
  await page.fill('#pName', 'edited while gone');
  // The project disappears behind the page's back.
  assert.equal(typeof (await host.invoke('delete_project', { id: 'corp' })).ok, 'number');
  const upd = await answerOf(page, 'update_project', () => page.click('#projForm button[type=submit]'));
  assert.equal(upd.err, 'Проект не найден');
  await toastIs(page, 'Ошибка: Проект не найден');
  assert.ok(await dialogOpen(page));
  assert.equal(await page.inputValue('#pName'), 'edited while gone');
  assert.equal(page.sent.at(-1).cmd, 'update_project', 'no reload after a refusal');

  await page.click('#pDel');
  const del = await answerOf(page, 'delete_project', () => page.click('#pdYes'));
  assert.equal(del.err, 'Проект не найден');
  await toastIs(page, 'Ошибка: Проект не найден');
  assert.ok(await page.locator('#pdYes').isVisible(), 'the confirmation stays');

  // A name of a character that the vault trims away but the page does not.
  await page.keyboard.press('Escape');
  await page.click('#side .addproj');
  await page.fill('#pName', '\u0085');
  const add = await answerOf(page, 'add_project', () => page.click('#projForm button[type=submit]'));
  assert.equal(add.err, 'Введите название проекта');
  await toastIs(page, 'Ошибка: Введите название проекта');
  assert.equal(await page.inputValue('#pName'), '\u0085');
  assert.equal(await page.locator('#modal h3').textContent(), 'Новый проект');
  await close();
});

test('a secret is fetched once per opening of the dialog, shown, hidden and copied', async () => {
  const { page, host, close } = await openApp();
  const reveals = () => sentOf(page, 'reveal_secret').length;
  await page.click('#side [data-proj="shop"]');
  await page.click('[data-open="shop:3"]');
  assert.equal(await page.locator('#secVal').textContent(), MASK);
  assert.equal(reveals(), 0, 'opening the dialog fetches nothing');

  await page.click('#secToggle');
  await page.waitForFunction((m) => document.getElementById('secVal').textContent !== m, MASK);
  const secret = await page.locator('#secVal').textContent();
  assert.equal(await page.locator('#secToggle').textContent(), 'скрыть');
  await page.click('#secToggle');
  assert.equal(await page.locator('#secVal').textContent(), MASK);
  assert.equal(await page.locator('#secToggle').textContent(), 'показать');
  await page.click('#secToggle');
  await clickForToast(page, '#secCopy', 'Секрет скопирован');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), secret);
  assert.equal(reveals(), 1, 'show, hide, show and copy fetch once');

  // A new opening fetches again; copying does not show.
  await page.keyboard.press('Escape');
  await page.click('[data-open="shop:3"]');
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.click('#secCopy');
  await until(async () => (await page.evaluate(() => navigator.clipboard.readText())) === secret);
  assert.equal(await page.locator('#secVal').textContent(), MASK);
  assert.equal(reveals(), 2);
  await page.click('#delBtn');
  await page.click('#delNo');
  await page.click('#secToggle');
  await page.waitForFunction((s) => document.getElementById('secVal').textContent === s, secret);
  assert.equal(reveals(), 3, 'cancelling the confirmation is a new opening');

  // A refused reveal leaves the secret hidden and unfetched.
  await page.keyboard.press('Escape');
  await page.click('[data-open="shop:7"]');
  const id = (await host.invoke('list_projects')).ok.find((p) => p.id === 'shop').items[7].id;
  assert.ok((await host.invoke('delete_item', { id })).ok === null);
  const refused = await answerOf(page, 'reveal_secret', () => page.click('#secToggle'));
  assert.ok(refused.err);
  await toastIs(page, 'Ошибка: ' + refused.err);
  assert.equal(await page.locator('#secVal').textContent(), MASK);
  assert.equal(await page.locator('#secToggle').textContent(), 'показать');
  await answerOf(page, 'reveal_secret', () => page.click('#secToggle'));
  assert.equal(reveals(), 5, 'the next click tries again');
  await close();
});

// Stand-in programs first on the host's PATH: each writes the arguments it got, one per line.
function standIns(names) {
  const dir = mkdtempSync(join(tmpdir(), 'hk-standins-'));
  for (const name of names) {
    const file = join(dir, name);
    writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$@" > "${dir}/${name}.args"\n`);
    chmodSync(file, 0o755);
  }
  return {
    dir,
    async argsOf(name) {
      // The shell creates the file before printf fills it: wait for the whole last line.
      const file = join(dir, name + '.args');
      const text = await until(() => existsSync(file) && readFileSync(file, 'utf8').endsWith('\n') && readFileSync(file, 'utf8'));
      return text.split('\n').slice(0, -1);
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

async function addItemByHost(host, data) {
  const r = await host.invoke('add_item', { projectId: 'blog', data, secret: null });
  assert.equal(typeof r.ok, 'number', JSON.stringify(r));
}

test('folder buttons reach the file manager and the editor; channel links open and copy', async () => {
  const bin = standIns(['code', 'xdg-open']);
  const folder = join(bin.dir, 'my project');
  mkdirSync(folder);
  // No file manager answers on this bus, so the folder goes to xdg-open.
  const env = { PATH: bin.dir + ':' + process.env.PATH, DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(bin.dir, 'no-bus') };
  const { page, host, close } = await openApp({ env });
  try {
    await addItemByHost(host, { type: 'folder', name: 'Рабочая папка', sub: '', exp: null, fields: {}, path: folder });
    for (const link of ['t.me/+abc', 'http://example.org/x', 'HTTPS://example.org/y']) {
      await addItemByHost(host, {
        type: 'channel', name: 'Канал ' + link, sub: '', exp: null,
        fields: { 'Платформа': 'Telegram', 'Ссылка': link }, platform: 'telegram', members: 0, note: '', time: '', unread: 0,
      });
    }
    // The browser's new-window call is recorded instead of opening windows to the internet.
    await page.addInitScript(() => {
      window.opened = [];
      window.open = (url, target) => { window.opened.push([url, target]); return null; };
    });
    await page.reload();
    await page.click('#side [data-proj="blog"]');

    await page.click('[data-open="blog:4"]');
    assert.deepEqual(await page.$$eval('#modal .nativerow button', (b) => b.map((e) => e.textContent)),
      ['Открыть в файловом менеджере', 'Открыть в VS Code', 'Копировать путь']);
    assert.match(await page.locator('#modal').innerText(), /Действие выполняет десктоп-приложение/);
    await clickForToast(page, '#revealBtn', 'Открываю в файловом менеджере…');
    assert.deepEqual(await bin.argsOf('xdg-open'), [folder]);
    await clickForToast(page, '#codeBtn', 'Открываю в VS Code…');
    assert.deepEqual(await bin.argsOf('code'), [folder]);
    await clickForToast(page, '#copyPath', 'Путь скопирован');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), folder);
    assert.ok(await dialogOpen(page), 'the dialog stays open');
    assert.deepEqual(lastSent(page, 'reveal_path').args, { path: folder });

    const expected = ['https://t.me/+abc', 'http://example.org/x', 'https://HTTPS://example.org/y'];
    for (let k = 0; k < 3; k++) {
      await page.keyboard.press('Escape');
      await page.click(`[data-open="blog:${5 + k}"]`);
      await page.click('#openLink');
      assert.deepEqual(await page.evaluate(() => window.opened.at(-1)), [expected[k], '_blank']);
    }
    await clickForToast(page, '#copyLink', 'Ссылка скопирована');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'HTTPS://example.org/y', 'the stored text');
  } finally {
    await close();
    bin.remove();
  }
});

test('a folder command that cannot start its program shows the refusal', async () => {
  const bin = standIns([]);
  const { page, host, close } = await openApp({ env: { PATH: bin.dir } });
  try {
    await addItemByHost(host, { type: 'folder', name: 'Папка', sub: '', exp: null, fields: {}, path: bin.dir });
    await page.reload();
    await page.click('#side [data-proj="blog"]');
    await page.click('[data-open="blog:4"]');
    const r = await answerOf(page, 'open_in_editor', () => page.click('#codeBtn'));
    assert.match(r.err, /^Не удалось запустить VS Code: /);
    await toastIs(page, 'Ошибка: ' + r.err);
    assert.ok(await dialogOpen(page));
  } finally {
    await close();
    bin.remove();
  }
});

test('the project form creates a project in a new group, saves settings and deletes', async () => {
  const { page, host, close } = await openApp();
  // Projects with these numbers of items, for the delete confirmation's plural clause.
  const counts = [0, 1, 3, 11, 12, 21, 22];
  const ids = [];
  for (const n of counts) {
    const r = await host.invoke('add_project', {
      data: { name: 'Проект ' + n, group: 'Свои продукты', color: '#123456', glyph: 'mail', desc: 'Новый проект', spend: '₽ 0', trend: [0, 0, 0] },
    });
    ids.push(r.ok);
    for (let k = 0; k < n; k++) {
      await host.invoke('add_item', { projectId: r.ok, data: { type: 'domain', name: 'd' + k, sub: '', exp: null, fields: {} }, secret: null });
    }
  }
  await page.reload();
  await page.locator('.statbar').waitFor();

  // From the dashboard: a new project preselects the first group.
  await page.click('#side .addproj');
  assert.equal(await page.locator('#modal h3').textContent(), 'Новый проект');
  assert.equal(await page.locator('#modal .ty').textContent(), 'Проекты');
  assert.equal(await page.inputValue('#pGroup'), 'Клиенты');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pName');
  assert.deepEqual(await page.locator('.swatch.on').evaluateAll((b) => b.map((x) => x.dataset.color)), ['#e8734a']);
  assert.deepEqual(await page.locator('.glyph.on').evaluateAll((b) => b.map((x) => x.dataset.glyph)), ['domain']);
  await page.click('#projForm button[type=submit]');
  assert.ok(await page.locator('#pErr').isVisible());
  await page.fill('#pName', ' archive.example ');
  await page.selectOption('#pGroup', '__new');
  assert.ok(await page.locator('#pGroupNew').isVisible());
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pGroupNew');
  await page.click('#projForm button[type=submit]');
  assert.ok(await page.locator('#pgErr').isVisible());
  await page.fill('#pGroupNew', ' Архив ');
  assert.ok(!(await page.locator('#pgErr').isVisible()));
  await page.click('.swatch[data-color="#2bb673"]');
  await page.click('.glyph[data-glyph="repo"]');
  assert.deepEqual(await page.locator('.swatch.on').evaluateAll((b) => b.map((x) => x.dataset.color)), ['#2bb673']);
  assert.equal(await page.locator('#npIc').evaluate((e) => e.style.background), 'rgb(43, 182, 115)');
  assert.equal(await page.locator('#npIc').innerHTML(), await page.locator('.glyph[data-glyph="repo"]').innerHTML());
  await clickForToast(page, '#projForm button[type=submit]', 'Проект «archive.example» создан');
  const add = lastSent(page, 'add_project').args;
  assert.deepEqual(Object.keys(add.data), ['name', 'group', 'color', 'glyph', 'desc', 'spend', 'trend']);
  assert.deepEqual(add.data, { name: 'archive.example', group: 'Архив', color: '#2bb673', glyph: 'repo', desc: 'Новый проект', spend: '₽ 0', trend: [0, 0, 0] });
  assert.equal(await page.locator('#main h1').textContent(), 'archive.example');
  assert.match(await page.locator('#main .empty').textContent(), /^Проект пока пуст — нажмите «Добавить»/);
  assert.deepEqual(await page.locator('#side .sgrp').evaluateAll((g) => g.map((x) => x.textContent)),
    ['Клиенты2', 'Свои продукты9', 'Архив1'], 'the new group comes last');
  assert.equal(await page.locator('#side .proj.on .pname').textContent(), 'archive.example');

  // Its settings: the placeholder description shows empty and is stored again when left empty.
  await page.click('#editProject');
  assert.equal(await page.locator('#modal h3').textContent(), 'Настройки проекта');
  assert.equal(await page.inputValue('#pDesc'), '');
  assert.equal(await page.inputValue('#pGroup'), 'Архив');
  await page.fill('#pName', 'archive.example.org');
  await clickForToast(page, '#projForm button[type=submit]', 'Сохранено');
  const upd = lastSent(page, 'update_project').args;
  assert.deepEqual(Object.keys(upd), ['id', 'data']);
  assert.deepEqual(upd.data, { name: 'archive.example.org', group: 'Архив', color: '#2bb673', glyph: 'repo', desc: 'Новый проект' });
  assert.equal(await page.locator('#main h1').textContent(), 'archive.example.org', 'the view stays');

  // A new project from the view of a project in "Свои продукты" preselects that group;
  // a colour and a glyph outside the choices are offered first.
  await page.click(`#side [data-proj="${ids[0]}"]`);
  await page.click('#side .addproj');
  assert.equal(await page.inputValue('#pGroup'), 'Свои продукты');
  await page.keyboard.press('Escape');
  await page.click('#editProject');
  assert.equal(await page.locator('.swatch').first().getAttribute('data-color'), '#123456');
  assert.equal(await page.locator('.glyph').first().getAttribute('title'), 'Почта');

  // The delete confirmation counts the project's items in Russian.
  const clauses = ['', 'и 1 запись в нём', 'и 3 записи в нём', 'и 11 записей в нём', 'и 12 записей в нём',
    'и 21 запись в нём', 'и 22 записи в нём'];
  for (let k = 0; k < counts.length; k++) {
    await page.keyboard.press('Escape');
    await page.click(`#side [data-proj="${ids[k]}"]`);
    await page.click('#editProject');
    await page.click('#pDel');
    assert.equal(await page.locator('#pActions span').textContent(),
      `Удалить «Проект ${counts[k]}» ${clauses[k]} безвозвратно?`);
  }
  await page.click('#pdNo');
  assert.ok(await page.locator('#pDel').isVisible(), 'cancel brings back the settings form');
  await page.click('#pDel');
  await clickForToast(page, '#pdYes', 'Проект «Проект 22» удалён');
  assert.deepEqual(lastSent(page, 'delete_project').args, { id: ids.at(-1) });
  assert.ok(await page.locator('#main .greet').isVisible(), 'back on the dashboard');
  assert.equal(await page.locator(`#side [data-proj="${ids.at(-1)}"]`).count(), 0);
  await page.reload();
  await page.locator('.statbar').waitFor();
  assert.equal(await page.locator(`#side [data-proj="${ids.at(-1)}"]`).count(), 0);
  assert.equal(await page.locator('#side .proj .pname', { hasText: 'archive.example.org' }).count(), 1);
  await close();
});

test('after a failed start the sample items have no id: delete stays in the page, edit is refused', async () => {
  const { page, close } = await openApp({ args: ['--keyring', 'refuse'] });
  await page.locator('#toast.show').waitFor();
  assert.match(await page.locator('#toast').textContent(), /^Хранилище недоступно, демо-режим: /);
  await page.click('#side [data-proj="shop"]');
  await page.click('[data-open="shop:0"]');
  await page.click('#delBtn');
  await clickForToast(page, '#delYes', 'Удалено');
  assert.equal(await cards(page), 11);
  assert.equal(sentOf(page, 'delete_item').length, 0);

  await page.click('[data-open="shop:0"]');
  await page.click('#editBtn');
  await page.fill('#eName', 'typed');
  const r = await answerOf(page, 'update_item', () => page.click('#editForm button[type=submit]'));
  assert.ok(!('id' in lastSent(page, 'update_item').args));
  assert.equal(r.err, 'invalid args `id` for command `update_item`: command update_item missing required key id');
  await toastIs(page, 'Ошибка: ' + r.err);
  assert.ok(await dialogOpen(page));
  assert.equal(await page.inputValue('#eName'), 'typed');

  // The vault never opened, so it refuses the new item; the form keeps it.
  await page.keyboard.press('Escape');
  await page.click('#addEntity');
  await page.fill('#fName', 'kept');
  const add = await answerOf(page, 'add_item', () => page.click('#addForm button[type=submit]'));
  assert.equal(add.err, 'Хранилище заблокировано');
  await toastIs(page, 'Ошибка: Хранилище заблокировано');
  assert.equal(await page.inputValue('#fName'), 'kept');
  await close();
});

test('without the host the dialogs change the register in memory', async () => {
  await withUi(async (ui) => {
    const page = await newPage(browser, { permissions: CLIPBOARD });
    await page.goto(ui.url);
    await page.click('#side [data-proj="shop"]');

    await page.click('[data-open="shop:1"]');
    const path = await page.locator('[data-open="shop:1"] .meta.mono').textContent();
    assert.match(await page.locator('#modal').innerText(), /В браузере путь копируется/);
    await page.click('#revealBtn');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), path);

    await page.keyboard.press('Escape');
    await page.click('[data-open="shop:3"]');
    await page.click('#secToggle');
    assert.equal(await page.locator('#secVal').textContent(), 'Kx7-mP2q-Rw9t-Lz4!');
    await page.click('#editBtn');
    await page.fill('#eSecret', 'changed');
    await clickForToast(page, '#editForm button[type=submit]', 'Сохранено');
    await page.click('[data-open="shop:3"]');
    await page.click('#secToggle');
    assert.equal(await page.locator('#secVal').textContent(), 'changed');

    await page.keyboard.press('Escape');
    await page.click('#addEntity');
    await page.fill('#fName', 'demo.example');
    await clickForToast(page, '#addForm button[type=submit]', 'Добавлено в «lavka-chaya.ru»');
    assert.equal(await cards(page), 13);
    await page.click('[data-open="shop:12"]');
    await page.click('#delBtn');
    await clickForToast(page, '#delYes', 'Удалено');
    assert.equal(await cards(page), 12);
    assert.equal(await page.locator('[data-open="shop:12"]').count(), 0);

    await page.click('#side .addproj');
    await page.fill('#pName', 'Демо-проект');
    await clickForToast(page, '#projForm button[type=submit]', 'Проект «Демо-проект» создан');
    const id = await page.locator('#side .proj.on').getAttribute('data-proj');
    assert.match(id, /^p[0-9a-z]+$/);
    await page.click('#editProject');
    await page.click('#pDel');
    assert.equal(await page.locator('#pActions span').textContent(), 'Удалить «Демо-проект»  безвозвратно?');
    await clickForToast(page, '#pdYes', 'Проект «Демо-проект» удалён');
    assert.equal(await page.locator(`#side [data-proj="${id}"]`).count(), 0);
    assert.deepEqual(page.commands, []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

test('a dialog closes by its cross, a click outside it and Escape', async () => {
  await withUi(async (ui) => {
    const page = await newPage(browser);
    await page.goto(ui.url);
    await page.click('#side [data-proj="crm"]');
    await page.click('[data-open="crm:0"]');
    await page.click('#mx');
    assert.ok(!(await dialogOpen(page)));
    await page.click('[data-open="crm:0"]');
    await page.mouse.click(5, 400);
    assert.ok(!(await dialogOpen(page)));
    await page.click('[data-open="crm:0"]');
    await page.keyboard.press('Escape');
    assert.ok(!(await dialogOpen(page)));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
