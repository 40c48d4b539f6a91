/*
 * Builds the JavaScript injected into pages so they can call host commands and receive channel
 * messages. A shared core defines the frozen bridge global, the channel objects and the argument
 * encoding, and it takes a transport expression. In the window flavour, calls go by postMessage
 * from the page's world to an isolated-world script, which adds the frame origin and posts them to
 * the host's message handler. The HTTP flavour uses fetch and an event stream instead. Replies and
 * channel messages come back the same way, and each fixed script is built once in a function-local
 * static.
 */
#include "host/bridge_scripts.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace hk::host {

namespace {

// `script` with each placeholder replaced by the name it stands for: @GLOBAL@ by kBridgeGlobal,
// @TAG@ by kBridgeTag, @HANDLER@ by kBridgeHandler.
std::string with_names(std::string script) {
    constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"@GLOBAL@", kBridgeGlobal},
        {"@TAG@", kBridgeTag},
        {"@HANDLER@", kBridgeHandler},
    };
    for (const auto& [placeholder, name] : kNames) {
        for (auto at = script.find(placeholder); at != std::string::npos;
             at = script.find(placeholder, at + name.size())) {
            script.replace(at, placeholder.size(), name);
        }
    }
    return script;
}

// The part shared by both flavours. `transport` is an expression that yields
// { send(cmd, payload) -> Promise<{ok}|{err}>, channelCreated() }; it may call deliver().
std::string core_script(std::string_view transport) {
    // The guard makes a second injection into the same window do nothing. Channel ids are random
    // nonzero 32-bit values not yet in use, and a channel inside call arguments serializes to its
    // id text through toJSON. Arguments are encoded inside the promise chain, so a JSON.stringify
    // failure such as a cyclic object rejects the call instead of throwing; undefined becomes an
    // empty object.
    return with_names(std::string(R"JS((() => {
  'use strict';
  if (window.@GLOBAL@) return;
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
  Object.defineProperty(window, '@GLOBAL@', {
    value: Object.freeze({ core: Object.freeze({ invoke, Channel }) }),
  });
})();
)JS");
}

}  // namespace

std::string_view window_bridge_script() {
    // Replies are matched to calls by an increasing id. Listening in the capture phase and
    // stopping propagation keeps the bridge's own tagged messages away from the page's handlers,
    // and answers arrive as JSON text that is parsed here.
    static const std::string script = core_script(R"JS((() => {
    const TAG = '@TAG@';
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
    // A rejected handler post is turned into an error envelope, so a failed post still answers the
    // call and the page's pending promise settles.
    static const std::string script = with_names(R"JS((() => {
  'use strict';
  const TAG = '@TAG@';
  const handler = window.webkit.messageHandlers.@HANDLER@;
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
)JS");
    return script;
}

std::string channel_message_script(std::uint32_t channel_id, const std::string& message_json) {
    // The message text is emitted as a JSON string literal, so the page's JSON.parse recovers it
    // unchanged; for example, id 7 and text {"a":1} give id: 7, message: "{\"a\":1}".
    return "window.postMessage({'" + std::string(kBridgeTag) +
           "': 'channel', id: " + std::to_string(channel_id) +
           ", message: " + nlohmann::json(message_json).dump() + "}, '*');";
}

std::string_view http_bridge_script() {
    // Calls wait until the event stream, opened by the first channel, has opened or failed. Event
    // data carries the message as an already parsed value, unlike the window flavour, which
    // carries text.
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
