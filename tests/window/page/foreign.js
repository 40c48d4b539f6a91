'use strict';
window.__HOARDKIT__.core.invoke('vault_status').then(
  (value) => parent.postMessage({ foreign: 'ok ' + JSON.stringify(value) }, '*'),
  (error) => parent.postMessage({ foreign: 'err ' + error }, '*'));
