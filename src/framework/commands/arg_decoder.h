// How a command's argument is read from the call, by the type of the handler's parameter: the
// one place that answers a missing argument or one of the wrong type. A parameter type without a
// decoder does not compile.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/result.h"
#include "framework/commands/declared_arg.h"
#include "framework/commands/command_call.h"

namespace tarvisk::framework {

// The argument `name` of the call; nullptr when it is absent or null, or when the payload is no
// object (raw bytes, a list).
const nlohmann::json* find_arg(const command_call& call, std::string_view name);

// decode(): the argument as a T, or the error that names it; declares(): true when `decl` fits
// a T (a text default for a text, a boolean default for a boolean).
template <typename T>
struct arg_decoder;

template <>
struct arg_decoder<std::string> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind != declared_arg::fallback::flag;
  }
  static result<std::string> decode(const command_call& call, const declared_arg& decl);
};

template <>
struct arg_decoder<bool> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind != declared_arg::fallback::text;
  }
  static result<bool> decode(const command_call& call, const declared_arg& decl);
};

// A finite number.
template <>
struct arg_decoder<double> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<double> decode(const command_call& call, const declared_arg& decl);
};

// A whole number from 0 to 4294967295: ids and handlers.
template <>
struct arg_decoder<std::uint32_t> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<std::uint32_t> decode(const command_call& call, const declared_arg& decl);
};

// A list of texts.
template <>
struct arg_decoder<std::vector<std::string>> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<std::vector<std::string>> decode(const command_call& call,
                                                  const declared_arg& decl);
};

// Bytes as a list of numbers 0..255; the raw payload when the page sent raw bytes.
template <>
struct arg_decoder<std::vector<std::uint8_t>> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<std::vector<std::uint8_t>> decode(const command_call& call,
                                                  const declared_arg& decl);
};

// The argument as it came, null when absent; its handler reads it further.
template <>
struct arg_decoder<nlohmann::json> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<nlohmann::json> decode(const command_call& call, const declared_arg& decl);
};

// An argument a page may leave out, with no default: absent, it is empty.
template <typename T>
struct arg_decoder<std::optional<T>> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<std::optional<T>> decode(const command_call& call, const declared_arg& decl) {
    if (!find_arg(call, decl.name)) return std::optional<T>();
    result<T> value = arg_decoder<T>::decode(call, decl);
    if (!value) return value.failure();
    return std::optional<T>(std::move(value).value());
  }
};

}  // namespace tarvisk::framework
