/*
 * Words the error texts for arguments, so that the decoders report a bad one in the same form.
 */
#include "framework/commands/command_call.h"

namespace tarvisk::framework {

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
    // Binary data is named as an array is, since the byte decoder takes both.
    case nlohmann::json::value_t::binary:
      return "a list";
    case nlohmann::json::value_t::object:
      return "an object";
    // Signed, unsigned and floating kinds all land here.
    default:
      return "a number";
  }
}

}  // namespace tarvisk::framework
