// The stress test page: many large answers in a row through the real bridge, each burst followed
// by a pause longer than the time after which WebKit lets go of the script context that it reads
// answers in; then a large answer that arrives from a task only after such a pause. Every step
// reports through `test_report`.
'use strict';
(async () => {
  const core = window.__HOARDKIT__.core;
  const report = (text) => core.invoke('test_report', { text });
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const IDLE_MS = 12000;
  try {
    const register = Array.from({ length: 1000 }, (_, p) => ({
      id: 'p' + p, name: 'Проект ' + p, group: 'Клиенты', color: '#4f46e5',
      items: Array.from({ length: 20 }, (_, i) => ({
        type: 'hosting', name: 'Сервер ' + p + '-' + i, sub: 'VPS', exp: '2027-01-31',
        fields: [{ k: 'Панель', v: 'https://panel.example/' + 'x'.repeat(200) }],
        ...(i % 3 === 0 ? { secret: 'пароль-' + p + '-' + i } : {}),
      })),
    }));
    await core.invoke('init_vault');
    await core.invoke('seed', { projects: register });
    let n = 0;
    for (let burst = 1; burst <= 2; burst += 1) {
      let items = 0;
      for (let round = 0; round < 5; round += 1) {
        const projects = await core.invoke('list_projects');
        items += projects.reduce((sum, project) => sum + project.items.length, 0);
      }
      let letters = 0;
      for (let round = 0; round < 20; round += 1) {
        n += 1;
        letters += (await core.invoke('test_text', { n, length: 4000000 })).length;
      }
      await report('burst ' + burst + ': ' + items + ' items, ' + letters + ' letters');
      await pause(IDLE_MS);
    }
    n += 1;
    const late = await core.invoke('test_text', { n, length: 4000000, delay_ms: IDLE_MS });
    await report('late answer: ' + late.length + ' letters');
    await pause(IDLE_MS);
    await report('done');
  } catch (error) {
    await report('failed: ' + error);
  }
  await core.invoke('test_quit');
})();
