// The dispatcher's reading of a command's declared arguments, the same for every group: what is
// missing, what has the wrong type, what a default fills in, and what is left alone.
#include "framework/commands/command_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "group_call.h"

namespace tarvisk::framework {
namespace {

using nlohmann::json;

// Answers with the arguments as its handler received them.
command_result note_car(const command_call&, const std::string& car, bool live,
                        const std::string& yard, std::optional<std::uint32_t> slot,
                        const std::optional<std::vector<std::string>>& tags,
                        const json& payload) {
  // An absent slot or tags is written as null, so the expected text shows it apart from a value
  // such as 0 or an empty list.
  return json{{"car", car},
              {"live", live},
              {"yard", yard},
              {"slot", slot ? json(*slot) : json()},
              {"tags", tags ? json(*tags) : json()},
              {"payload", payload}};
}

// The second handler covers what note_car lacks: a byte list, which may also come from the raw
// payload, and an optional floating-point number.
command_result weigh_load(const command_call&, const std::vector<std::uint8_t>& bytes,
                          std::optional<double> tons) {
  return json{{"bytes", bytes}, {"tons", tons ? json(*tons) : json()}};
}

// The args pair up with the handler's parameters by position, after the call itself. car has
// neither a default nor an optional type and is therefore required; slot and tags may be absent
// because their types are optional, and an absent payload arrives as null.
constexpr command_entry kNote = command<note_car>(
    "note", {arg("car"), arg("live", true), arg("yard", "Corvenna"), arg("slot"), arg("tags"),
             arg("payload")});
constexpr command_entry kWeigh = command<weigh_load>("weigh", {arg("bytes"), arg("tons")});

// A table that does not match its handler does not compile: one argument too few, a default of
// the wrong type.
static_assert(!command_detail::declares(&weigh_load, {arg("bytes")}));
// Here the count fits, but true cannot stand in for a list of bytes.
static_assert(!command_detail::declares(&weigh_load, {arg("bytes", true), arg("tons")}));
// The matching table must pass, or the two refusals above would also hold for a check that turns
// everything down.
static_assert(command_detail::declares(&weigh_load, {arg("bytes"), arg("tons")}));

// One call of an entry: args is parsed as JSON, raw is the binary payload beside it and is empty
// in most rows, and expected starts with "ok:" or "error:".
struct arg_row {
  const char* name;
  const command_entry* entry;
  const char* args;  // JSON
  std::vector<std::uint8_t> raw;
  const char* expected;
};
// Lets GoogleTest print the row's name in failures.
void PrintTo(const arg_row& row, std::ostream* os) { *os << row.name; }

class declared_args_test : public testing::TestWithParam<arg_row> {};

TEST_P(declared_args_test, are_decoded_in_one_place) {
  const arg_row& row = GetParam();
  app_handle app = group_call::detached_app();
  const json args = json::parse(row.args);
  const command_call call{app, row.entry->name, args, row.raw, "main", "main"};
  // run does both steps, decoding against the entry's own declared args and then calling the
  // handler, so a row sees either the handler's JSON or the decoder's error.
  command_result answer = row.entry->run(call, row.entry->args());
  EXPECT_EQ(answer ? "ok:" + answer.value().dump() : "error:" + answer.message(), row.expected);
}

// The keys are in alphabetical order, not in the order note_car lists them, because nlohmann::json
// keeps its objects sorted. Three rows share this text: left out, null and unknown arguments must
// all give the same result.
constexpr char kDefaults[] =
    R"(ok:{"car":"C70","live":true,"payload":null,"slot":null,"tags":null,"yard":"Corvenna"})";

// The refusals test the edges. 4294967296 is 2^32, one above the largest slot, and must not wrap
// to 0; -1 and 1.5 must not be converted either. Byte 255 passes and 256 does not. "[1]" has no
// keys, so car counts as missing. In {"live": "yes", "car": 1} both are wrong, and car is reported
// because it is declared first, not because of its place in the JSON. "{}" suffices for bytes when
// a raw payload comes with it, but not when that is empty.
INSTANTIATE_TEST_SUITE_P(
    rows, declared_args_test,
    testing::Values(
        // accepted
        arg_row{"all_given", &kNote,
                R"({"car": "C70", "live": false, "yard": "Tessin", "slot": 3, "tags": ["a"],
                    "payload": {"x": 1}})",
                {},
                R"(ok:{"car":"C70","live":false,"payload":{"x":1},"slot":3,"tags":["a"],)"
                R"("yard":"Tessin"})"},
        arg_row{"defaults_when_absent", &kNote, R"({"car": "C70"})", {}, kDefaults},
        arg_row{"null_is_absent", &kNote, R"({"car": "C70", "live": null, "slot": null})", {},
                kDefaults},
        arg_row{"extra_arguments_are_ignored", &kNote, R"({"car": "C70", "colour": "red"})", {},
                kDefaults},
        arg_row{"bytes_as_a_list", &kWeigh, R"({"bytes": [0, 255], "tons": 1.5})", {},
                R"(ok:{"bytes":[0,255],"tons":1.5})"},
        arg_row{"bytes_as_the_raw_payload", &kWeigh, "{}", {1, 2, 3},
                R"(ok:{"bytes":[1,2,3],"tons":null})"},
        // refused, naming the argument
        arg_row{"missing", &kNote, "{}", {},
                "error:invalid args `car` for command `note`: missing required key"},
        arg_row{"payload_not_an_object", &kNote, "[1]", {},
                "error:invalid args `car` for command `note`: missing required key"},
        arg_row{"not_a_string", &kNote, R"({"car": 5})", {},
                "error:invalid args `car` for command `note`: expected a string, found a number"},
        arg_row{"default_does_not_excuse_a_wrong_type", &kNote, R"({"car": "C70", "yard": true})",
                {}, "error:invalid args `yard` for command `note`: expected a string, found a "
                    "boolean"},
        arg_row{"not_a_boolean", &kNote, R"({"car": "C70", "live": "yes"})", {},
                "error:invalid args `live` for command `note`: expected a boolean, found a "
                "string"},
        arg_row{"negative_id", &kNote, R"({"car": "C70", "slot": -1})", {},
                "error:invalid args `slot` for command `note`: expected a whole number from 0 to "
                "4294967295, found -1"},
        arg_row{"fractional_id", &kNote, R"({"car": "C70", "slot": 1.5})", {},
                "error:invalid args `slot` for command `note`: expected a whole number from 0 to "
                "4294967295, found 1.5"},
        arg_row{"id_over_32_bits", &kNote, R"({"car": "C70", "slot": 4294967296})", {},
                "error:invalid args `slot` for command `note`: expected a whole number from 0 to "
                "4294967295, found 4294967296"},
        arg_row{"id_as_text", &kNote, R"({"car": "C70", "slot": "3"})", {},
                "error:invalid args `slot` for command `note`: expected a whole number from 0 to "
                "4294967295, found a string"},
        arg_row{"list_holding_a_number", &kNote, R"({"car": "C70", "tags": ["a", 1]})", {},
                "error:invalid args `tags` for command `note`: expected a list of strings, found "
                "a number in it"},
        arg_row{"first_bad_argument_in_declared_order", &kNote, R"({"live": "yes", "car": 1})",
                {}, "error:invalid args `car` for command `note`: expected a string, found a "
                    "number"},
        arg_row{"byte_out_of_range", &kWeigh, R"({"bytes": [1, 256]})", {},
                "error:invalid args `bytes` for command `weigh`: expected a list of bytes, found "
                "256 in it"},
        arg_row{"no_bytes", &kWeigh, "{}", {},
                "error:invalid args `bytes` for command `weigh`: missing required key"},
        arg_row{"not_a_number", &kWeigh, R"({"bytes": [1], "tons": "4"})", {},
                "error:invalid args `tons` for command `weigh`: expected a number, found a "
                "string"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework
