/*
 * Checks how a page's call is read and answered on its two ways in: an HTTP request to the ipc
 * scheme, and a JSON text on the message channel. A request reads as a call, a refusal with status
 * and text, or a pre-flight, while a channel message reads as a call or an error text. The request
 * tests start from one set of good headers and change the part in question, so a refusal points at
 * that part. Texts are compared exactly, so a change of wording in the parser must be made here as
 * well.
 */
#include "context/ipc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvisk::context {
namespace {

using nlohmann::json;

const std::vector<http_header> kGoodHeaders = {
    {"Content-Type", "application/json"},
    {"Tarvisk-Callback", "1"},
    {"Tarvisk-Error", "2"},
    {"Tarvisk-Invoke-Key", "key"},
    {"Origin", "https://dashboard.test"},
};

// With no arguments this is a request that reads as a call. In the default address %3A is a colon
// and %7C a bar, so the command is "plugin:window|title" once decoded.
http_request request(std::vector<http_header> headers = kGoodHeaders, std::string body = "{}",
                     std::string method = "POST",
                     std::string uri = "ipc://localhost/plugin%3Awindow%7Ctitle") {
  // The body is copied by its length and not up to a NUL, so the raw bytes test can send a zero
  // byte.
  return {std::move(method), std::move(uri), std::move(headers),
          std::vector<std::uint8_t>(body.begin(), body.end())};
}

// The name is compared letter for letter with the spelling in `kGoodHeaders`; a name that isn't
// found there gives back the full list.
std::vector<http_header> without(std::string_view name) {
  std::vector<http_header> out;
  for (const auto& h : kGoodHeaders)
    if (h.name != name) out.push_back(h);
  return out;
}

// Removing first makes this a replacement, so the request never carries the header twice. A name
// not among the good headers is simply added at the end.
std::vector<http_header> with(std::string_view name, std::string value) {
  std::vector<http_header> out = without(name);
  out.push_back({std::string(name), std::move(value)});
  return out;
}

struct refusal_row {
  const char* name;
  http_request req;
  int status;
  std::string text;
};
// googletest finds this by the type's namespace and uses it to describe the parameter. Without it,
// the row would be printed as raw bytes.
void PrintTo(const refusal_row& row, std::ostream* os) { *os << row.name; }

class ipc_refusal_test : public testing::TestWithParam<refusal_row> {};

TEST_P(ipc_refusal_test, refuses_with_the_exact_text) {
  auto parsed = parse_ipc_request(GetParam().req);
  // This has to stop the test, since std::get on another alternative would throw.
  ASSERT_TRUE(std::holds_alternative<ipc_refusal>(parsed));
  EXPECT_EQ(std::get<ipc_refusal>(parsed).status, GetParam().status);
  EXPECT_EQ(std::get<ipc_refusal>(parsed).text, GetParam().text);
}

// The `get` row also has an empty body, which is no valid JSON, and still expects 405: the method
// is judged before the payload. Callback ids fit 32 bits, so 4294967296, one above the largest, is
// malformed. %00 decodes to a NUL, %FF to a byte that UTF-8 never uses, and %G1 is no escape at
// all. "Multipart/Form-Data; boundary=x" is named in the answer in lower case and without its
// parameter. An empty body is not taken as an empty object.
INSTANTIATE_TEST_SUITE_P(
    rows, ipc_refusal_test,
    testing::Values(
        // methods
        refusal_row{"get", request(kGoodHeaders, "", "GET"), 405,
                    "only POST and OPTIONS are allowed"},
        refusal_row{"put", request(kGoodHeaders, "{}", "PUT"), 405,
                    "only POST and OPTIONS are allowed"},
        refusal_row{"lower_case_post", request(kGoodHeaders, "{}", "post"), 405,
                    "only POST and OPTIONS are allowed"},
        // the command in the path
        refusal_row{"nul_in_command", request(kGoodHeaders, "{}", "POST", "ipc://localhost/a%00b"),
                    400, "invalid command name in the request path"},
        refusal_row{"not_utf8", request(kGoodHeaders, "{}", "POST", "ipc://localhost/%FF"), 400,
                    "invalid command name in the request path"},
        refusal_row{"broken_escape", request(kGoodHeaders, "{}", "POST", "ipc://localhost/%G1"),
                    400, "invalid command name in the request path"},
        // headers
        refusal_row{"no_callback", request(without("Tarvisk-Callback")), 400,
                    "missing Tarvisk-Callback header"},
        refusal_row{"bad_callback", request(with("Tarvisk-Callback", "x1")), 400,
                    "malformed Tarvisk-Callback header"},
        refusal_row{"negative_callback", request(with("Tarvisk-Callback", "-1")), 400,
                    "malformed Tarvisk-Callback header"},
        refusal_row{"callback_over_32_bits", request(with("Tarvisk-Callback", "4294967296")),
                    400, "malformed Tarvisk-Callback header"},
        refusal_row{"no_error", request(without("Tarvisk-Error")), 400,
                    "missing Tarvisk-Error header"},
        refusal_row{"bad_error", request(with("Tarvisk-Error", "")), 400,
                    "malformed Tarvisk-Error header"},
        refusal_row{"no_key", request(without("Tarvisk-Invoke-Key")), 400,
                    "missing Tarvisk-Invoke-Key header"},
        refusal_row{"no_origin", request(without("Origin")), 400, "missing Origin header"},
        refusal_row{"null_origin", request(with("Origin", "null")), 400,
                    "malformed Origin header"},
        refusal_row{"relative_origin", request(with("Origin", "dashboard.test")), 400,
                    "malformed Origin header"},
        // content types
        refusal_row{"text_plain", request(with("Content-Type", "text/plain")), 400,
                    "content type text/plain is not implemented"},
        refusal_row{"form", request(with("Content-Type", "Multipart/Form-Data; boundary=x")), 400,
                    "content type multipart/form-data is not implemented"},
        refusal_row{"no_subtype", request(with("Content-Type", "application")), 400,
                    "unknown content type"},
        refusal_row{"empty_type", request(with("Content-Type", "")), 400, "unknown content type"},
        refusal_row{"bad_parameter", request(with("Content-Type", "application/json; charset")),
                    400, "unknown content type"},
        refusal_row{"spaces_in_type", request(with("Content-Type", "application/ json")), 400,
                    "unknown content type"},
        // the body
        refusal_row{"bad_json", request(kGoodHeaders, "{"), 400, "the payload is not valid JSON"},
        refusal_row{"empty_json", request(kGoodHeaders, ""), 400,
                    "the payload is not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

// The charset parameter must not keep the body from being read as JSON. The two ids arrive as
// header text and come out as numbers, and the call's address is the Origin header's value.
// Without a channel id header the field stays unset, which differs from an empty id.
TEST(ipc_request_test, reads_a_json_call) {
  auto parsed = parse_ipc_request(request(
      with("Content-Type", "application/json; charset=utf-8"), R"({"a":[1,2]})"));
  ASSERT_TRUE(std::holds_alternative<ipc_call>(parsed));
  const ipc_call& call = std::get<ipc_call>(parsed);
  EXPECT_EQ(call.command, "plugin:window|title");
  EXPECT_EQ(std::get<json>(call.body), json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(call.callback, 1u);
  EXPECT_EQ(call.error, 2u);
  EXPECT_EQ(call.invoke_key, "key");
  EXPECT_EQ(call.address, "https://dashboard.test");
  EXPECT_EQ(call.channel_id, std::nullopt);
  EXPECT_FALSE(call.endpoint_failed);
}

TEST(ipc_request_test, reads_raw_bytes_with_or_without_a_content_type) {
  for (auto headers : {with("Content-Type", "application/octet-stream"), without("Content-Type")}) {
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once. The bytes 0x00 and 0xff also show that the body is neither cut nor checked as UTF-8.
    auto parsed = parse_ipc_request(request(headers, std::string("\0\xff{", 3)));
    ASSERT_TRUE(std::holds_alternative<ipc_call>(parsed));
    EXPECT_EQ(std::get<bytes>(std::get<ipc_call>(parsed).body), (bytes{0x00, 0xff, '{'}));
  }
}

TEST(ipc_request_test, header_names_are_case_insensitive_and_the_channel_id_is_kept) {
  std::vector<http_header> headers;
  // Each header is taken by value, so lowering its name leaves `kGoodHeaders` as it is for the
  // other tests.
  for (auto h : kGoodHeaders) {
    for (char& c : h.name) c = static_cast<char>(std::tolower(c));
    headers.push_back(h);
  }
  // The opposite case from the headers above, so neither all lower nor all upper case names are
  // missed. The id is kept as text.
  headers.push_back({"TARVISK-CHANNEL-ID", "7"});
  auto parsed = parse_ipc_request(request(headers));
  ASSERT_TRUE(std::holds_alternative<ipc_call>(parsed));
  EXPECT_EQ(std::get<ipc_call>(parsed).channel_id, "7");
}

TEST(ipc_request_test, decodes_the_command_and_answers_options_without_a_call) {
  // Three escapes form the UTF-8 bytes of one character, so they must be joined before the name is
  // checked. The command also has no "plugin:" prefix, and none is demanded.
  auto parsed = parse_ipc_request(request(kGoodHeaders, "{}", "POST", "ipc://localhost/%E4%BD%A0"));
  ASSERT_TRUE(std::holds_alternative<ipc_call>(parsed));
  EXPECT_EQ(std::get<ipc_call>(parsed).command, "你");
  // A pre-flight needs none of the call's headers.
  EXPECT_TRUE(std::holds_alternative<ipc_preflight>(parse_ipc_request(request({}, "", "OPTIONS"))));
}

// The first match counts. A missing header gives a text that no expectation here uses, so it can't
// pass for one with an empty value.
std::string header(const http_response& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "(absent)";
}

TEST(ipc_response_test, every_answer_is_readable_by_any_origin_and_says_its_kind) {
  const http_response ok = ipc_answer_response(call_answer::success(json("0.1.0")));
  const http_response failed = ipc_answer_response(call_answer::failure("Command x not found"));
  const http_response raw = ipc_answer_response(call_answer::success(bytes{1, 2}));
  const http_response refused = ipc_refusal_response({405, "only POST and OPTIONS are allowed"});
  const http_response preflight = ipc_preflight_response();
  for (const http_response* r : {&ok, &failed, &raw, &refused, &preflight}) {
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "*");
    // A browser hides other headers from a script of another origin, so without this one the page
    // could not read whether its call succeeded.
    EXPECT_EQ(header(*r, "Access-Control-Expose-Headers"), "Tarvisk-Response");
  }
  EXPECT_EQ(header(ok, "Tarvisk-Response"), "ok");
  EXPECT_EQ(ok.content_type, "application/json");
  // JSON answers keep their encoding: a string arrives with its quotes, for a success as for the
  // failure below. A refusal is plain text and has none.
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "\"0.1.0\"");
  EXPECT_EQ(header(failed, "Tarvisk-Response"), "error");
  EXPECT_EQ(std::string(failed.body.begin(), failed.body.end()), "\"Command x not found\"");
  // Bytes are sent as they are, and this content type is what sets them apart from a JSON answer,
  // since both are successes.
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.body, (bytes{1, 2}));
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(header(refused, "Tarvisk-Response"), "error");
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(std::string(refused.body.begin(), refused.body.end()),
            "only POST and OPTIONS are allowed");
  // 204 stands for success without content, and the pre-flight still says "ok" in its own header.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(header(preflight, "Tarvisk-Response"), "ok");
}

// The message channel.

struct message_row {
  const char* name;
  std::string message;
  std::string expected;  // the error text, or "call" when it reads
};
// Prints the message itself, so a failure shows the text that was read wrongly.
void PrintTo(const message_row& row, std::ostream* os) { *os << row.message; }

class channel_message_test : public testing::TestWithParam<message_row> {};

TEST_P(channel_message_test, reads_a_call_or_names_what_is_wrong) {
  auto call = parse_channel_message(GetParam().message, "https://dashboard.test/");
  // Success is folded into the word "call", so one column serves both outcomes: a message that
  // reads when it should not fails against the error text it was meant to give.
  EXPECT_EQ(call ? "call" : call.message(), GetParam().expected);
}

// `payload` and `options` may be left out, but `options` must be an object when it is there. "[]"
// is valid JSON and fails one step later than "{", with another text. The lone 0xff sits inside a
// JSON string and is still answered as not JSON, since it isn't UTF-8. With `raw` set, the payload
// is a list of bytes, so 256 is one too many.
INSTANTIATE_TEST_SUITE_P(
    rows, channel_message_test,
    testing::Values(
        message_row{"complete",
                    R"({"cmd":"version","callback":1,"error":2,"payload":{},"options":{},"invokeKey":"k"})",
                    "call"},
        message_row{"no_payload_or_options",
                    R"({"cmd":"version","callback":1,"error":2,"invokeKey":"k"})", "call"},
        message_row{"not_json", "{", "invalid IPC message: not JSON"},
        message_row{"not_utf8", "\"\xff\"", "invalid IPC message: not JSON"},
        message_row{"array", "[]", "invalid IPC message: not an object"},
        message_row{"no_cmd", R"({"callback":1,"error":2,"invokeKey":"k"})",
                    "invalid IPC message: `cmd` must be a string"},
        message_row{"cmd_number", R"({"cmd":5,"callback":1,"error":2,"invokeKey":"k"})",
                    "invalid IPC message: `cmd` must be a string"},
        message_row{"negative_callback",
                    R"({"cmd":"x","callback":-1,"error":2,"invokeKey":"k"})",
                    "invalid IPC message: `callback` must be a callback id"},
        message_row{"huge_error", R"({"cmd":"x","callback":1,"error":4294967296,"invokeKey":"k"})",
                    "invalid IPC message: `error` must be a callback id"},
        message_row{"no_key", R"({"cmd":"x","callback":1,"error":2})",
                    "invalid IPC message: `invokeKey` must be a string"},
        message_row{"options_array",
                    R"({"cmd":"x","callback":1,"error":2,"invokeKey":"k","options":[]})",
                    "invalid IPC message: `options` must be an object"},
        message_row{"raw_not_bytes",
                    R"({"cmd":"x","callback":1,"error":2,"invokeKey":"k","raw":true,"payload":[256]})",
                    "invalid IPC message: a raw payload holds bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ids take both ends of the 32 bit range, 4294967295 and 0, and 0 is a valid id. The channel
// id comes from the headers inside `options`, where an HTTP request has it as a real header.
// `endpointFailed` is read from there too. The numbers 0 and 255 become the two bytes of the body.
TEST(channel_message_test, keeps_the_frame_address_flag_channel_id_and_raw_bytes) {
  auto call = parse_channel_message(
      R"({"cmd":"plugin:__channel__|fetch","callback":4294967295,"error":0,"invokeKey":"k",
          "raw":true,"payload":[0,255],
          "options":{"endpointFailed":true,"headers":{"tarvisk-channel-id":"7"}}})",
      "https://dashboard.test/strict.html");
  ASSERT_TRUE(call.ok()) << call.message();
  EXPECT_EQ(call.value().address, "https://dashboard.test/strict.html");
  EXPECT_EQ(call.value().callback, 4294967295u);
  EXPECT_TRUE(call.value().endpoint_failed);
  EXPECT_EQ(call.value().channel_id, "7");
  EXPECT_EQ(std::get<bytes>(call.value().body), (bytes{0, 255}));
  // The channel has no status or headers, so the outcome and the kind of payload travel as fields
  // beside it.
  EXPECT_EQ(channel_answer_json(call_answer::failure("data not found")),
            R"({"ok":false,"payload":"data not found","raw":false})");
}

}  // namespace
}  // namespace tarvisk::context
