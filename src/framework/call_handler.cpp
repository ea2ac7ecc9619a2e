/*
 * Takes a page's call from either of two transports, an endpoint request or a channel message, to
 * its answer. Both entry points parse their input and pass it to handle(), which checks the key,
 * resolves the grants, and then refuses or dispatches. Group commands go to the installed runner,
 * except the channel-data fetch, which is served from the store here. A call dropped by handle()
 * stays unanswered on both transports. The store and the scheme list each have a lock of their
 * own.
 */
#include "framework/call_handler.h"

#include <charconv>
#include <cstdio>

namespace tarvisk::framework {
namespace {

using context::call_answer;
using context::ipc_call;

constexpr std::string_view kPluginPrefix = "plugin:";

// Compares without stopping at the first difference, so the time taken tells nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  // A difference in length sets a bit that the loop can only add to, so "ab" never equals "abc"
  // although their shared characters match. Where b is shorter, zero stands in for its missing
  // characters.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

std::optional<std::uint32_t> channel_id_of(const std::optional<std::string>& header) {
  // Ten digits are enough for the largest 32-bit value, 4294967295.
  if (!header || header->empty() || header->size() > 10) return std::nullopt;
  for (char c : *header)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), id);
  // The length check lets 4294967296 through; from_chars reports it as out of range, and it is
  // refused here instead of wrapping to 0.
  if (ec != std::errc() || end != header->data() + header->size()) return std::nullopt;
  return id;
}

}  // namespace

call_answer command_not_found(std::string_view name) {
  return call_answer::failure("Command " + std::string(name) + " not found");
}

void channel_store::push(std::uint32_t id, context::bytes data) {
  std::lock_guard lock(mutex_);
  // Data still waiting under the same id is replaced, not appended to.
  queued_[id] = std::move(data);
}

std::optional<context::bytes> channel_store::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = queued_.find(id);
  if (it == queued_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry. Each push can be taken once; a second
  // take finds nothing.
  context::bytes data = std::move(it->second);
  queued_.erase(it);
  return data;
}

void scheme_registry::add(std::string scheme) {
  std::lock_guard lock(mutex_);
  names_.push_back(std::move(scheme));
}

std::vector<std::string> scheme_registry::names() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can go through the names without holding the lock.
  return names_;
}

call_handler::call_handler(std::shared_ptr<const context::permission_table> table,
                           std::string invoke_key, diagnostic_sink diagnostic)
    : table_(std::move(table)), invoke_key_(std::move(invoke_key)), diagnostic_(std::move(diagnostic)) {
  // An empty sink is replaced here so that handle() can call it without a check.
  if (!diagnostic_) {
    diagnostic_ = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  }
}

void call_handler::set_commands(command_runner commands) { commands_ = std::move(commands); }

std::optional<call_answer> call_handler::handle(const ipc_call& call, const call_source& source) {
  // 1. Classify, from the registry's names read under its own lock, released here.
  const std::vector<std::string> schemes = schemes_.names();
  // These views point into the local copy above, which must stay alive until the caller is
  // classified.
  const std::vector<std::string_view> scheme_views(schemes.begin(), schemes.end());
  const context::caller who = context::classify_caller(call.address, scheme_views);

  // 2. A call that brings the wrong key is not answered at all; the line names neither key.
  if (!same_key(call.invoke_key, invoke_key_)) {
    diagnostic_("[tarvisk-shell] a call's invoke key did not match this process's key; it was "
                "dropped without an answer");
    return std::nullopt;
  }

  // 3. Resolve under the table's lock, which resolve_access releases before returning.
  const std::string& name = call.command;
  std::optional<std::vector<context::grant>> grants =
      context::resolve_access(*table_, name, source.window_label, source.webview_label, who);

  // 4. Refuse.
  const bool is_plugin = name.starts_with(kPluginPrefix);
  // A group command needs a grant; any other name needs one only if the table checks app commands.
  // Without that check, "greet" passes here and ends as "Command greet not found"; with it and no
  // grant, it ends as "not allowed by ACL".
  if ((is_plugin || table_->check_app_commands()) && name != kChannelFetchCommand && !grants)
    return call_answer::failure("Command " + name + " not allowed by ACL");

  // 5. A group command.
  if (is_plugin)
    return dispatch_group(name, call, source, grants.value_or(std::vector<context::grant>{}));

  // 6. The shell defines no commands of its own: every other name is not found.
  return command_not_found(name);
}

call_answer call_handler::dispatch_group(std::string_view name, const ipc_call& call,
                                         const call_source& source,
                                         const std::vector<context::grant>& grants) {
  // The name must start with the prefix, which handle() has checked. "plugin:a|b|c" gives group
  // "a" and command "b"; "plugin:a" gives group "a" and an empty command.
  std::string_view rest = name.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  const std::string_view group = rest.substr(0, bar);
  std::string_view command;
  if (bar != std::string_view::npos) {
    command = rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));  // further pieces are ignored
  }
  // Tested before the runner, so the fetch works even when no commands have been set.
  if (name == kChannelFetchCommand) return fetch_channel(call);
  if (!commands_) return command_not_found(command);
  return commands_(group, command, call, source, grants);
}

call_answer call_handler::fetch_channel(const ipc_call& call) {
  std::optional<std::uint32_t> id = channel_id_of(call.channel_id);
  if (!id) return call_answer::failure("missing channel id header");
  // The data leaves the store with this call, so repeating the fetch for the same id answers "data
  // not found" unless more was pushed.
  std::optional<context::bytes> data = channels_.take(*id);
  if (!data) return call_answer::failure("data not found");
  return call_answer::success(std::move(*data));
}

std::optional<context::http_response> call_handler::handle_request(
    const context::http_request& request, const call_source& source) {
  auto parsed = context::parse_ipc_request(request);
  // Pre-flights and refusals are answered before handle(), so neither is compared with the invoke
  // key.
  if (std::holds_alternative<context::ipc_preflight>(parsed))
    return context::ipc_preflight_response();
  if (const auto* refusal = std::get_if<context::ipc_refusal>(&parsed))
    return context::ipc_refusal_response(*refusal);
  std::optional<call_answer> answer = handle(std::get<ipc_call>(parsed), source);
  if (!answer) return std::nullopt;
  return context::ipc_answer_response(*answer);
}

std::optional<channel_reply> call_handler::handle_message(std::string_view message,
                                                          std::string_view address,
                                                          const call_source& source) {
  result<ipc_call> call = context::parse_channel_message(message, address);
  // A message that cannot be parsed yields no call to answer, so its error goes back as a console
  // reply.
  if (!call) return channel_reply{channel_reply::kind::console, call.message()};
  std::optional<call_answer> answer = handle(call.value(), source);
  if (!answer) return std::nullopt;
  return channel_reply{channel_reply::kind::answer, context::channel_answer_json(*answer)};
}

}  // namespace tarvisk::framework
