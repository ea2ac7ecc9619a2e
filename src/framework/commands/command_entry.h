// One command of a group's table: its name, the arguments it reads, and its handler, which
// starts with the arguments decoded. Written `command<handler>("name", {arg("x"), …})`, one
// `arg` per parameter of the handler after the call, in the same order; the parameter's type
// says what the argument must be (see arg_decoder.h).
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/commands/arg_decoder.h"
#include "framework/commands/declared_arg.h"
#include "framework/commands/command_call.h"

namespace tarvisk::framework {

struct command_entry {
  static constexpr std::size_t kMaxArgs = 8;

  std::string_view name;
  // Decodes the arguments in their declared order and runs the handler; the first bad argument
  // answers instead.
  command_result (*run)(const command_call& call, std::span<const declared_arg> args) = nullptr;
  std::array<declared_arg, kMaxArgs> declared{};
  std::size_t count = 0;

  std::span<const declared_arg> args() const { return {declared.data(), count}; }
};

namespace command_detail {

template <typename... A>
using handler = command_result (*)(const command_call&, A...);

template <typename T>
bool decode_into(std::optional<T>& out, std::optional<error>& bad, const command_call& call,
                 const declared_arg& decl) {
  result<T> value = arg_decoder<T>::decode(call, decl);
  if (!value) {
    bad = value.failure();
    return false;
  }
  out.emplace(std::move(value).value());
  return true;
}

template <typename... A, std::size_t... I>
command_result run_decoded(handler<A...> fn, const command_call& call,
                           [[maybe_unused]] std::span<const declared_arg> declared,
                           std::index_sequence<I...>) {
  std::tuple<std::optional<std::remove_cvref_t<A>>...> values;
  std::optional<error> bad;
  // `&&` stops at the first argument that is not what its handler takes.
  static_cast<void>((decode_into(std::get<I>(values), bad, call, declared[I]) && ...));
  if (bad) return *bad;
  return fn(call, std::move(*std::get<I>(values))...);
}

template <typename... A>
command_result run_with(handler<A...> fn, const command_call& call,
                        std::span<const declared_arg> declared) {
  return run_decoded(fn, call, declared, std::index_sequence_for<A...>());
}

template <auto Fn>
command_result run(const command_call& call, std::span<const declared_arg> declared) {
  return run_with(Fn, call, declared);
}

// True when `declared` names one argument per parameter, each with a default its type can hold.
template <typename... A>
consteval bool declares(handler<A...>, std::initializer_list<declared_arg> declared) {
  if (declared.size() != sizeof...(A)) return false;
  const declared_arg* decl = declared.begin();
  return (arg_decoder<std::remove_cvref_t<A>>::declares(*decl++) && ...);
}

}  // namespace command_detail

template <auto Fn>
consteval command_entry command(std::string_view name,
                                std::initializer_list<declared_arg> args = {}) {
  // Reached at compile time only: a table whose arguments do not match the handler's parameters
  // does not compile.
  if (args.size() > command_entry::kMaxArgs || !command_detail::declares(Fn, args))
    throw "the declared arguments do not match the handler's parameters";
  command_entry entry{name, &command_detail::run<Fn>};
  for (const declared_arg& decl : args) entry.declared[entry.count++] = decl;
  return entry;
}

}  // namespace tarvisk::framework
