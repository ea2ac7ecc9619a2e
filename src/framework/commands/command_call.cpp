#include "framework/commands/command_call.h"

#include <cmath>
#include <limits>

namespace tarvisk::framework {
namespace {

const nlohmann::json& null_json() {
  static const nlohmann::json null;
  return null;
}

}  // namespace

error invalid_arg(const command_call& call, std::string_view arg, std::string_view reason) {
  return error{"invalid args `" + std::string(arg) + "` for command `" +
               std::string(call.command) + "`: " + std::string(reason)};
}

std::string json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return "a list";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

const nlohmann::json* command_args::find(std::string_view name) const {
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(std::string(name));
  if (it == call_.args.end() || it->is_null()) return nullptr;
  return &*it;
}

bool command_args::has(std::string_view name) const { return find(name) != nullptr; }

const nlohmann::json& command_args::any(std::string_view name) const {
  const nlohmann::json* value = find(name);
  return value ? *value : null_json();
}

result<std::optional<std::string>> command_args::optional_string(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value) return std::optional<std::string>();
  if (!value->is_string())
    return invalid_arg(call_, name, "expected a string, found " + json_type_name(*value));
  return std::optional<std::string>(value->get<std::string>());
}

result<std::string> command_args::string(std::string_view name) const {
  auto value = optional_string(name);
  if (!value) return value.failure();
  if (!value.value()) return invalid_arg(call_, name, "missing required key");
  return *value.value();
}

result<std::optional<bool>> command_args::optional_boolean(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value) return std::optional<bool>();
  if (!value->is_boolean())
    return invalid_arg(call_, name, "expected a boolean, found " + json_type_name(*value));
  return std::optional<bool>(value->get<bool>());
}

result<bool> command_args::boolean(std::string_view name) const {
  auto value = optional_boolean(name);
  if (!value) return value.failure();
  if (!value.value()) return invalid_arg(call_, name, "missing required key");
  return *value.value();
}

result<double> command_args::number(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value) return invalid_arg(call_, name, "missing required key");
  if (!value->is_number())
    return invalid_arg(call_, name, "expected a number, found " + json_type_name(*value));
  double number = value->get<double>();
  if (!std::isfinite(number)) return invalid_arg(call_, name, "expected a finite number");
  return number;
}

result<std::optional<std::uint32_t>> command_args::optional_u32(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value) return std::optional<std::uint32_t>();
  if (!value->is_number_integer() || value->get<std::int64_t>() < 0 ||
      value->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
    return invalid_arg(call_, name, "expected a whole number from 0 to 4294967295, found " +
                                        (value->is_number() ? value->dump()
                                                            : json_type_name(*value)));
  return std::optional<std::uint32_t>(value->get<std::uint32_t>());
}

result<std::uint32_t> command_args::u32(std::string_view name) const {
  auto value = optional_u32(name);
  if (!value) return value.failure();
  if (!value.value()) return invalid_arg(call_, name, "missing required key");
  return *value.value();
}

result<std::vector<std::string>> command_args::strings(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value) return invalid_arg(call_, name, "missing required key");
  if (!value->is_array())
    return invalid_arg(call_, name, "expected a list of strings, found " + json_type_name(*value));
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string())
      return invalid_arg(call_, name,
                         "expected a list of strings, found " + json_type_name(item) + " in it");
    out.push_back(item.get<std::string>());
  }
  return out;
}

result<std::vector<std::uint8_t>> command_args::bytes(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value && !call_.raw.empty())
    return std::vector<std::uint8_t>(call_.raw.begin(), call_.raw.end());
  if (!value) return invalid_arg(call_, name, "missing required key");
  if (value->is_binary()) return value->get_binary();
  if (!value->is_array())
    return invalid_arg(call_, name, "expected a list of bytes, found " + json_type_name(*value));
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
        item.get<std::int64_t>() > 255)
      return invalid_arg(call_, name, "expected a list of bytes, found " +
                                          (item.is_number() ? item.dump() : json_type_name(item)) +
                                          " in it");
    out.push_back(static_cast<std::uint8_t>(item.get<int>()));
  }
  return out;
}

}  // namespace tarvisk::framework
