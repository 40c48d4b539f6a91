// Time of a full redraw of the dashboard and of each overview view in Chromium, with a register
// of 1,000 projects x 20 items served by hk-testhost (not part of the test suite).
//
//   HK_TESTHOST=build/tests/testhost/hk-testhost node bench/page/render.mjs [projects] [items]
//
// Each view is drawn by clicking its tab (a click runs one render() synchronously). Two figures,
// median and worst of 15 draws, measured inside the page: `render` is the synchronous redraw
// (markup, DOM, wiring); `to frame` adds style, layout and paint up to the next frame.
import { launchBrowser, newPage, startHost } from '../../tests/e2e/support/harness.mjs';

const PROJECTS = Number(process.argv[2] || 1000);
const ITEMS = Number(process.argv[3] || 20);
const KINDS = ['domain', 'hosting', 'account', 'repo', 'ssl', 'apikey', 'db', 'saas', 'folder', 'env', 'dns', 'backup',
  'channel', 'mail', 'registrar'];
const PLATFORMS = ['telegram', 'whatsapp', 'slack', 'discord', 'email', 'signal'];
const GROUPS = ['Клиенты', 'Свои продукты', 'Архив', 'Партнёры'];

function register() {
  const day0 = new Date();
  day0.setHours(0, 0, 0, 0);
  const projects = [];
  for (let p = 0; p < PROJECTS; p++) {
    const items = [];
    for (let i = 0; i < ITEMS; i++) {
      const type = KINDS[(p + i) % KINDS.length];
      const exp = i % 3 === 0 ? new Date(day0.getTime() + ((p * 7 + i * 13) % 400 - 30) * 86400000) : null;
      const item = {
        type, name: `${type}-${p}-${i}.example.ru`, sub: `Провайдер ${i} · тариф ${p % 9}`,
        exp: exp && `${exp.getFullYear()}-${String(exp.getMonth() + 1).padStart(2, '0')}-${String(exp.getDate()).padStart(2, '0')}`,
        fields: { 'Логин': `user${p}`, 'URL': `https://p${p}.example.ru/${i}`, 'Автопродление': i % 5 ? 'включено' : 'ВЫКЛ' },
      };
      if (type === 'channel') Object.assign(item, { platform: PLATFORMS[(p + i) % PLATFORMS.length], members: i,
        note: `Сообщение ${p}/${i}`, time: '12:00', unread: i % 4 });
      items.push(item);
    }
    projects.push({ id: `p${p}`, name: `project-${p}.example.ru`, group: GROUPS[p % GROUPS.length],
      color: '#4a90e2', glyph: 'domain', desc: `Проект ${p}`, spend: `₽ ${(p * 137) % 90000}`, trend: [p % 50, p % 40, p % 60],
      items });
  }
  return projects;
}

const host = await startHost({ args: ['--keyring', 'memory'] });
const browser = await launchBrowser();
try {
  await host.invoke('init_vault');
  const t0 = Date.now();
  const seeded = await host.invoke('seed', { projects: register() });
  if (!('ok' in seeded)) throw new Error(JSON.stringify(seeded));
  console.log(`seeded ${PROJECTS} x ${ITEMS} in ${Date.now() - t0} ms`);

  // No fake clock here: performance.now() must run with real time.
  const page = await newPage(browser, {
    storage: { 'hk-notif': '{"enabled":false,"days":14}', 'hk-upd': '{"auto":false}' } });
  const loadStart = Date.now();
  await page.goto(host.url + 'index.html');
  await page.waitForSelector('.statbar', { timeout: 60000 });
  console.log(`page start-up to the first dashboard: ${Date.now() - loadStart} ms`);

  for (const view of ['dash', 'deadlines', 'channels', 'reports']) {
    const runs = [];
    for (let k = 0; k < 15; k++) {
      runs.push(await page.evaluate((view) => new Promise((done) => {
        const t = performance.now();
        document.querySelector(`.ttab[data-view="${view}"]`).click();
        const sync = performance.now() - t;
        requestAnimationFrame(() => setTimeout(() => done([sync, performance.now() - t]), 0));
      }), view));
    }
    const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
    const stat = (k) => {
      const xs = runs.map((r) => r[k]).sort((a, b) => a - b);
      return `median ${xs[7].toFixed(0).padStart(4)} ms, worst ${xs[14].toFixed(0).padStart(4)} ms`;
    };
    console.log(`${view.padEnd(9)} render ${stat(0)} | to frame ${stat(1)} | ${nodes} elements`);
  }
} finally {
  await browser.close();
  await host.stop();
}
