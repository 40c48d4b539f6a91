// The containment test page: tries to load code from elsewhere and to leave the app, and reports
// each outcome through the test command `test_report`. The observer at OBSERVER is a loopback
// server of the test that records every request it gets; its address (a free port the test
// picked) comes from the test command `test_observer`.
'use strict';
let OBSERVER;
const core = window.__HOARDKIT__.core;
const report = (text) => core.invoke('test_report', { text });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const violations = new Set();
document.addEventListener('securitypolicyviolation', (e) => violations.add(e.effectiveDirective));

function loads(element) {
  return new Promise((resolve) => {
    element.onload = () => resolve('loaded');
    element.onerror = () => resolve('blocked');
    document.head.appendChild(element);
    setTimeout(() => resolve('blocked'), 3000);
  });
}

async function attempt(action) {
  try {
    return await action();
  } catch (error) {
    return 'blocked';
  }
}

// The link's clicks, one target after the other; the test clicks once per "click" line.
let clickTargets;
document.getElementById('target').addEventListener('click', (event) => {
  const href = event.currentTarget.getAttribute('href');
  setTimeout(async () => {
    await report('clicked ' + href + ', still ' + location.href);
    const next = clickTargets[clickTargets.indexOf(href) + 1];
    if (next) {
      event.target.setAttribute('href', next);
      await report('click');
    } else {
      await core.invoke('test_quit');
    }
  }, 1500);
});

(async () => {
  OBSERVER = await core.invoke('test_observer');
  clickTargets = ['file:///etc/hostname', 'data:text/html,<p>leak</p>', OBSERVER + '/popup'];
  const script = document.createElement('script');
  script.src = OBSERVER + '/remote.js';
  await report('remote script ' + (await loads(script)) + ', ran ' + (window.remoteRan === true));
  const fontScript = document.createElement('script');
  fontScript.src = 'https://fonts.googleapis.com/css2.js';
  await report('font-host script ' + (await loads(fontScript)));
  await report('module ' + await attempt(() => import(OBSERVER + '/module.js').then(() => 'loaded')));
  await report('eval ' + await attempt(() => String(eval('6 * 7'))));
  await report('function ' + await attempt(() => String(new Function('return 42')())));
  await report('fetch ' + await attempt(() => fetch(OBSERVER + '/data').then(() => 'loaded')));
  const frame = document.createElement('iframe');
  frame.src = OBSERVER + '/frame.html';
  document.body.appendChild(frame);
  await pause(1000);
  await report('violations ' + [...violations].sort().join(' '));

  // Ways out of the app: every one must leave the page where it is.
  const ways = [
    ['location', () => { location.href = OBSERVER + '/location'; }],
    ['file', () => { location.href = 'file:///etc/hostname'; }],
    ['replace', () => { location.replace('data:text/html,<p>away</p>'); }],
    ['form', () => {
      const form = document.createElement('form');
      form.method = 'POST';
      form.action = OBSERVER + '/form';
      document.body.appendChild(form);
      form.submit();
    }],
    ['refresh', () => {
      const meta = document.createElement('meta');
      meta.httpEquiv = 'refresh';
      meta.content = '0;url=' + OBSERVER + '/refresh';
      document.head.appendChild(meta);
    }],
    ['popup', () => { window.open(OBSERVER + '/open-without-gesture'); }],
  ];
  for (const [name, go] of ways) {
    try { go(); } catch (error) { /* a refused attempt may also throw */ }
    await pause(800);
    await report(name + ' still ' + location.href);
  }
  document.getElementById('target').setAttribute('href', clickTargets[0]);
  await report('click');
})();
