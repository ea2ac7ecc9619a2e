// What a built-in command group receives for one granted call, and what it answers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "context/result.h"
#include "framework/app.h"

namespace tarvisk::framework {

// One call of a group command. Handlers run on the main thread.
struct command_call {
  const app_handle& app;
  std::string_view command;      // the piece after "|"
  const nlohmann::json& args;    // the JSON payload; an empty object for raw bytes
  std::span<const std::uint8_t> raw;  // the payload when the page sent raw bytes
  std::string window_label;      // the calling window, from the window table
  std::string webview_label;     // the calling web view
};

// A command's answer: any value that JSON can hold, or an error.
class [[nodiscard]] command_result : public result<nlohmann::json> {
 public:
  using result::result;
  template <typename U>
    requires(std::is_constructible_v<nlohmann::json, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, error> &&
             !std::is_same_v<std::remove_cvref_t<U>, nlohmann::json> &&
             !std::is_base_of_v<result<nlohmann::json>, std::remove_cvref_t<U>>)
  command_result(U&& value)  // NOLINT: implicit by design
      : result(nlohmann::json(std::forward<U>(value))) {}
};

// "invalid args `<arg>` for command `<command>`: <reason>", the answer to a bad argument.
error invalid_arg(const command_call& call, std::string_view arg, std::string_view reason);

// The type of a JSON value as an error text says it.
std::string json_type_name(const nlohmann::json& value);

}  // namespace tarvisk::framework
