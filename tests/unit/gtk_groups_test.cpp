// The groups that only GTK has: images, menus and their accelerators, as a page's call reaches
// them.
#include "gtk_groups/gtk_groups.h"
#include "gtk_groups/menu_resource.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "group_call.h"

namespace tarvisk::framework {
namespace {

// As the Linux entry point does, before any application of this program is built.
[[maybe_unused]] const bool kGroupsAdded = (add_gtk_groups(), true);

using nlohmann::json;

using group_call::call;
using group_call::detached_app;
using group_row = group_call::row;

class gtk_groups_test : public testing::TestWithParam<group_row> {};

// Each row gets an application of its own, so an id in the table can't match something another row
// made: 99 in `unknown_image` and 1 in the nsapp rows name nothing. The arguments are kept as JSON
// text and parsed here, and the answer is compared whole, with its "ok:" or "error:" prefix.
TEST_P(gtk_groups_test, answers) {
  app_handle app = detached_app();
  EXPECT_EQ(call(app, GetParam().command, json::parse(GetParam().args)), GetParam().expected);
}

// `empty_image` needs its own check of the width: its list has 0 bytes and 0 × 1 × 4 is also 0, so
// the length rule that refuses `short_rgba` would let it through. In `byte_out_of_range` the 1 is
// fine and 256 is one above the largest byte, and the answer quotes the offending value. The nsapp
// rows pass an id that was never made, yet expect the platform's refusal and not an unknown id.
INSTANTIATE_TEST_SUITE_P(
    rows, gtk_groups_test,
    testing::Values(
        // refused with the argument named
        group_row{"short_rgba", "image|new", R"({"rgba": [0, 0, 0], "width": 1, "height": 1})",
                  "error:invalid args `rgba` for command `new`: expected width × height × 4 = 4 "
                  "bytes, found 3"},
        group_row{"empty_image", "image|new", R"({"rgba": [], "width": 0, "height": 1})",
                  "error:invalid args `width` for command `new`: must be at least 1"},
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
        // what Linux cannot do
        group_row{"help_menu", "menu|set_as_help_menu_for_nsapp", R"({"rid": 1})",
                  "error:`set_as_help_menu_for_nsapp` is not supported on Linux: it places a "
                  "menu in the macOS application menu bar"},
        group_row{"windows_menu", "menu|set_as_windows_menu_for_nsapp", R"({"rid": 1})",
                  "error:`set_as_windows_menu_for_nsapp` is not supported on Linux: it places "
                  "a menu in the macOS application menu bar"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(gtk_groups, an_image_round_trip_keeps_its_pixels_until_closed) {
  app_handle app = detached_app();
  // Two RGBA pixels, an opaque red and a green with alpha 128. The second one can tell straight
  // from premultiplied alpha: premultiplied, its green would read 128 and not 255.
  json pixels = {255, 0, 0, 255, 0, 255, 0, 128};
  std::string made = call(app, "image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
  ASSERT_EQ(made.substr(0, 3), "ok:");
  // The id stays a JSON value, so it goes back into later arguments as it came and its dump gives
  // the digits that the error text quotes.
  json rid = json::parse(made.substr(3));
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}), R"(ok:{"height":1,"width":2})");
  EXPECT_EQ(call(app, "image|rgba", {{"rid", rid}}), "ok:" + pixels.dump());

  // Through PNG and the decoder: the same pixels, with straight alpha.
  g_autoptr(GdkPixbuf) png_source = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
  // Eight bytes are 2 pixels of 4 channels. With a single row, padding between rows plays no part,
  // so one copy fills the picture.
  std::memcpy(gdk_pixbuf_get_pixels(png_source), std::vector<std::uint8_t>(pixels).data(), 8);
  // Null from the start, because g_autofree frees the pointer on every way out, also when the
  // assertion below returns before a buffer was set.
  g_autofree gchar* png = nullptr;
  gsize png_size = 0;
  // The first null declines the error details, the second ends the list of save options.
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(png_source, &png, &png_size, "png", nullptr, nullptr));
  std::vector<int> png_bytes(png, png + png_size);
  // gchar may be signed, and then bytes from 0x80 up become negative ints. The first byte of a
  // PNG, 0x89, would be sent as -119 and refused as no byte; the mask makes it 137 again.
  for (int& b : png_bytes) b &= 0xff;
  std::string decoded = call(app, "image|from_bytes", {{"bytes", png_bytes}});
  ASSERT_EQ(decoded.substr(0, 3), "ok:");
  EXPECT_EQ(call(app, "image|rgba", {{"rid", json::parse(decoded.substr(3))}}),
            "ok:" + pixels.dump());

  // The decoder's own reason follows, in the user's language.
  EXPECT_TRUE(call(app, "image|from_bytes", {{"bytes", {1, 2, 3}}})
                  .starts_with("error:invalid args `bytes` for command `from_bytes`: not an image: "));

  // Closing goes through the `resources` group, not `image`, so both must look at the same set of
  // ids. The next call shows that the id is gone afterwards.
  EXPECT_EQ(call(app, "resources|close", {{"rid", rid}}), "ok:null");
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}),
            "error:invalid args `rid` for command `size`: no image with id " + rid.dump());
}

