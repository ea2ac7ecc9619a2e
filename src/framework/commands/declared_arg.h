// One argument of a command as its group's table declares it: the name a page gives it, and for
// an argument a page may leave out, the value it then has. Its type is the handler's parameter.
#pragma once

#include <string_view>

namespace tarvisk::framework {

struct declared_arg {
  enum class fallback { none, text, flag };

  std::string_view name;
  fallback kind = fallback::none;  // none: required, or absent as an empty optional
  std::string_view text{};
  bool flag = false;
};

// An argument without a default: required unless its parameter is a `std::optional`.
constexpr declared_arg arg(std::string_view name) { return {name}; }
// A text argument that is `text` when absent.
constexpr declared_arg arg(std::string_view name, const char* text) {
  return {name, declared_arg::fallback::text, text};
}
// A boolean argument that is `flag` when absent.
constexpr declared_arg arg(std::string_view name, bool flag) {
  return {name, declared_arg::fallback::flag, {}, flag};
}

}  // namespace tarvisk::framework
