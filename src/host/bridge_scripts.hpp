#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hk::host {

// The page's bridge global, defined before any script of the page runs:
//   window.__HOARDKIT__.core.invoke(cmd, args) -> Promise (resolves with the command's answer,
//       rejects with its error value, usually a text); `args` is a JSON-able value or bytes
//       (ArrayBuffer / typed array)
//   new window.__HOARDKIT__.core.Channel([onmessage]) -> a channel; set `onmessage` to receive
//       its messages; in a call's arguments it travels as "__CHANNEL__:" + its id
inline constexpr std::string_view kBridgeGlobal = "__HOARDKIT__";

// The name of the isolated script world in which the window's bridge talks to the host.
inline constexpr std::string_view kBridgeWorld = "hoardkit-bridge";
// The name of the window's script message handler (registered in kBridgeWorld only).
inline constexpr std::string_view kBridgeHandler = "hoardkit";
// The key that marks the window bridge's own messages between the page's world and kBridgeWorld.
inline constexpr std::string_view kBridgeTag = "__hoardkit_bridge__";

// The window flavour, in the page's own world: talks to the isolated world through
// window.postMessage.
std::string_view window_bridge_script();
// The window flavour, in the isolated world: stamps each call with the frame's real origin and
// passes it to the host's message handler; relays answers and channel messages back.
std::string_view window_isolated_script();
// The script, run in kBridgeWorld, that hands a channel's message (JSON text) to the page.
std::string channel_message_script(std::uint32_t channel_id, const std::string& message_json);
// The HTTP flavour (test host): POST /__invoke/<cmd>, channel messages from GET /__events.
std::string_view http_bridge_script();

}  // namespace hk::host
