// The image, menu and tray groups as a page's call reaches them: the model, its argument
// checks and texts, the same on every system; what a system cannot draw says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/commands/menu_model.h"
#include "group_call.h"
#include "platform/platform.h"
#include "platform_difference.h"

namespace tarvisk::framework {
namespace {

using nlohmann::json;

using group_call::call;
using group_call::detached_app;

// The id in an answer "ok:<rid>" or "ok:{"rid": …}".
json rid_of(const std::string& answer) {
  // A wrong prefix is reported but does not end the test. For an error answer the rest is then no
  // JSON, so parse throws and the test fails there.
  EXPECT_EQ(answer.substr(0, 3), "ok:") << answer;
  json value = json::parse(answer.substr(3));
  // An object without a rid gives null here instead of failing, so a missing id shows up only in
  // the call that uses it.
  return value.is_object() ? value["rid"] : value;
}

// Takes the bare command name, without its group. The system's name is filled in at run time, so
// one expectation serves every system that refuses these commands.
std::string not_supported(const std::string& command) {
  return "error:`" + command + "` is not supported on " + platform::system_name() +
         ": it places a menu in the macOS application menu bar";
}

struct group_row {
  const char* name;
  const char* command;
  // Parsed inside the test body, so a malformed text fails its own row only.
  const char* args;  // JSON
  const char* expected;
  // Given only in rows where Windows answers differently; it holds that answer and the reason for
  // it.
  std::optional<platform_difference> windows = std::nullopt;
};

class groups_test : public testing::TestWithParam<group_row> {};

// A refused argument is named in the answer together with its command. A feature that the system
// lacks is named with the system and the reason instead, since the argument itself was well
// formed.
TEST_P(groups_test, answers) {
  // Each row makes its own app. The rows that expect no image, menu or tray icon with id 99, and
  // those that expect rid 1, rely on starting without resources.
  app_handle app = detached_app();
  // Commands are written as group and name with a bar between them; the error texts repeat only
  // the name.
  EXPECT_EQ(call(app, GetParam().command, json::parse(GetParam().args)),
            expected_here(GetParam().expected, GetParam().windows));
}

// The image rows show the order of the checks. One pixel needs 1 × 1 × 4 = 4 bytes, so 3 are
// refused. A width of 0 would agree with an empty list, so the size must be checked by itself.
// 65536 × 1025 is 67174400 pixels, one row of 65536 over the limit; its list is empty too, yet the
// answer speaks of the limit, so that is checked before the byte count. 256 is the first number
// too large for a byte.
INSTANTIATE_TEST_SUITE_P(
    rows, groups_test,
    testing::Values(
        // refused with the argument named
        group_row{"short_rgba", "image|new", R"({"rgba": [0, 0, 0], "width": 1, "height": 1})",
                  "error:invalid args `rgba` for command `new`: expected width × height × 4 = 4 "
                  "bytes, found 3"},
        group_row{"empty_image", "image|new", R"({"rgba": [], "width": 0, "height": 1})",
                  "error:invalid args `width` for command `new`: must be at least 1"},
        group_row{"huge_image", "image|new", R"({"rgba": [], "width": 65536, "height": 1025})",
                  "error:invalid args `width` for command `new`: an image may hold at most "
                  "67108864 pixels"},
        group_row{"byte_out_of_range", "image|from_bytes", R"({"bytes": [1, 256]})",
                  "error:invalid args `bytes` for command `from_bytes`: expected a list of "
                  "bytes, found 256 in it"},
        group_row{"unknown_image", "image|size", R"({"rid": 99})",
                  "error:invalid args `rid` for command `size`: no image with id 99"},
        group_row{"bad_menu_kind", "menu|new", R"({"kind": "ribbon"})",
                  "error:invalid args `options` for command `new`: unknown kind `ribbon`"},
        group_row{"bad_accelerator", "menu|new",
                  R"({"kind": "item", "options": {"accelerator": "Hyper+Q"}})",
                  "error:invalid args `options` for command `new`: not an accelerator: Hyper+Q"},
        group_row{"unknown_predefined", "menu|new",
                  R"({"kind": "predefined", "options": {"item": "eject"}})",
                  "error:invalid args `options` for command `new`: unknown predefined item "
                  "`eject`"},
        group_row{"predefined_without_item", "menu|new", R"({"kind": "predefined"})",
                  "error:invalid args `options` for command `new`: a predefined item needs "
                  "`item`"},
        group_row{"items_not_a_list", "menu|new",
                  R"({"kind": "menu", "options": {"items": {"kind": "item"}}})",
                  "error:invalid args `options` for command `new`: expected a list of items, "
                  "found an object"},
        group_row{"unknown_menu", "menu|items", R"({"rid": 99})",
                  "error:invalid args `rid` for command `items`: no menu or menu item with id 99"},
        group_row{"unknown_tray", "tray|set_title", R"({"rid": 99, "title": "x"})",
                  "error:invalid args `rid` for command `set_title`: no tray icon with id 99"},
        group_row{"empty_tray_id", "tray|new", R"({"id": ""})",
                  "error:invalid args `id` for command `new`: must not be empty"},
        group_row{"relative_icon_folder", "tray|new", R"({"temp_dir_path": "tray"})",
                  "error:invalid args `temp_dir_path` for command `new`: expected an absolute "
                  "path"},
        group_row{"unknown_tray_menu", "tray|new", R"({"menu": 99})",
                  "error:invalid args `menu` for command `new`: no menu with id 99"},
        group_row{"nothing_to_remove", "tray|remove_by_id", R"({"id": "yard"})",
                  "error:invalid args `id` for command `remove_by_id`: no tray icon with id "
                  "`yard`"},
        group_row{"no_tray_by_id", "tray|get_by_id", R"({"id": "yard"})", "ok:null"},
        // what a system cannot do, in words
        group_row{"template_icon", "tray|new", R"({"icon_as_template": true})",
                  "error:template icons are not supported on Linux: tray hosts draw icons as "
                  "given",
                  platform_difference{"error:template icons are not supported on Windows: the "
                                      "notification area draws icons as given",
                                      "each system names itself"}},
        group_row{"tooltip", "tray|new", R"({"id": "yard", "tooltip": "Corvenna yard"})",
                  "error:tray tooltips are not supported on Linux: the StatusNotifierItem "
                  "library (libayatana-appindicator) offers none",
                  platform_difference{R"(ok:{"id":"yard","rid":1})",
                                      "the Windows notification area shows tooltips"}},
        group_row{"menu_only_on_right_click", "tray|new",
                  R"({"id": "yard", "menu_on_left_click": false})",
                  "error:a tray icon whose left click does not open its menu is not supported "
                  "on Linux: the StatusNotifierItem host opens the menu",
                  platform_difference{R"(ok:{"id":"yard","rid":1})",
                                      "a Windows program decides what a click on its tray "
                                      "icon does"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(menu_group, the_macos_menu_bar_commands_say_what_they_are_for) {
  app_handle app = detached_app();
  // A real menu, so that the refusal below comes from the system and not from an unknown id.
  json menu = rid_of(call(app, "menu|new", {{"kind", "menu"}}));
  for (const char* command : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
    EXPECT_EQ(call(app, std::string("menu|") + command, {{"rid", menu}}), not_supported(command));
  // Menu items hold their application, so the test ends by dropping what it made for the view
  // main.
  forget_webview(app, "main");
}

struct predefined_row {
  const char* item;
  const char* text;
};

class predefined_test : public testing::TestWithParam<predefined_row> {};

TEST_P(predefined_test, has_its_default_text) {
  app_handle app = detached_app();
  // No text is passed, so the one read back can only be the default.
  json item = rid_of(call(app, "menu|new",
                          {{"kind", "predefined"}, {"options", {{"item", GetParam().item}}}}));
  // Answers carry JSON, so dump adds the quotes: the separator's empty text is a pair of quotes
  // after ok:, not null.
  EXPECT_EQ(call(app, "menu|text", {{"rid", item}}), "ok:" + json(GetParam().text).dump());
  forget_webview(app, "main");
}

// The texts of about and quit contain the product's name. Item names double as test names, which
// works because they hold only letters and underscores; gtest accepts no other characters there
// but digits.
INSTANTIATE_TEST_SUITE_P(
    rows, predefined_test,
    testing::Values(predefined_row{"separator", ""}, predefined_row{"about", "About Tarvisk"},
                    predefined_row{"quit", "Quit Tarvisk"},
                    predefined_row{"close_window", "Close Window"},
                    predefined_row{"minimize", "Minimize"}, predefined_row{"maximize", "Maximize"},
                    predefined_row{"fullscreen", "Toggle Full Screen"},
                    predefined_row{"undo", "Undo"}, predefined_row{"redo", "Redo"},
                    predefined_row{"cut", "Cut"}, predefined_row{"copy", "Copy"},
                    predefined_row{"paste", "Paste"}, predefined_row{"select_all", "Select All"}),
    [](const auto& info) { return std::string(info.param.item); });

TEST(menu_group, a_predefined_item_keeps_a_text_of_its_own) {
  app_handle app = detached_app();
  // Without the text given here, quit would read Quit Tarvisk.
  json item = rid_of(call(app, "menu|new",
                          {{"kind", "predefined"}, {"options", {{"item", "quit"}, {"text", "Exit"}}}}));
  EXPECT_EQ(call(app, "menu|text", {{"rid", item}}), "ok:\"Exit\"");
  forget_webview(app, "main");
}

struct accelerator_row {
  const char* name;
  const char* text;
  const char* shown;  // nullptr: not an accelerator
};

class accelerator_test : public testing::TestWithParam<accelerator_row> {};

TEST_P(accelerator_test, is_read_once_into_a_key_and_modifiers) {
  auto parsed = parse_accelerator(GetParam().text);
  // Ends the test when acceptance and expectation disagree. Past this line a parsed value has a
  // shown text, so the comparison below never meets a null pointer.
  ASSERT_EQ(parsed.has_value(), GetParam().shown != nullptr);
  if (parsed) {
    // The text is built anew from the parsed key and modifiers, in a fixed order: Shift+Alt+Ctrl+S
    // comes back as Ctrl+Alt+Shift+S.
    EXPECT_EQ(accelerator_text(*parsed), GetParam().shown);
  }
}

// Different names fold into one modifier, so Cmd+Meta+Super+K holds Super once. A plus can be the
// key itself: Ctrl++ is Ctrl with the plus key, while Ctrl+ has no key and is refused. F24 is the
// last function key, so F0 and F25 lie just outside. A key given as a character must be a single
// one: É counts as one although UTF-8 needs two bytes for it, and AB is two.
INSTANTIATE_TEST_SUITE_P(
    rows, accelerator_test,
    testing::Values(
        accelerator_row{"cmd_or_ctrl", "CmdOrCtrl+O", "Ctrl+O"},
        accelerator_row{"several_modifiers", "Shift+Alt+Ctrl+S", "Ctrl+Alt+Shift+S"},
        accelerator_row{"case_of_modifiers", "commandorcontrol+q", "Ctrl+Q"},
        accelerator_row{"super_by_any_name", "Cmd+Meta+Super+K", "Super+K"},
        accelerator_row{"function_key", "F5", "F5"},
        accelerator_row{"last_function_key", "Alt+f24", "Alt+F24"},
        accelerator_row{"plus_key", "Ctrl++", "Ctrl++"},
        accelerator_row{"plus_by_name", "Ctrl+Plus", "Ctrl+Plus"},
        accelerator_row{"space", "Super+Space", "Super+Space"},
        accelerator_row{"alias", "Shift+esc", "Shift+Escape"},
        accelerator_row{"gdk_spelling", "Ctrl+Page_Up", "Ctrl+PageUp"},
        accelerator_row{"non_ascii_character", "Alt+É", "Alt+É"},
        // refused
        accelerator_row{"unknown_modifier", "Hyper+Q", nullptr},
        accelerator_row{"unknown_key", "Ctrl+NoSuchKey", nullptr},
        accelerator_row{"no_key", "Ctrl+", nullptr},
        accelerator_row{"two_keys", "Ctrl+AB", nullptr},
        accelerator_row{"function_key_out_of_range", "F25", nullptr},
        accelerator_row{"function_key_zero", "F0", nullptr},
        accelerator_row{"control_character", "Ctrl+\t", nullptr},
        accelerator_row{"empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(menu_group, set_accelerator_checks_the_text_and_clears_with_none) {
  app_handle app = detached_app();
  json item = rid_of(call(app, "menu|new", {{"kind", "item"}, {"options", {{"text", "Open"}}}}));
  EXPECT_EQ(call(app, "menu|set_accelerator", {{"rid", item}, {"accelerator", "Ctrl+O"}}), "ok:null");
  // Hyper stands in the place of the key and names none. The error points at the argument
  // accelerator, where menu|new would point at options, because there the accelerator is nested
  // inside them.
  EXPECT_EQ(call(app, "menu|set_accelerator", {{"rid", item}, {"accelerator", "Ctrl+Hyper"}}),
            "error:invalid args `accelerator` for command `set_accelerator`: not an "
            "accelerator: Ctrl+Hyper");
  // Leaving the argument out is not an error: that is how a page takes the accelerator away.
  EXPECT_EQ(call(app, "menu|set_accelerator", {{"rid", item}}), "ok:null");
  forget_webview(app, "main");
}

TEST(image_group, an_image_round_trip_keeps_its_pixels_until_closed) {
  app_handle app = detached_app();
  // Two pixels of four bytes each, the second half transparent. Its green must stay 255; storing
  // colours multiplied by their alpha would turn it into 128.
  json pixels = {255, 0, 0, 255, 0, 255, 0, 128};
  json rid = rid_of(call(app, "image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}}));
  // The JSON library sorts object keys, so height comes before width whatever order they were set
  // in.
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}), R"(ok:{"height":1,"width":2})");
  EXPECT_EQ(call(app, "image|rgba", {{"rid", rid}}), "ok:" + pixels.dump());
  // Images are closed through the resources group, not through one of their own. Afterwards the id
  // is unknown to both groups, and each says so in its own words.
  EXPECT_EQ(call(app, "resources|close", {{"rid", rid}}), "ok:null");
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}),
            "error:invalid args `rid` for command `size`: no image with id " + rid.dump());
  // Closing twice is an error, not a silent success.
  EXPECT_EQ(call(app, "resources|close", {{"rid", rid}}),
            "error:invalid args `rid` for command `close`: no resource with id " + rid.dump());
}

TEST(image_group, a_resource_belongs_to_its_web_view) {
  app_handle app = detached_app();
  json rid = rid_of(call(app, "image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}));
  context::ipc_call ipc;
  ipc.body = json{{"rid", rid}};
  // Calls the command directly so that the caller can be sub_1; what the helper call creates
  // belongs to main. The id exists, but not for this caller.
  auto other = run_builtin(app, "image", "size", ipc, {"sub_1", "sub_1"});
  EXPECT_FALSE(other.ok);
  // A refused close must leave the image alone, which the owner's next request for its size
  // confirms.
  auto closed_by_other = run_builtin(app, "resources", "close", ipc, {"sub_1", "sub_1"});
  EXPECT_FALSE(closed_by_other.ok);
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}), R"(ok:{"height":1,"width":1})");
  // Dropping the view takes its resources along without closing them one by one.
  forget_webview(app, "main");
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}),
            "error:invalid args `rid` for command `size`: no image with id " + rid.dump());
}

TEST(menu_group, menus_keep_their_items_and_states) {
  app_handle app = detached_app();
  // Items can be described in place, and each becomes a resource with a rid of its own. The
  // substr(3) cuts off the ok: in front of the JSON.
  json menu = json::parse(call(app, "menu|new", {{"kind", "menu"}, {"options", {{"items", {
      {{"kind", "item"}, {"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}},
      {{"kind", "check"}, {"id", "live"}, {"text", "Live"}, {"checked", true}},
      {{"kind", "predefined"}, {"item", "about"}}}}}}}).substr(3));
  EXPECT_EQ(menu["kind"], "menu");
  // Items come back in the order given, and the calls below rely on it: 0 is open, 1 is live, 2 is
  // the predefined about item.
  json list = json::parse(call(app, "menu|items", {{"rid", menu["rid"]}}).substr(3));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["kind"], "predefined");
  EXPECT_EQ(call(app, "menu|text", {{"rid", list[2]["rid"]}}), "ok:\"About Tarvisk\"");
  // The check state starts from the description; setting it must change what is read back.
  EXPECT_EQ(call(app, "menu|is_checked", {{"rid", list[1]["rid"]}}), "ok:true");
  EXPECT_EQ(call(app, "menu|set_checked", {{"rid", list[1]["rid"]}, {"checked", false}}),
            "ok:null");
  EXPECT_EQ(call(app, "menu|is_checked", {{"rid", list[1]["rid"]}}), "ok:false");
  EXPECT_EQ(call(app, "menu|set_enabled", {{"rid", list[0]["rid"]}, {"enabled", false}}),
            "ok:null");
  EXPECT_EQ(call(app, "menu|is_enabled", {{"rid", list[0]["rid"]}}), "ok:false");
  // Finds an item by the id the page chose. The whole object must equal the one from the list, so
  // it is the same resource and not a new one.
  EXPECT_EQ(call(app, "menu|get", {{"rid", menu["rid"]}, {"id", "open"}}), "ok:" + list[0].dump());
  // The rid is valid here and in the next call, so both refusals are about the kind: open has no
  // check state, and a menu has neither text nor state.
  EXPECT_EQ(call(app, "menu|is_checked", {{"rid", list[0]["rid"]}}),
            "error:invalid args `rid` for command `is_checked`: expected a check item");
  EXPECT_EQ(call(app, "menu|text", {{"rid", menu["rid"]}}),
            "error:invalid args `rid` for command `text`: a menu has no text or state; its items "
            "do");
  // The answer describes the item taken out. This leaves live at 0 and about at 1.
  EXPECT_EQ(call(app, "menu|remove_at", {{"rid", menu["rid"]}, {"position", 0}}),
            "ok:" + list[0].dump());
  // With two items left, 2 is the first position past the end.
  EXPECT_EQ(call(app, "menu|remove_at", {{"rid", menu["rid"]}, {"position", 2}}),
            "error:invalid args `position` for command `remove_at`: out of range for 2 items");
  // Items may also be given by rid. Here the rid belongs to a menu, which is refused for its kind.
  EXPECT_EQ(call(app, "menu|append", {{"rid", menu["rid"]}, {"items", {menu["rid"]}}}),
            "error:invalid args `items` for command `append`: a menu cannot be an item; use a "
            "submenu");
  // A submenu cannot end up inside itself.
  json sub = rid_of(call(app, "menu|new", {{"kind", "submenu"}, {"options", {{"text", "More"}}}}));
  EXPECT_EQ(call(app, "menu|append", {{"rid", sub}, {"items", {sub}}}),
            "error:invalid args `items` for command `append`: a submenu cannot hold itself");
  EXPECT_EQ(call(app, "menu|append", {{"rid", menu["rid"]}, {"items", {sub}}}), "ok:null");
  // Position 0 puts the new item in front of live, giving first, live, about and the submenu.
  EXPECT_EQ(call(app, "menu|insert", {{"rid", menu["rid"]}, {"items", {{{"kind", "item"}, {"id", "first"}}}}, {"position", 0}}),
            "ok:null");
  // Three items less the removed one, plus the submenu and the inserted item, make 4.
  json ids = json::array();
  for (const json& item : json::parse(call(app, "menu|items", {{"rid", menu["rid"]}}).substr(3)))
    ids.push_back(item["id"]);
  EXPECT_EQ(ids[0], "first");
  EXPECT_EQ(ids.size(), 4u);
  // Closing the menu leaves the items it held to the page, which closes them apart.
  EXPECT_EQ(call(app, "resources|close", {{"rid", menu["rid"]}}), "ok:null");
  // Asked by rid, as the menu that listed the item is gone.
  EXPECT_EQ(call(app, "menu|text", {{"rid", list[1]["rid"]}}), "ok:\"Live\"");
  EXPECT_EQ(call(app, "menu|items", {{"rid", menu["rid"]}}),
            "error:invalid args `rid` for command `items`: no menu or menu item with id " +
                menu["rid"].dump());
  // Menu items hold their application; they go with their view, as when its window closes.
  forget_webview(app, "main");
  // The view's end reaches items that no menu holds any more.
  EXPECT_EQ(call(app, "menu|text", {{"rid", list[1]["rid"]}}),
            "error:invalid args `rid` for command `text`: no menu or menu item with id " +
                list[1]["rid"].dump());
}

TEST(menu_group, the_default_menu_names_the_product_in_its_about_item) {
  app_handle app = detached_app();
  json menu = rid_of(call(app, "menu|create_default", json::object()));
  // The first entry must be a submenu: it answers to items, and also to text, which a plain menu
  // refuses.
  json first = json::parse(call(app, "menu|items", {{"rid", menu}}).substr(3))[0];
  EXPECT_EQ(call(app, "menu|text", {{"rid", first["rid"]}}), "ok:\"Tarvisk\"");
  // About is expected first inside that submenu, so moving it within the default menu breaks this
  // test.
  json about = json::parse(call(app, "menu|items", {{"rid", first["rid"]}}).substr(3))[0];
  EXPECT_EQ(call(app, "menu|text", {{"rid", about["rid"]}}), "ok:\"About Tarvisk\"");
  forget_webview(app, "main");
}

// Drawing needs a window: without one the commands say so before anything is shown.
TEST(menu_group, showing_a_menu_needs_its_window) {
  app_handle app = detached_app();
  json menu = rid_of(call(app, "menu|new", {{"kind", "menu"}}));
  // No window is named, so the caller's own, main, is looked up; the next call names sub_1. The
  // menu exists in both cases, which leaves the window as the only thing to miss.
  EXPECT_EQ(call(app, "menu|popup", {{"rid", menu}}), "error:window not found: main");
  EXPECT_EQ(call(app, "menu|set_as_window_menu", {{"rid", menu}, {"window", "sub_1"}}),
            "error:window not found: sub_1");
  forget_webview(app, "main");
}

// Small images in each format the system decoders must read, made with common encoders.
const std::vector<int> kPng = {
    137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0,
    0, 0, 244, 34, 127, 138, 0, 0, 0, 15, 73, 68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31, 8,
    27, 0, 16, 121, 3, 126, 125, 99, 206, 215, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130,
};
const std::vector<int> kBmp = {
    66, 77, 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24,
    0, 0, 0, 0, 0, 16, 0, 0, 0, 19, 11, 0, 0, 19, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0,
    255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0,
};
const std::vector<int> kIco = {
    0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
    4, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 255, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0,
};
const std::vector<int> kJpeg = {
    255, 216, 255, 224, 0, 16, 74, 70, 73, 70, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 255, 219, 0, 67, 0,
    3, 2, 2, 3, 2, 2, 3, 3, 3, 3, 4, 3, 3, 4, 5, 8, 5, 5, 4, 4, 5, 10, 7, 7, 6, 8, 12, 10, 12, 12,
    11, 10, 11, 11, 13, 14, 18, 16, 13, 14, 17, 14, 11, 11, 16, 22, 16, 17, 19, 20, 21, 21, 21,
    12, 15, 23, 24, 22, 20, 24, 18, 20, 21, 20, 255, 219, 0, 67, 1, 3, 4, 4, 5, 4, 5, 9, 5, 5, 9,
    20, 13, 11, 13, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    20, 20, 20, 20, 20, 20, 20, 20, 255, 192, 0, 17, 8, 0, 8, 0, 8, 3, 1, 34, 0, 2, 17, 1, 3, 17,
    1, 255, 196, 0, 31, 0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7,
    8, 9, 10, 11, 255, 196, 0, 181, 16, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125, 1, 2, 3,
    0, 4, 17, 5, 18, 33, 49, 65, 6, 19, 81, 97, 7, 34, 113, 20, 50, 129, 145, 161, 8, 35, 66, 177,
    193, 21, 82, 209, 240, 36, 51, 98, 114, 130, 9, 10, 22, 23, 24, 25, 26, 37, 38, 39, 40, 41,
    42, 52, 53, 54, 55, 56, 57, 58, 67, 68, 69, 70, 71, 72, 73, 74, 83, 84, 85, 86, 87, 88, 89,
    90, 99, 100, 101, 102, 103, 104, 105, 106, 115, 116, 117, 118, 119, 120, 121, 122, 131, 132,
    133, 134, 135, 136, 137, 138, 146, 147, 148, 149, 150, 151, 152, 153, 154, 162, 163, 164, 165,
    166, 167, 168, 169, 170, 178, 179, 180, 181, 182, 183, 184, 185, 186, 194, 195, 196, 197, 198,
    199, 200, 201, 202, 210, 211, 212, 213, 214, 215, 216, 217, 218, 225, 226, 227, 228, 229, 230,
    231, 232, 233, 234, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 255, 196, 0, 31, 1, 0,
    3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, 196,
    0, 181, 17, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119, 0, 1, 2, 3, 17, 4, 5, 33, 49, 6,
    18, 65, 81, 7, 97, 113, 19, 34, 50, 129, 8, 20, 66, 145, 161, 177, 193, 9, 35, 51, 82, 240,
    21, 98, 114, 209, 10, 22, 36, 52, 225, 37, 241, 23, 24, 25, 26, 38, 39, 40, 41, 42, 53, 54,
    55, 56, 57, 58, 67, 68, 69, 70, 71, 72, 73, 74, 83, 84, 85, 86, 87, 88, 89, 90, 99, 100, 101,
    102, 103, 104, 105, 106, 115, 116, 117, 118, 119, 120, 121, 122, 130, 131, 132, 133, 134, 135,
    136, 137, 138, 146, 147, 148, 149, 150, 151, 152, 153, 154, 162, 163, 164, 165, 166, 167, 168,
    169, 170, 178, 179, 180, 181, 182, 183, 184, 185, 186, 194, 195, 196, 197, 198, 199, 200, 201,
    202, 210, 211, 212, 213, 214, 215, 216, 217, 218, 226, 227, 228, 229, 230, 231, 232, 233, 234,
    242, 243, 244, 245, 246, 247, 248, 249, 250, 255, 218, 0, 12, 3, 1, 0, 2, 17, 3, 17, 0, 63, 0,
    241, 74, 40, 162, 191, 55, 63, 181, 79, 255, 217,
};
struct decoding_row {
  const char* name;
  // Points at one of the tables above, which live as long as the program, so a row holds an
  // address and no copy.
  const std::vector<int>* bytes;
  unsigned width;
  unsigned height;
  std::vector<int> rgba;  // expected; JPEG within a small tolerance
};

class decoding_test : public testing::TestWithParam<decoding_row> {};

TEST_P(decoding_test, gives_rgba_rows_top_down) {
  app_handle app = detached_app();
  json rid = rid_of(call(app, "image|from_bytes", {{"bytes", *GetParam().bytes}}));
  // Built as JSON and dumped, so its keys get the same sorted order as those in the answer.
  json size = {{"width", GetParam().width}, {"height", GetParam().height}};
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}), "ok:" + size.dump());
  json rgba = json::parse(call(app, "image|rgba", {{"rid", rid}}).substr(3));
  // The length of the list picks the comparison: four numbers stand for one colour across the
  // whole image, a longer list for each byte. An exact row for an image of one pixel would
  // therefore be taken as a colour.
  if (GetParam().rgba.size() == 4) {  // one colour everywhere, as a lossy encoder kept it
    // Must come before the loop, which would accept an empty or shortened answer. For 8 × 8 pixels
    // it asks for 256 numbers.
    ASSERT_EQ(rgba.size(), GetParam().width * GetParam().height * 4);
    // i % 4 picks the channel: byte 5 is the green of the second pixel, so in the jpeg row it is
    // compared with 40 and may lie between 32 and 48.
    for (std::size_t i = 0; i < rgba.size(); ++i)
      EXPECT_LE(std::abs(rgba[i].get<int>() - GetParam().rgba[i % 4]), 8) << "byte " << i;
  } else {
    EXPECT_EQ(rgba, json(GetParam().rgba));
  }
  forget_webview(app, "main");
}

