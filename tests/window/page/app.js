// The window test page: drives the real bridge and reports every observation through the test
// command `test_report`, which the test program prints on standard output.
'use strict';
(async () => {
  const core = window.__HOARDKIT__.core;
  const report = (text) => core.invoke('test_report', { text });
  const rejection = (promise) => promise.then((v) => 'resolved ' + JSON.stringify(v), (e) => String(e));
  await report('script-start');
  await report('inline ' + (window.inlineRan === true ? 'ran' : 'blocked'));
  await report('origin ' + location.origin);
  // The host's message handler lives in the bridge's own script world, out of the page's reach.
  const handlers = window.webkit && window.webkit.messageHandlers;
  await report('direct handler ' + typeof (handlers && handlers.hoardkit));
  await report('version ' + JSON.stringify(await core.invoke('app_version')));
  await report('status ' + JSON.stringify(await core.invoke('vault_status', [])));
  await report('dumps ' + JSON.stringify(await core.invoke('test_dumps')));
  await report('wrong-type ' + await rejection(core.invoke('delete_item', { id: '7' })));
  await report('unknown ' + await rejection(core.invoke('vault_status ')));
  await report('bytes ' + await rejection(core.invoke('notify', new Uint8Array([1, 2]))));
  // A call made past the bridge's encoder, with bytes that are no byte values: `test_report` prints
  // the rejection that it gets (the reply itself goes to no call of the page).
  window.postMessage({ __hoardkit_bridge__: 'call', id: 0, cmd: 'test_report',
    payload: { bytes: ['x', 256, 1.5, -1, null, [], 7] } }, '*');

  const received = [];
  const channel = new core.Channel();
  channel.onmessage = (message) => received.push(message);
  const answer = await core.invoke('test_channel', { onProgress: channel, count: 3 });
  await report('channel ' + JSON.stringify(received) + ' answer ' + JSON.stringify(answer));

  const runs = Number(localStorage.getItem('hk-test-runs') || '0') + 1;
  localStorage.setItem('hk-test-runs', String(runs));
  await report('runs ' + runs);

  // A frame of another origin is refused; then leaving the app's origin is refused too.
  window.addEventListener('message', async (event) => {
    if (!event.data || !event.data.foreign) return;
    await report('foreign ' + event.data.foreign);
    location.href = 'https://example.invalid/';
    setTimeout(() => report('still ' + location.href), 1000);
  });
  // The frame's inline script is foreign.js itself, whose hash the policy admits.
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts';
  frame.srcdoc = '<script>' + await (await fetch('foreign.js')).text() + '</script>';
  document.body.appendChild(frame);

  // The test clicks the web link (a real user gesture); then the program is asked to end.
  document.getElementById('external').addEventListener('click', () => {
    setTimeout(() => core.invoke('test_quit'), 1000);
  });
  await report('ready');
})();

