/*
 * Translates between what a page sends or receives and the shell's call and answer values. A call
 * comes in either as an HTTP request, with its details in the path and headers, or as one JSON
 * message, with them in the object's fields; both end up in the same ipc_call. An answer goes out
 * the matching way, as an HTTP response or as JSON text. Both parsers stop at the first fault, the
 * one with a refusal that carries an HTTP status, the other with an error text. They copy the
 * invoke key into the call without comparing it with anything.
 */
#include "context/ipc.h"

#include <algorithm>
#include <charconv>

#include "context/services/text_decoding.h"
#include "context/services/url_parser.h"

namespace tarvisk::context {
namespace {

using nlohmann::json;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Header names are compared this way because HTTP ignores their case. Letters outside ASCII must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The first header of that name wins. The pointer leads into `headers` and is good only while that
// vector is unchanged; null means absent, which differs from an empty value.
const std::string* find_header(const std::vector<http_header>& headers, std::string_view name) {
  for (const http_header& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // Ten digits are enough for the largest value, 4294967295. Leading zeros count towards the
  // length: "0000000007" is 7, but one more zero is refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Ten digits can still be too large: "4294967296" passes the checks above and fails here with a
  // range error.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_token(std::string_view s) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return is_ascii_alnum(c) || kExtra.find(c) != std::string_view::npos;
  });
}

bool is_quoted_string(std::string_view s) {
  // The length check keeps a single quote character from serving as both the opening and the
  // closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and count as control characters
    // below.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // A backslash takes the next character with it, which must not be the closing quote: in "a\"
      // (four characters) the backslash is at 2, i becomes 3, and 3 + 1 >= 4 refuses the text.
      if (++i + 1 >= s.size()) return false;
    } else if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7f) {
      return false;
    }
  }
  return true;
}

// "type/subtype" in lower case, or nullopt when `value` is no media type. Parameters must be
// well formed but are otherwise ignored ("application/json; charset=utf-8" is JSON).
std::optional<std::string> media_type(std::string_view value) {
  std::string_view rest = value;
  const std::size_t semicolon = rest.find(';');
  const std::string_view essence = trim(rest.substr(0, semicolon));
  const std::size_t slash = essence.find('/');
  // "/" is no token character, so a second slash, as in "a/b/c", fails the check of the subtype.
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
      !is_token(essence.substr(slash + 1)))
    return std::nullopt;
  rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
  while (!rest.empty()) {
    // A quoted value may hold ';', so split by hand.
    const std::size_t eq = rest.find('=');
    // Blanks after the last ";" are accepted, but a name without a value is not:
    // "application/json; " passes and "application/json; charset" is refused.
    if (eq == std::string_view::npos) {
      if (!trim(rest).empty()) return std::nullopt;
      break;
    }
    if (!is_token(trim(rest.substr(0, eq)))) return std::nullopt;
    std::string_view after = rest.substr(eq + 1);
    std::size_t end = 0;
    // Steps over a quoted value so that a ";" inside it does not split it: for a="x;y";b=1 the
    // search below starts after the closing quote and finds the ";" before b. The quote must
    // follow the "=" directly.
    if (!after.empty() && after.front() == '"') {
      end = 1;
      while (end < after.size() && after[end] != '"') end += after[end] == '\\' ? 2 : 1;
      // Without a closing quote, or with a backslash at the very end, the loop stops at or beyond
      // the end. The clamp brings `end` back, and the value then fails is_quoted_string.
      end = std::min(end + 1, after.size());
    }
    // Text between the closing quote and the ";" becomes part of the value, so "x"y is refused.
    end = after.find(';', end);
    const std::string_view param_value = trim(after.substr(0, end));
    if (!is_token(param_value) && !is_quoted_string(param_value)) return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view{} : after.substr(end + 1);
  }
  std::string out(essence);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return ascii_lower(c); });
  return out;
}

// The command name from the request's path, or nullopt when it does not decode to UTF-8 text.
std::optional<std::string> command_from_uri(const std::string& uri_text) {
  const std::optional<services::url_parts> uri =
      services::parse_url(uri_text, services::url_parsing::relaxed);
  // Past this check the path has a leading "/" that can be cut off; any later "/" stays in the
  // command name.
  if (!uri || uri->path.empty() || uri->path.front() != '/') return std::nullopt;
  // Refuses broken escapes, and "%00" with the text check.
  std::optional<std::string> decoded = services::percent_decode(std::string_view(uri->path).substr(1));
  if (!decoded || !services::is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

bool valid_origin(const std::string& origin) {
  return services::parse_url(origin, services::url_parsing::relaxed).has_value();
}

ipc_refusal refuse(std::string text) { return ipc_refusal{400, std::move(text)}; }

// Scripts on another origin can read the response header only because it is exposed here, so every
// answer, refusals included, carries these.
std::vector<http_header> cors_headers() {
  return {{"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Expose-Headers", std::string(kResponseHeader)}};
}

http_response text_response(int status, std::string_view kind, std::string_view text) {
  http_response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.headers = cors_headers();
  r.headers.push_back({std::string(kResponseHeader), std::string(kind)});
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

// Compact output. Strings that are not valid UTF-8 get replacement characters; with the library's
// default handler, dump would throw on them.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::variant<ipc_call, ipc_preflight, ipc_refusal> parse_ipc_request(const http_request& request) {
  // Answered before any header is looked at, since a browser's preflight names the call's custom
  // headers without sending their values.
  if (request.method == "OPTIONS") return ipc_preflight{};
  if (request.method != "POST") return ipc_refusal{405, "only POST and OPTIONS are allowed"};

  ipc_call call;
  std::optional<std::string> command = command_from_uri(request.uri);
  if (!command) return refuse("invalid command name in the request path");
  call.command = std::move(*command);

  // Each pair holds a pointer to a field of `call`, so writing through `id` fills the call even
  // though the pair itself is a copy.
  for (auto [name, id] : {std::pair{kCallbackHeader, &call.callback},
                          std::pair{kErrorHeader, &call.error}}) {
    const std::string* value = find_header(request.headers, name);
    if (!value) return refuse("missing " + std::string(name) + " header");
    std::optional<std::uint32_t> parsed = parse_u32(*value);
    if (!parsed) return refuse("malformed " + std::string(name) + " header");
    *id = *parsed;
  }

  const std::string* key = find_header(request.headers, kInvokeKeyHeader);
  if (!key) return refuse("missing " + std::string(kInvokeKeyHeader) + " header");
  call.invoke_key = *key;

  const std::string* origin = find_header(request.headers, kOriginHeader);
  if (!origin) return refuse("missing " + std::string(kOriginHeader) + " header");
  if (!valid_origin(*origin)) return refuse("malformed " + std::string(kOriginHeader) + " header");
  call.address = *origin;

  if (const std::string* channel = find_header(request.headers, kChannelIdHeader))
    call.channel_id = *channel;

  const std::string* content_type = find_header(request.headers, kContentTypeHeader);
  // Without a content type the body is taken as raw bytes, never as JSON.
  if (!content_type) {
    call.body = request.body;
    return call;
  }
  std::optional<std::string> type = media_type(*content_type);
  if (!type) return refuse("unknown content type");
  if (*type == kRawType) {
    call.body = request.body;
  } else if (*type == kJsonType) {
    // The last argument turns exceptions off, so bad input comes back as a discarded value. An
    // empty body is bad input too.
    json parsed = json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (parsed.is_discarded()) return refuse("the payload is not valid JSON");
    call.body = std::move(parsed);
  } else {
    return refuse("content type " + *type + " is not implemented");
  }
  return call;
}

result<ipc_call> parse_channel_message(std::string_view message, std::string_view address) {
  json parsed = json::parse(message, nullptr, false);
  if (parsed.is_discarded()) return error{"invalid IPC message: not JSON"};
  if (!parsed.is_object()) return error{"invalid IPC message: not an object"};

  ipc_call call;
  call.address = std::string(address);
  auto text_field = [&](const char* name, std::string& into) -> status {
    auto it = parsed.find(name);
    if (it == parsed.end() || !it->is_string())
      return error{std::string("invalid IPC message: `") + name + "` must be a string"};
    into = it->get<std::string>();
    return ok_status();
  };
  // The JSON parser marks whole numbers without a sign as unsigned, so -1, 5.0 and "5" are
  // refused, and so is 4294967296, one above the largest id.
  auto id_field = [&](const char* name, std::uint32_t& into) -> status {
    auto it = parsed.find(name);
    if (it == parsed.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > UINT32_MAX)
      return error{std::string("invalid IPC message: `") + name + "` must be a callback id"};
    into = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return ok_status();
  };
  // All four run, in the order listed, before the loop looks at any result. Each writes only its
  // own field, and the first failure in that order is the one reported.
  for (status s : {text_field("cmd", call.command), id_field("callback", call.callback),
                   id_field("error", call.error), text_field("invokeKey", call.invoke_key)})
    if (!s) return s.failure();

  auto payload_it = parsed.find("payload");
  // A missing payload becomes an empty object, while an explicit null stays null.
  json body = payload_it == parsed.end() ? json::object() : *payload_it;

  auto options_it = parsed.find("options");
  if (options_it != parsed.end() && !options_it->is_null()) {
    if (!options_it->is_object()) return error{"invalid IPC message: `options` must be an object"};
    const json& options = *options_it;
    // Anything other than a true boolean, such as 1 or "true", counts as false.
    if (auto failed = options.find("endpointFailed"); failed != options.end())
      call.endpoint_failed = failed->is_boolean() && failed->get<bool>();
    if (auto headers = options.find("headers"); headers != options.end()) {
      if (!headers->is_object())
        return error{"invalid IPC message: `options.headers` must be an object"};
      // JSON keys are case-sensitive, so the channel header may occur in several spellings; the
      // last one visited wins. Other headers are skipped without a look at their values.
      for (const auto& [name, value] : headers->items()) {
        if (!iequals(name, kChannelIdHeader)) continue;
        if (!value.is_string())
          return error{"invalid IPC message: header values must be strings"};
        call.channel_id = value.get<std::string>();
      }
    }
  }

  auto raw = parsed.find("raw");
  // If `raw` is missing or not the boolean true, the payload stays JSON, even when it is an array
  // of numbers.
  if (raw != parsed.end() && raw->is_boolean() && raw->get<bool>()) {
    // Raw bytes travel as an array of numbers, since JSON has no bytes.
    if (!body.is_array()) return error{"invalid IPC message: a raw payload must be an array"};
    bytes data;
    data.reserve(body.size());
    for (const json& b : body) {
      // Checked before the cast, which would otherwise wrap: 256 would become 0.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return error{"invalid IPC message: a raw payload holds bytes"};
      data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    call.body = std::move(data);
  } else {
    call.body = std::move(body);
  }
  return call;
}

// The status is 200 for a failed command too; the page tells the outcomes apart by the response
// header, and bytes from JSON by the content type.
http_response ipc_answer_response(const call_answer& answer) {
  http_response r;
  r.status = 200;
  r.headers = cors_headers();
  r.headers.push_back({std::string(kResponseHeader), answer.ok ? "ok" : "error"});
  if (const auto* data = std::get_if<bytes>(&answer.body)) {
    r.content_type = std::string(kRawType);
    r.body = *data;
  } else {
    r.content_type = std::string(kJsonType);
    const std::string text = json_text(std::get<json>(answer.body));
    r.body.assign(text.begin(), text.end());
  }
  return r;
}

http_response ipc_preflight_response() {
  http_response r;
  r.status = 204;
  r.content_type = "text/plain; charset=utf-8";
  r.headers = cors_headers();
  // Nothing ran, and nothing failed.
  r.headers.push_back({std::string(kResponseHeader), "ok"});
  r.headers.push_back({"Access-Control-Allow-Methods", "POST, OPTIONS"});
  // The wildcard covers the custom headers of a call as long as the request is made without
  // credentials.
  r.headers.push_back({"Access-Control-Allow-Headers", "*"});
  return r;
}

// The header says "error" as for a command that failed, but the status is the refusal's own, such
// as 400 or 405, instead of 200.
http_response ipc_refusal_response(const ipc_refusal& refusal) {
  return text_response(refusal.status, "error", refusal.text);
}

std::string channel_answer_json(const call_answer& answer) {
  json out = json::object();
  out["ok"] = answer.ok;
  if (const auto* data = std::get_if<bytes>(&answer.body)) {
    // The bytes become an array of numbers, and `raw` tells them from a JSON array: bytes 1 and
    // 255 give {"ok":true,"payload":[1,255],"raw":true}. parse_channel_message reads the same form
    // in the other direction.
    out["payload"] = *data;
    out["raw"] = true;
  } else {
    out["payload"] = std::get<json>(answer.body);
    out["raw"] = false;
  }
  return json_text(out);
}

}  // namespace tarvisk::context
