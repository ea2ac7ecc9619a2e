// Any request a page can send to the IPC endpoint: the parse never fails badly, a call ends in
// exactly one answer or (a wrong key) in none with one diagnostic line, and a remote origin is
// never local. Input: method line, address line, "Name: value" lines, a blank line, the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge_fuzz_support.h"
#include "context/ipc.h"

namespace {

std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvisk;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  context::http_request request;
  request.method = std::string(next_line(rest));
  request.uri = std::string(next_line(rest));
  for (std::string_view line = next_line(rest); !line.empty(); line = next_line(rest)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  request.body.assign(rest.begin(), rest.end());

  auto parsed = context::parse_ipc_request(request);
  if (const auto* call = std::get_if<context::ipc_call>(&parsed)) {
    fuzz::check_classification(call->address);
  }

  int diagnostics = 0;
  auto& h = fuzz::handler(diagnostics);
  auto answer = h.handle_request(request, {"main", "main"});
  const bool dropped = !answer.has_value();
  // Only a call with a wrong key goes unanswered, and then with exactly one line.
  const auto* call = std::get_if<context::ipc_call>(&parsed);
  if (dropped != (call && call->invoke_key != fuzz::kKey)) std::abort();
  if (diagnostics != (dropped ? 1 : 0)) std::abort();
  if (answer) {
    bool kind = false;
    for (const auto& header : answer->headers)
      if (header.name == context::kResponseHeader) kind = true;
    if (!kind) std::abort();
  }
  return 0;
}
