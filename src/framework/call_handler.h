// Call handling: every call a page makes through the bridge is classified, checked against the
// invoke key and the permission table, and then dispatched or refused, in that order.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context/access.h"
#include "context/ipc.h"
#include "context/permissions.h"
#include "framework/engine.h"

namespace tarvisk::framework {

// The channel-data fetch, which the framework itself answers whatever the table says.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// Who asks: the label of the window that holds the calling web view, and the view's own.
struct call_source {
  std::string window_label;
  std::string webview_label;
};

// The answer to a command that nothing here runs: "Command <name> not found".
context::call_answer command_not_found(std::string_view name);

// Data queued for pages under a channel id, taken by the channel-data fetch. Any thread.
class channel_store {
 public:
  void push(std::uint32_t id, context::bytes data);
  std::optional<context::bytes> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, context::bytes> queued_;
};

// The custom schemes that every web view serves itself; a caller on one of them is local.
class scheme_registry {
 public:
  void add(std::string scheme);
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

class call_handler {
 public:
  using diagnostic_sink = std::function<void(const std::string& line)>;

  // `diagnostic` receives the lines meant for standard error (default: standard error).
  call_handler(std::shared_ptr<const context::permission_table> table, std::string invoke_key,
               diagnostic_sink diagnostic = {});

  // Runs a granted group command: `group` and `command` are the pieces of
  // "plugin:<group>|<command>". Answers "Command … not found" itself for a command it does not
  // have.
  using command_runner = std::function<context::call_answer(
      std::string_view group, std::string_view command, const context::ipc_call& call,
      const call_source& source, const std::vector<context::grant>& grants)>;

  // The one table of group commands; until it is set, every group command is not found.
  void set_commands(command_runner commands);
  channel_store& channels() { return channels_; }
  scheme_registry& schemes() { return schemes_; }
  const std::string& invoke_key() const { return invoke_key_; }

  // Handles one call. nullopt only when its invoke key does not match: then nothing ran, nothing
  // is to be answered, and one line went to the diagnostic sink.
  std::optional<context::call_answer> handle(const context::ipc_call& call,
                                             const call_source& source);

  // A request to the IPC endpoint, answered in full; nullopt: no answer at all.
  std::optional<context::http_response> handle_request(const context::http_request& request,
                                                       const call_source& source);

  // A message of the message channel from the frame at `address`; nullopt: no answer at all.
  std::optional<channel_reply> handle_message(std::string_view message, std::string_view address,
                                              const call_source& source);

 private:
  context::call_answer dispatch_group(std::string_view name, const context::ipc_call& call,
                                      const call_source& source,
                                      const std::vector<context::grant>& grants);
  context::call_answer fetch_channel(const context::ipc_call& call);

  std::shared_ptr<const context::permission_table> table_;
  std::string invoke_key_;
  diagnostic_sink diagnostic_;
  command_runner commands_;
  channel_store channels_;
  scheme_registry schemes_;
};

}  // namespace tarvisk::framework
