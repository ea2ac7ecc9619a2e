// An event's name as an argument, checked when it is read: the app group's listeners and the
// event group share it.
#pragma once

#include <string>

#include "framework/commands/arg_decoder.h"
#include "framework/event_target.h"

namespace tarvisk::framework {

struct event_name {
  std::string text;
};

template <>
struct arg_decoder<event_name> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<event_name> decode(const command_call& call, const declared_arg& decl) {
    result<std::string> name = arg_decoder<std::string>::decode(call, decl);
    if (!name) return name.failure();
    if (!is_valid_event_name(name.value()))
      return invalid_arg(call, decl.name,
                         "event names may only hold letters, digits, `-`, `/`, `:` and `_`");
    return event_name{std::move(name).value()};
  }
};

}  // namespace tarvisk::framework
