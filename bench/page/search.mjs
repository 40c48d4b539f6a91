// Time from a keystroke in the sidebar search field to the redrawn main area, in Chromium, with
// a register of 1,000 projects x 20 items served by hk-testhost (not part of the test suite).
//
//   HK_TESTHOST=build/tests/testhost/hk-testhost node bench/page/search.mjs [projects] [items]
//
// Each sample types the query's last character into the field (the field's input handler runs
// the whole search and redraws the main area synchronously) and forces the layout of the new
// main area; the figures are the best, the median and the worst of 25 samples, measured inside
// the page (the machine's load moves the median and the worst a lot).
import { launchBrowser, newPage, startHost } from '../../tests/e2e/support/harness.mjs';

const PROJECTS = Number(process.argv[2] || 1000);
const ITEMS = Number(process.argv[3] || 20);
const KINDS = ['domain', 'hosting', 'account', 'repo', 'ssl', 'apikey', 'db', 'saas', 'folder', 'env', 'dns', 'backup',
  'channel', 'mail', 'registrar'];

function register() {
  const projects = [];
  for (let p = 0; p < PROJECTS; p++) {
    const items = [];
    for (let i = 0; i < ITEMS; i++) {
      const type = KINDS[(p + i) % KINDS.length];
      items.push({
        type, name: `${type}-${p}-${i}.example.ru`, sub: `Провайдер ${i} · тариф ${p % 9}`,
        exp: i % 3 === 0 ? `2027-0${1 + (i % 9)}-1${p % 10}` : null,
        fields: { 'Логин': `user${p}`, 'URL': `https://p${p}.example.ru/${i}`, 'Сервер': `ssh deploy@10.0.${p % 256}.${i}` },
        ...(type === 'folder' ? { path: `/home/dev/projects/p${p}/${i}` } : {}),
        ...(type === 'channel' ? { platform: 'telegram', members: i, note: `Сообщение ${p}/${i}`, time: '12:00', unread: 0 } : {}),
      });
    }
    projects.push({ id: `p${p}`, name: `project-${p}.example.ru`, group: p % 2 ? 'Клиенты' : 'Свои продукты',
      color: '#4a90e2', glyph: 'domain', desc: `Проект номер ${p}`, spend: '₽ 0', trend: [0, 0, 0], items });
  }
  return projects;
}

const host = await startHost({ args: ['--keyring', 'memory'] });
const browser = await launchBrowser();
try {
  await host.invoke('init_vault');
  const seeded = await host.invoke('seed', { projects: register() });
  if (!('ok' in seeded)) throw new Error(JSON.stringify(seeded));
  const page = await newPage(browser, {
    storage: { 'hk-notif': '{"enabled":false,"days":14}', 'hk-upd': '{"auto":false}' } });
  await page.goto(host.url + 'index.html');
  await page.waitForSelector('.statbar', { timeout: 60000 });
  await page.focus('#sideSearch');

  // The query that matches nothing shows the cost of the loop over the register alone.
  for (const [label, query] of [['one letter', 'e'], ['two words', 'провайдер deploy@10.0.7'], ['no match', 'qzqz']]) {
    const r = await page.evaluate((query) => {
      const field = document.getElementById('sideSearch');
      const times = [];
      let shown = '';
      for (let k = 0; k < 25; k++) {
        field.value = query.slice(0, -1);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.value = query;
        const t0 = performance.now();
        field.dispatchEvent(new Event('input', { bubbles: true }));
        const main = document.getElementById('main');
        void main.offsetHeight;
        times.push(performance.now() - t0);
        shown = main.querySelector('p').textContent;
      }
      times.sort((a, b) => a - b);
      return { best: times[0], median: times[12], worst: times[24], shown };
    }, query);
    console.log(`${label} (${JSON.stringify(query)}): best ${r.best.toFixed(1)} ms, median ${r.median.toFixed(1)} ms, ` +
      `worst ${r.worst.toFixed(1)} ms — ${r.shown}`);
  }
  await page.context().close();
} finally {
  await browser.close();
  await host.stop();
}