TEST(gtk_groups, a_resource_belongs_to_its_web_view) {
  app_handle app = detached_app();
  std::string made = call(app, "image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  json rid = json::parse(made.substr(3));
  // `call` speaks for "main" only, so this request is built by hand to come from another view. The
  // group and the command are passed to `run_builtin` directly, which is why `ipc.command` stays
  // empty.
  context::ipc_call ipc;
  ipc.body = json{{"rid", rid}};
  auto other = run_builtin(app, "image", "size", ipc, {"sub_1", "sub_1"});
  EXPECT_FALSE(other.ok);
  // The image is still there for "main" until this line. Forgetting the view has to drop what it
  // owns without a `resources|close` for each id.
  forget_webview(app, "main");
  EXPECT_EQ(call(app, "image|size", {{"rid", rid}}),
            "error:invalid args `rid` for command `size`: no image with id " + rid.dump());
}

TEST(gtk_groups, menus_keep_their_items_and_states) {
  app_handle app = detached_app();
  // One item of each of three kinds, in an order that the checks below rely on: list[0] is "open",
  // list[1] the check item, list[2] the predefined one. The last has no text of its own and must
  // get it from its kind.
  std::string made = call(app, "menu|new", {{"kind", "menu"}, {"options", {{"items", {
      {{"kind", "item"}, {"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}},
      {{"kind", "check"}, {"id", "live"}, {"text", "Live"}, {"checked", true}},
      {{"kind", "predefined"}, {"item", "about"}}}}}}});
  ASSERT_EQ(made.substr(0, 3), "ok:") << made;
  json menu = json::parse(made.substr(3));
  EXPECT_EQ(menu["kind"], "menu");
  std::string items = call(app, "menu|items", {{"rid", menu["rid"]}});
  json list = json::parse(items.substr(3));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["kind"], "predefined");
  EXPECT_EQ(call(app, "menu|text", {{"rid", list[2]["rid"]}}), "ok:\"About Tarvisk\"");
  EXPECT_EQ(call(app, "menu|is_checked", {{"rid", list[1]["rid"]}}), "ok:true");
  EXPECT_EQ(call(app, "menu|set_checked", {{"rid", list[1]["rid"]}, {"checked", false}}),
            "ok:null");
  EXPECT_EQ(call(app, "menu|is_checked", {{"rid", list[1]["rid"]}}), "ok:false");
  // `get` finds an item by the id the page chose, "open", and describes it exactly as `items` did,
  // including the `rid` it was given.
  EXPECT_EQ(call(app, "menu|get", {{"rid", menu["rid"]}, {"id", "open"}}), "ok:" + list[0].dump());
  EXPECT_EQ(call(app, "menu|is_checked", {{"rid", list[0]["rid"]}}),
            "error:invalid args `rid` for command `is_checked`: expected a check item");
  // Removal answers with the removed item's description and moves the others up. Two items are
  // left at positions 0 and 1, so position 2, valid a moment ago, is now refused.
  EXPECT_EQ(call(app, "menu|remove_at", {{"rid", menu["rid"]}, {"position", 0}}),
            "ok:" + list[0].dump());
  EXPECT_EQ(call(app, "menu|remove_at", {{"rid", menu["rid"]}, {"position", 2}}),
            "error:invalid args `position` for command `remove_at`: out of range for 2 items");
  // A submenu cannot end up inside itself.
  std::string sub = call(app, "menu|new", {{"kind", "submenu"}, {"options", {{"text", "More"}}}});
  json sub_rid = json::parse(sub.substr(3))["rid"];
  EXPECT_EQ(call(app, "menu|append", {{"rid", sub_rid}, {"items", {sub_rid}}}),
            "error:invalid args `items` for command `append`: a submenu cannot hold itself");
  // The same submenu is accepted by another menu, so the refusal above concerns only the cycle and
  // leaves the submenu usable.
  EXPECT_EQ(call(app, "menu|append", {{"rid", menu["rid"]}, {"items", {sub_rid}}}), "ok:null");
  EXPECT_EQ(call(app, "resources|close", {{"rid", menu["rid"]}}), "ok:null");
  // Menu items hold their application; they go with their view, as when its window closes.
  forget_webview(app, "main");
}

TEST(gtk_groups, the_default_menu_names_the_product_in_its_about_item) {
  app_handle app = detached_app();
  std::string made = call(app, "menu|create_default", json::object());
  ASSERT_EQ(made.substr(0, 3), "ok:") << made;
  json menu = json::parse(made.substr(3));
  // Two levels are walked: the first entry of the menu is itself a menu with a text, and its first
  // item is the about item. Each level is reached by the `rid` that the level above listed.
  json first = json::parse(call(app, "menu|items", {{"rid", menu["rid"]}}).substr(3))[0];
  EXPECT_EQ(call(app, "menu|text", {{"rid", first["rid"]}}), "ok:\"Tarvisk\"");
  json about = json::parse(call(app, "menu|items", {{"rid", first["rid"]}}).substr(3))[0];
  EXPECT_EQ(call(app, "menu|text", {{"rid", about["rid"]}}), "ok:\"About Tarvisk\"");
  forget_webview(app, "main");
}

struct accelerator_row {
  const char* name;
  const char* text;
  guint key;  // 0: not an accelerator
  GdkModifierType mods;
};

class accelerator_test : public testing::TestWithParam<accelerator_row> {};

// The outputs are compared only after a successful parse. For a refused text the row's key of 0
// just has to agree with the false result.
TEST_P(accelerator_test, parses) {
  guint key = 0;
  GdkModifierType mods{};
  bool parsed = parse_accelerator(GetParam().text, &key, &mods);
  EXPECT_EQ(parsed, GetParam().key != 0);
  if (parsed) {
    EXPECT_EQ(key, GetParam().key);
    EXPECT_EQ(mods, GetParam().mods);
  }
}

// A letter is expected as its lower case key, so "CmdOrCtrl+O" gives GDK_KEY_o with no Shift
// added. In "Ctrl++" the first plus separates and the second is the key, which a plain split at
// each plus would lose. Alt is GDK_MOD1_MASK, and a key without modifiers, such as F5, is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    rows, accelerator_test,
    testing::Values(
        accelerator_row{"cmd_or_ctrl", "CmdOrCtrl+O", GDK_KEY_o, GDK_CONTROL_MASK},
        accelerator_row{"several_modifiers", "Ctrl+Shift+Alt+S", GDK_KEY_s,
                        GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)},
        accelerator_row{"case_of_modifiers", "commandorcontrol+q", GDK_KEY_q, GDK_CONTROL_MASK},
        accelerator_row{"function_key", "F5", GDK_KEY_F5, GdkModifierType{}},
        accelerator_row{"plus_key", "Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
        accelerator_row{"super", "Super+Space", GDK_KEY_space, GDK_SUPER_MASK},
        // refused
        accelerator_row{"unknown_modifier", "Hyper+Q", 0, GdkModifierType{}},
        accelerator_row{"unknown_key", "Ctrl+NoSuchKey", 0, GdkModifierType{}},
        accelerator_row{"empty", "", 0, GdkModifierType{}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework
