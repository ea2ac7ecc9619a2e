/*
 * Follows a link that leaves the web view: its scheme decides whether the desktop gets it, the
 * button and modifiers decide whether a click wants a new window, and a prompt asks before the
 * address is opened. The first steps are plain functions checked by tables. The prompt tests join
 * the real prompts and their memory to a fake bar, where press() plays the user and the recorded
 * texts show what was asked.
 */
#include "framework/external_links.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_prompt_bar.h"
#include "framework/permission_prompts.h"

namespace tarvisk::framework {
namespace {

struct scheme_row {
  const char* name;
  const char* uri;
  const char* scheme;  // nullptr: not handed out
};

class handed_out_scheme_test : public testing::TestWithParam<scheme_row> {};

TEST_P(handed_out_scheme_test, decides_which_addresses_go_to_the_desktop) {
  std::optional<std::string> scheme = handed_out_scheme(GetParam().uri);
  // A null `scheme` must not reach std::string, which needs a real C string, so those rows expect
  // nullopt instead.
  if (GetParam().scheme)
    EXPECT_EQ(scheme, std::optional<std::string>(GetParam().scheme));
  else
    EXPECT_EQ(scheme, std::nullopt);
}

// The scheme comes back in lower case: "MailTo:" gives "mailto", and "HTTP:" is held back just
// like "http:". It may contain plus, dot and hyphen but not start with a digit. Refused schemes
// and addresses without one give the same nullopt, so a caller cannot tell them apart by the
// result.
INSTANTIATE_TEST_SUITE_P(
    rows, handed_out_scheme_test,
    testing::Values(
        // handed out
        scheme_row{"mail", "mailto:depot@example.com?subject=C70", "mailto"},
        scheme_row{"phone", "tel:+493012345", "tel"},
        scheme_row{"upper_case", "MailTo:depot@example.com", "mailto"},
        scheme_row{"with_plus_and_dot", "ms-teams.x+y:join", "ms-teams.x+y"},
        scheme_row{"ftp", "ftp://files.example.com/", "ftp"},
        // shown by the views themselves
        scheme_row{"https", "https://dashboard.test/", nullptr},
        scheme_row{"http", "HTTP://dashboard.test/", nullptr},
        scheme_row{"asset_store", "tarvisk://localhost/index.html", nullptr},
        scheme_row{"ipc", "ipc://localhost/x", nullptr},
        // never handed out
        scheme_row{"script", "javascript:alert(1)", nullptr},
        scheme_row{"inline_data", "data:text/html,<p>x</p>", nullptr},
        scheme_row{"local_file", "file:///etc/passwd", nullptr},
        scheme_row{"blob", "blob:https://dashboard.test/1", nullptr},
        scheme_row{"about", "about:blank", nullptr},
        // no scheme
        scheme_row{"relative", "/report.html", nullptr},
        scheme_row{"empty_scheme", ":x", nullptr},
        scheme_row{"digit_first", "1tel:x", nullptr},
        scheme_row{"space", "mail to:x", nullptr},
        scheme_row{"empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct click_row {
  const char* name;
  unsigned button;
  platform::modifiers held;
  bool new_window;
};

class click_test : public testing::TestWithParam<click_row> {};

TEST_P(click_test, asks_for_a_new_window_as_a_browser_does) {
  EXPECT_EQ(click_opens_window(GetParam().button, GetParam().held), GetParam().new_window);
}

// Button 2 is enough alone, while button 1 needs ctrl or shift; alt does not count. Buttons 0 and
// 8 without modifiers stay in place.
INSTANTIATE_TEST_SUITE_P(
    rows, click_test,
    testing::Values(
        // a new window
        click_row{"middle", 2, {}, true}, click_row{"ctrl", 1, {.ctrl = true}, true},
        click_row{"shift", 1, {.shift = true}, true},
        // in place
        click_row{"plain", 1, {}, false}, click_row{"alt", 1, {.alt = true}, false},
        click_row{"keyboard", 0, {}, false}, click_row{"back_button", 8, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// For mailto and tel the application's name is ignored, so "Thunderbird" does not appear in the
// result; for ms-teams the name is returned as given.
TEST(external_app_subject, names_mail_and_phone_and_otherwise_the_application) {
  EXPECT_EQ(external_app_subject("mailto", "Thunderbird", text_language::en),
            "the mail application");
  EXPECT_EQ(external_app_subject("tel", "Phone", text_language::zh), "电话应用");
  EXPECT_EQ(external_app_subject("ms-teams", "Teams", text_language::en), "Teams");
}

// The link's prompt is a permission prompt: remembered by origin and scheme.
TEST(external_link_prompt, is_asked_and_remembered_per_origin_and_scheme) {
  test::fake_prompt_bar bar;
  permission_memory memory;
  // Takes the bar's address and the memory, so both are declared first and outlive it.
  permission_prompts prompts(&bar, memory, text_language::en);
  std::vector<std::string> opened;
  // Every request reports to the same `opened` list, which therefore shows which links were opened
  // and in what order.
  auto link = [&](const std::string& uri, const std::string& scheme) {
    return std::make_unique<external_link_request>(
        uri, scheme, "https://dashboard.test/page", external_app_subject(scheme, "App",
                                                                         text_language::en),
        [&](const std::string& address) { opened.push_back(address); });
  };
  prompts.add(link("mailto:a@example.com", "mailto"));
  // A second link of the same origin and scheme waits for nothing: it is dropped.
  prompts.add(link("mailto:b@example.com", "mailto"));
  // One text after two adds proves that the second link was not queued. The prompt names only the
  // origin, without the "/page" of the asking address.
  ASSERT_EQ(bar.shown, std::vector<std::string>{
                           "https://dashboard.test wants to open the mail application"});
  EXPECT_EQ(bar.labels, std::make_pair(std::string("Allow"), std::string("Block")));
  bar.press(true);
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:a@example.com"});
  // Allowed for mailto: the next one opens unasked; another scheme is asked.
  prompts.add(link("mailto:c@example.com", "mailto"));
  // No press comes between the add and this check: the remembered answer opens the link within add
  // itself.
  EXPECT_EQ(opened.back(), "mailto:c@example.com");
  prompts.add(link("tel:+49", "tel"));
  EXPECT_EQ(bar.shown.back(), "https://dashboard.test wants to open the phone application");
  bar.press(false);
  prompts.add(link("tel:+50", "tel"));
  // Blocking is remembered too: the second tel link neither opens nor brings the bar back, so the
  // count stays at the two mailto links, a and c.
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_FALSE(bar.visible());
}

TEST(external_link_prompt, a_notice_shows_once_with_one_button_and_remembers_nothing) {
  test::fake_prompt_bar bar;
  permission_memory memory;
  permission_prompts prompts(&bar, memory, text_language::en);
  prompts.add_notice(no_external_app_text("tel", text_language::en));
  prompts.add_notice(no_external_app_text("tel", text_language::en));
  // The same notice added again while the first is up leaves a single entry.
  EXPECT_EQ(bar.shown,
            std::vector<std::string>{"No application on this computer opens tel: links"});
  // The one button takes the block place and the allow label stays empty, which is why the notice
  // is dismissed with press(false).
  EXPECT_EQ(bar.labels, std::make_pair(std::string(), std::string("OK")));
  bar.press(false);
  EXPECT_FALSE(bar.visible());
  // The same text shows again once dismissed; a remembered answer would have kept the bar hidden
  // here.
  prompts.add_notice(no_external_app_text("tel", text_language::en));
  EXPECT_TRUE(bar.visible());
}

}  // namespace
}  // namespace tarvisk::framework
