// Names shared by the engine module and the web process extension: the messages between a web
// view and its pages, and the extension's folder beside the engine module.
#pragma once

namespace tarvisk::webkit::bridge {

// To the page: "(ss)" window label, web view label.
inline constexpr char kLabelsMessage[] = "tarvisk-labels";
// From a frame: "(ss)" the call as JSON text, the frame's address.
inline constexpr char kCallMessage[] = "tarvisk-call";
// Reply to a call: "(ss)" kind, text. An answer goes to the bridge; a console reason is
// written to the frame's console as an error.
inline constexpr char kReplyMessage[] = "tarvisk-reply";
inline constexpr char kReplyAnswer[] = "answer";
inline constexpr char kReplyConsole[] = "console";

inline constexpr char kExtensionFolder[] = "tarvisk-web-extensions";

}  // namespace tarvisk::webkit::bridge
