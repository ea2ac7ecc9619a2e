/*
 * Turns one named argument of a call into the C++ type that a handler takes, or into an error that
 * names argument and command. The typed decoders share one order: look the name up with
 * find_arg(), settle an absent value by a default or an error, and check the JSON type before
 * get(), which throws on a mismatch. Text is not converted: "5" is refused where a number is
 * wanted.
 */
#include "framework/commands/arg_decoder.h"

#include <cmath>
#include <limits>

namespace tarvisk::framework {
namespace {

error missing(const command_call& call, const declared_arg& decl) {
  return invalid_arg(call, decl.name, "missing required key");
}

// A number is named by its value, anything else by its type.
std::string found(const nlohmann::json& value) {
  return value.is_number() ? value.dump() : json_type_name(value);
}

}  // namespace

const nlohmann::json* find_arg(const command_call& call, std::string_view name) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(std::string(name));
  if (it == call.args.end() || it->is_null()) return nullptr;
  // Points into call.args, so the result lasts only as long as that payload.
  return &*it;
}

result<std::string> arg_decoder<std::string>::decode(const command_call& call,
                                                     const declared_arg& decl) {
  const nlohmann::json* value = find_arg(call, decl.name);
  // Only an absent or null argument gets the default; a value of the wrong type is still an error
  // below.
  if (!value && decl.kind == declared_arg::fallback::text) return std::string(decl.text);
  if (!value) return missing(call, decl);
  if (!value->is_string())
    return invalid_arg(call, decl.name, "expected a string, found " + json_type_name(*value));
  return value->get<std::string>();
}

result<bool> arg_decoder<bool>::decode(const command_call& call, const declared_arg& decl) {
  const nlohmann::json* value = find_arg(call, decl.name);
  // The kind is tested because decl.flag alone cannot tell a declared default of false from no
  // default.
  if (!value && decl.kind == declared_arg::fallback::flag) return decl.flag;
  if (!value) return missing(call, decl);
  if (!value->is_boolean())
    return invalid_arg(call, decl.name, "expected a boolean, found " + json_type_name(*value));
  return value->get<bool>();
}

result<double> arg_decoder<double>::decode(const command_call& call, const declared_arg& decl) {
  const nlohmann::json* value = find_arg(call, decl.name);
  if (!value) return missing(call, decl);
  if (!value->is_number())
    return invalid_arg(call, decl.name, "expected a number, found " + json_type_name(*value));
  double number = value->get<double>();
  // is_number() also accepts infinity and NaN, which a JSON value in memory can hold, so they are
  // stopped here.
  if (!std::isfinite(number)) return invalid_arg(call, decl.name, "expected a finite number");
  return number;
}

result<std::uint32_t> arg_decoder<std::uint32_t>::decode(const command_call& call,
                                                         const declared_arg& decl) {
  const nlohmann::json* value = find_arg(call, decl.name);
  if (!value) return missing(call, decl);
  // Compared as signed 64-bit numbers, so 4294967296 is refused instead of wrapping to 0. Unsigned
  // values above the signed range turn negative in the conversion and fail the first test. 5.0 is
  // stored as a float and is refused too.
  if (!value->is_number_integer() || value->get<std::int64_t>() < 0 ||
      value->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
    return invalid_arg(call, decl.name,
                       "expected a whole number from 0 to 4294967295, found " + found(*value));
  return value->get<std::uint32_t>();
}

result<std::vector<std::string>> arg_decoder<std::vector<std::string>>::decode(
    const command_call& call, const declared_arg& decl) {
  const nlohmann::json* value = find_arg(call, decl.name);
  if (!value) return missing(call, decl);
  if (!value->is_array())
    return invalid_arg(call, decl.name,
                       "expected a list of strings, found " + json_type_name(*value));
  std::vector<std::string> out;
  for (const auto& item : *value) {
    // One item of another type fails the whole list; an empty list is valid.
    if (!item.is_string())
      return invalid_arg(call, decl.name,
                         "expected a list of strings, found " + json_type_name(item) + " in it");
    out.push_back(item.get<std::string>());
  }
  return out;
}

result<std::vector<std::uint8_t>> arg_decoder<std::vector<std::uint8_t>>::decode(
    const command_call& call, const declared_arg& decl) {
  const nlohmann::json* value = find_arg(call, decl.name);
  // run_builtin() passes raw bytes with an empty args object, so the lookup finds nothing and the
  // payload itself becomes the argument. An empty payload counts as missing.
  if (!value && !call.raw.empty())
    return std::vector<std::uint8_t>(call.raw.begin(), call.raw.end());
  if (!value) return missing(call, decl);
  if (value->is_binary()) return value->get_binary();
  if (!value->is_array())
    return invalid_arg(call, decl.name,
                       "expected a list of bytes, found " + json_type_name(*value));
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    // The range is checked before the cast below, which would turn 256 into 0.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
        item.get<std::int64_t>() > 255)
      return invalid_arg(call, decl.name,
                         "expected a list of bytes, found " + found(item) + " in it");
    out.push_back(static_cast<std::uint8_t>(item.get<int>()));
  }
  return out;
}

result<nlohmann::json> arg_decoder<nlohmann::json>::decode(const command_call& call,
                                                           const declared_arg& decl) {
  const nlohmann::json* value = find_arg(call, decl.name);
  return value ? *value : nlohmann::json();
}

}  // namespace tarvisk::framework
