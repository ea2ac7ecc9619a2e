// The IPC protocol between the bridge in a page and the shell: requests to the IPC endpoint,
// messages on the message channel, and the answers to both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/result.h"

namespace tarvisk::context {

inline constexpr std::string_view kCallbackHeader = "Tarvisk-Callback";
inline constexpr std::string_view kErrorHeader = "Tarvisk-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Tarvisk-Invoke-Key";
inline constexpr std::string_view kOriginHeader = "Origin";
inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kChannelIdHeader = "Tarvisk-Channel-Id";
inline constexpr std::string_view kResponseHeader = "Tarvisk-Response";

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kRawType = "application/octet-stream";

struct http_header {
  std::string name;
  std::string value;
};

// A request to the IPC endpoint as the engine hands it over.
struct http_request {
  std::string method;
  std::string uri;  // ipc://localhost/<percent-encoded command>
  std::vector<http_header> headers;
  std::vector<std::uint8_t> body;
};

struct http_response {
  int status = 200;
  std::string content_type;
  std::vector<http_header> headers;
  std::vector<std::uint8_t> body;
};

using bytes = std::vector<std::uint8_t>;
// A call's payload, or an answer's body: JSON, or raw bytes.
using payload = std::variant<nlohmann::json, bytes>;

// One call of a native command, from either road.
struct ipc_call {
  std::string command;  // decoded, valid UTF-8
  payload body;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string invoke_key;
  std::string address;  // the declared origin, or the sending frame's address
  std::optional<std::string> channel_id;  // the Tarvisk-Channel-Id header, as sent
  bool endpoint_failed = false;           // sent over the message channel after the endpoint failed
};

// An OPTIONS request: answered with the CORS headers, never dispatched.
struct ipc_preflight {};

// A request that is refused before it becomes a call.
struct ipc_refusal {
  int status = 400;
  std::string text;
};

// Reads a request to the IPC endpoint: a call, a pre-flight, or a refusal with its exact text.
std::variant<ipc_call, ipc_preflight, ipc_refusal> parse_ipc_request(const http_request& request);

// Reads a message of the message channel sent by the page at `address`. An error is the reason
// to show on the page's console.
result<ipc_call> parse_channel_message(std::string_view message, std::string_view address);

// The outcome of a call: a result, or an error (a JSON text, as a rule).
struct call_answer {
  bool ok = true;
  payload body;

  static call_answer success(payload body) { return {true, std::move(body)}; }
  static call_answer failure(std::string text) { return {false, nlohmann::json(std::move(text))}; }
};

// The endpoint's answers: a call's, a pre-flight's and a refusal's. Every one is readable by
// pages of any origin and says in Tarvisk-Response whether it carries a result or an error.
http_response ipc_answer_response(const call_answer& answer);
http_response ipc_preflight_response();
http_response ipc_refusal_response(const ipc_refusal& refusal);

// The reply to a message-channel call: {"ok": bool, "payload": ..., "raw": bool}.
std::string channel_answer_json(const call_answer& answer);

// JSON text of `value`, replacing invalid UTF-8 instead of failing.
std::string json_text(const nlohmann::json& value);

}  // namespace tarvisk::context
