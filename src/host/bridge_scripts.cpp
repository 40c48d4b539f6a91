#include "host/bridge_scripts.hpp"

#include <string>

namespace hk::host {

namespace {

// The part shared by both flavours. `transport` is an expression that yields
// { send(cmd, payload) -> Promise<{ok}|{err}>, channelCreated() }; it may call deliver().
std::string core_script(std::string_view transport) {
    return std::string(R"JS((() => {
  'use strict';
  if (window.__HOARDKIT__) return;
  const channels = new Map();
  const deliver = (id, message) => {
    const channel = channels.get(id);
    if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
  };
  const transport = )JS") +
           std::string(transport) + R"JS(;
  const newChannelId = () => {
    const word = new Uint32Array(1);
    do { crypto.getRandomValues(word); } while (word[0] === 0 || channels.has(word[0]));
    return word[0];
  };
  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, 'id', { value: newChannelId(), enumerable: true });
      this.onmessage = typeof onmessage === 'function' ? onmessage : null;
      channels.set(this.id, this);
      transport.channelCreated();
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }
  const encode = (args) => {
    if (args instanceof ArrayBuffer) return { bytes: Array.from(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { bytes: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { json: JSON.stringify(args === undefined ? {} : args) };
  };
  const invoke = (cmd, args) =>
    new Promise((resolve) => resolve(encode(args)))
      .then((payload) => transport.send(String(cmd), payload))
      .then((answer) => ('ok' in answer ? answer.ok : Promise.reject(answer.err)));
  Object.defineProperty(window, '__HOARDKIT__', {
    value: Object.freeze({ core: Object.freeze({ invoke, Channel }) }),
  });
})();
)JS";
}

}  // namespace

std::string_view window_bridge_script() {
    static const std::string script = core_script(R"JS((() => {
    const TAG = '__hoardkit_bridge__';
    const pending = new Map();
    let nextCall = 1;
    window.addEventListener('message', (event) => {
      const data = event.data;
      if (event.source !== window || !data || typeof data !== 'object') return;
      if (data[TAG] === 'reply') {
        event.stopImmediatePropagation();
        const settle = pending.get(data.id);
        pending.delete(data.id);
        if (settle) settle(JSON.parse(data.answer));
      } else if (data[TAG] === 'channel') {
        event.stopImmediatePropagation();
        deliver(data.id, JSON.parse(data.message));
      }
    }, true);
    return {
      send: (cmd, payload) => new Promise((settle) => {
        const id = nextCall++;
        pending.set(id, settle);
        window.postMessage({ [TAG]: 'call', id, cmd, payload }, '*');
      }),
      channelCreated: () => {},
    };
  })())JS");
    return script;
}

std::string_view window_isolated_script() {
    static const std::string script = R"JS((() => {
  'use strict';
  const TAG = '__hoardkit_bridge__';
  const handler = window.webkit.messageHandlers.hoardkit;
  const origin = window.location.origin;
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || typeof data !== 'object' || data[TAG] !== 'call') return;
    event.stopImmediatePropagation();
    const reply = (answer) => window.postMessage({ [TAG]: 'reply', id: data.id, answer }, '*');
    handler.postMessage(JSON.stringify({ origin, cmd: data.cmd, payload: data.payload }))
      .then(reply, (error) => reply(JSON.stringify({ err: String((error && error.message) || error) })));
  }, true);
})();
)JS";
    return script;
}

std::string_view http_bridge_script() {
    static const std::string script = core_script(R"JS((() => {
    let events = null;
    let eventsReady = Promise.resolve();
    return {
      send: (cmd, payload) => eventsReady.then(() => fetch('/__invoke/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': payload.bytes ? 'application/octet-stream' : 'application/json' },
        body: payload.bytes ? new Uint8Array(payload.bytes) : payload.json,
      })).then((response) => response.json()),
      channelCreated: () => {
        if (events) return;
        events = new EventSource('/__events');
        eventsReady = new Promise((ready) => {
          events.addEventListener('open', ready, { once: true });
          events.addEventListener('error', ready, { once: true });
        });
        events.onmessage = (event) => {
          const data = JSON.parse(event.data);
          deliver(data.channel, data.message);
        };
      },
    };
  })())JS");
    return script;
}

}  // namespace hk::host
