// The style sheet: the dark palette, the narrow layout and the layering of dialog and toast.
// Screenshots go to build/artifacts/ for a look by eye.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndUi, newPage, shot, openDashboard } from './support/harness.mjs';

const demo = browserAndUi();

const style = (page, sel, props) => page.$eval(sel, (el, props) => {
  const cs = getComputedStyle(el);
  return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
}, props);

test('light and dark palettes: every token switches, urgency and platform colours stay', async () => {
  const tokens = ['--page', '--card', '--ink', '--blue', '--bad', '--p9', '--tg'];
  const read = async (colorScheme) => {
    const page = await newPage(demo.browser, { day: '2026-11-13', colorScheme });
    await openDashboard(page, demo.ui.url);
    await shot(page, 'page-dashboard-' + colorScheme);
    const root = await style(page, 'html', ['color-scheme', ...tokens]);
    const body = await style(page, 'body', ['background-color', 'color']);
    const badge = await style(page, '.numbadge', ['background-color']);
    await page.click('.crow');
    await shot(page, 'page-dialog-' + colorScheme);
    await page.context().close();
    return { root: Object.fromEntries(Object.entries(root).map(([k, v]) => [k, v.trim()])), body, badge };
  };
  const light = await read('light');
  const dark = await read('dark');
  assert.deepEqual(light.root, { 'color-scheme': 'normal', '--page': '#f0efe9', '--card': '#ffffff', '--ink': '#2b2e36',
    '--blue': '#2f6bff', '--bad': '#c23b2e', '--p9': '#ef5350', '--tg': '#2aabee' });
  assert.deepEqual(dark.root, { 'color-scheme': 'dark', '--page': '#0f1117', '--card': '#191c24', '--ink': '#eceef4',
    '--blue': '#6f9bff', '--bad': '#ef8e84', '--p9': '#ef5350', '--tg': '#2aabee' });
  assert.deepEqual(dark.body, { 'background-color': 'rgb(15, 17, 23)', color: 'rgb(236, 238, 244)' });
  assert.deepEqual(dark.badge, light.badge);
});

test('narrow window: no sidebar, one column, a wrapping status bar', async () => {
  const page = await newPage(demo.browser, { day: '2026-11-13', viewport: { width: 520, height: 900 } });
  await openDashboard(page, demo.ui.url);
  await shot(page, 'page-dashboard-narrow', { fullPage: true });
  assert.equal((await style(page, '.side', ['display'])).display, 'none');
  assert.match((await style(page, '.window', ['grid-template-columns']))['grid-template-columns'], /^52px \d/);
  assert.equal((await style(page, '.toptabs', ['padding-left']))['padding-left'], '60px');
  const columns = (await style(page, '.grid2', ['grid-template-columns']))['grid-template-columns'];
  assert.equal(columns.split(' ').length, 1);
  assert.equal((await style(page, '.statbar', ['border-top-left-radius']))['border-top-left-radius'], '18px');
  const tops = await page.$$eval('.stat', (s) => new Set(s.map((e) => e.getBoundingClientRect().top)).size);
  assert.ok(tops > 1, 'the stats wrap onto more than one line');
  assert.equal((await style(page, '.stat:nth-child(2)', ['border-left-width']))['border-left-width'], '0px');

  // Wide again: the sidebar and the two columns come back.
  await page.setViewportSize({ width: 1280, height: 820 });
  assert.equal((await style(page, '.side', ['display'])).display, 'block');
  assert.equal((await style(page, '.grid2', ['grid-template-columns']))['grid-template-columns'].split(' ').length, 2);
  await page.context().close();
});

test('the toast sits above an open dialog and a hidden toast catches no clicks', async () => {
  const page = await newPage(demo.browser, { day: '2026-11-13' });
  await openDashboard(page, demo.ui.url);
  const hidden = await style(page, '#toast', ['opacity', 'pointer-events', 'z-index']);
  assert.deepEqual(hidden, { opacity: '0', 'pointer-events': 'none', 'z-index': '80' });
  await page.click('.crow');
  assert.equal((await style(page, '#scrim', ['z-index']))['z-index'], '60');
  // A click where the hidden toast lies reaches the dialog layer beneath and closes the dialog.
  const box = await page.$eval('#toast', (t) => { const r = t.getBoundingClientRect(); return [r.x + 2, r.y + 2]; });
  await page.mouse.click(box[0], box[1]);
  assert.equal(await page.$eval('#scrim', (s) => s.classList.contains('show')), false);
  await page.context().close();
});