// In the 2 × 2 rows the four pixels all differ, so an image turned upside down or with red and
// blue exchanged cannot pass. BMP files commonly store the bottom row first and blue before red,
// which makes both mistakes likely. The png and ico rows also hold a green of 255 with an alpha of
// 128, so colours must come out not multiplied by alpha.
INSTANTIATE_TEST_SUITE_P(
    formats, decoding_test,
    testing::Values(
        decoding_row{"png", &kPng, 2, 1, {255, 0, 0, 255, 0, 255, 0, 128}},
        decoding_row{"bmp", &kBmp, 2, 2,
                     {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
        decoding_row{"ico", &kIco, 2, 2,
                     {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0}},
        decoding_row{"jpeg", &kJpeg, 8, 8, {200, 40, 40, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(image_group, bytes_that_are_no_image_are_refused_with_the_decoders_reason) {
  app_handle app = detached_app();
  // Two ways to be no image: this one starts like a PNG and breaks off, the other is plain text
  // from its first byte.
  std::vector<int> cut(kPng.begin(), kPng.begin() + 40);
  std::vector<int> text = {'y', 'a', 'r', 'd', ' ', '7', '\n'};
  for (const auto& bytes : {cut, text}) {
    std::string answer = call(app, "image|from_bytes", {{"bytes", bytes}});
    EXPECT_TRUE(answer.starts_with("error:invalid args `bytes` for command `from_bytes`: not an "
                                   "image: "))
        << answer;
    // Asks for more than the bare prefix. The reason comes from the decoder, so its words are not
    // fixed here, only that there are some.
    EXPECT_GT(answer.size(), std::string("error:invalid args `bytes` for command `from_bytes`: "
                                         "not an image: ").size())
        << "no reason given";
  }
  // A file that cannot be read is a different error from bytes that cannot be decoded: the answer
  // names the path instead of an argument. What follows the colon is left open.
  std::string missing = call(app, "image|from_path", {{"path", "/no/such/yard.png"}});
  EXPECT_TRUE(missing.starts_with("error:failed to read the image /no/such/yard.png: ")) << missing;
}

}  // namespace
}  // namespace tarvisk::framework
