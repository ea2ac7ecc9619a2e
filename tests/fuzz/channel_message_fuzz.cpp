// Any message a page can put on the message channel: it reads as a call or gives a reason for
// the console, never both and never a crash; a call ends in exactly one answer or (a wrong key)
// in none; the sending frame's address is never local unless it is ours. Input: the frame's
// address, a newline, the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge_fuzz_support.h"
#include "context/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvisk;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view address = input.substr(0, newline);
  const std::string_view message =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  fuzz::check_classification(address);
  auto call = context::parse_channel_message(message, address);

  int diagnostics = 0;
  auto& h = fuzz::handler(diagnostics);
  auto reply = h.handle_message(message, address, {"main", "main"});
  if (!call) {
    if (!reply || reply->type != framework::channel_reply::kind::console) std::abort();
    if (reply->text != call.message() || diagnostics != 0) std::abort();
    return 0;
  }
  const bool dropped = !reply.has_value();
  if (dropped != (call.value().invoke_key != fuzz::kKey)) std::abort();
  if (diagnostics != (dropped ? 1 : 0)) std::abort();
  if (reply) {
    if (reply->type != framework::channel_reply::kind::answer) std::abort();
    // The answer is JSON the bridge can read.
    auto answer = nlohmann::json::parse(reply->text, nullptr, false);
    if (answer.is_discarded() || !answer.contains("ok") || !answer.contains("payload"))
      std::abort();
  }
  return 0;
}
