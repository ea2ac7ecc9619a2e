/*
 * Checks how an event finds its listeners, first as a pure rule between two targets and then in
 * the store that applies it. The table rows pin the rule pair by pair. The store tests register
 * listeners under handler numbers and read back which handlers an emit would reach, so a listener
 * lost, added or out of order shows up as a different list of numbers.
 */
#include "framework/event_target.h"

#include <gtest/gtest.h>

namespace tarvisk::framework {
namespace {

using kind = event_target::kind;

event_target any() { return {kind::any, ""}; }
event_target any_label(const char* l) { return {kind::any_label, l}; }
event_target window(const char* l) { return {kind::window, l}; }
event_target webview(const char* l) { return {kind::webview, l}; }

// `to` is where the event is sent and `on` is what the listener was registered for. `name` becomes
// the test's suffix, so it must be unique and hold only letters, digits and underscores.
struct reach_row {
  const char* name;
  event_target to;
  event_target on;
  bool reaches;
};

class event_reaches_test : public testing::TestWithParam<reach_row> {};

TEST_P(event_reaches_test, decides) {
  EXPECT_EQ(event_reaches(GetParam().to, GetParam().on), GetParam().reaches);
}

// A window or webview target compares kind and label, so window "main" misses webview "main". An
// any_label target drops the kind but still compares the label: "main" reaches both of those, yet
// not "sub_1".
INSTANTIATE_TEST_SUITE_P(
    rows, event_reaches_test,
    testing::Values(
        // reached
        reach_row{"any_to_window_listener", any(), window("main"), true},
        reach_row{"window_to_any_listener", window("main"), any(), true},
        reach_row{"window_to_same_window", window("main"), window("main"), true},
        reach_row{"webview_to_same_webview", webview("main"), webview("main"), true},
        reach_row{"any_label_to_window", any_label("main"), window("main"), true},
        reach_row{"any_label_to_webview", any_label("main"), webview("main"), true},
        reach_row{"window_to_any_label_listener", window("main"), any_label("main"), true},
        // not reached
        reach_row{"window_to_other_window", window("main"), window("sub_1"), false},
        reach_row{"window_to_webview_of_same_label", window("main"), webview("main"), false},
        reach_row{"webview_to_window_of_same_label", webview("main"), window("main"), false},
        reach_row{"any_label_to_other_label", any_label("main"), any_label("sub_1"), false},
        reach_row{"labels_are_case_sensitive", window("main"), window("Main"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(event_name, accepts_the_allowed_characters_only) {
  EXPECT_TRUE(is_valid_event_name("car-status/updated:v2_x"));
  EXPECT_FALSE(is_valid_event_name(""));
  EXPECT_FALSE(is_valid_event_name("car status"));
  EXPECT_FALSE(is_valid_event_name("car.status"));
  EXPECT_FALSE(is_valid_event_name("状态"));
}

// Keeps the order of the listeners, so comparing the result checks order as well as membership.
std::vector<std::uint32_t> handlers(const std::vector<event_listener>& listeners) {
  std::vector<std::uint32_t> out;
  for (const auto& l : listeners) out.push_back(l.handler);
  return out;
}

TEST(event_listeners, emit_reaches_the_listeners_of_that_event_in_order) {
  event_listeners listeners;
  listeners.listen("yard", any(), "main", 1);
  listeners.listen("yard", window("main"), "main", 2);
  listeners.listen("other", any(), "main", 3);
  listeners.listen("yard", window("sub_1"), "sub_1", 4);
  EXPECT_EQ(handlers(listeners.reached("yard", any())), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(handlers(listeners.reached("yard", window("main"))),
            (std::vector<std::uint32_t>{1, 2}));
  // Handler 4 listens on the window "sub_1", not the webview of that label, so only the any
  // listener is left.
  EXPECT_EQ(handlers(listeners.reached("yard", webview("sub_1"))), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(listeners.reached("none", any()).empty());
}

TEST(event_listeners, unlisten_needs_the_event_and_id) {
  event_listeners listeners;
  std::uint32_t id = listeners.listen("yard", any(), "main", 1);
  // A failed unlisten must leave the listener in place: the next call with the right event still
  // finds it.
  EXPECT_FALSE(listeners.unlisten("other", id));
  EXPECT_TRUE(listeners.unlisten("yard", id));
  EXPECT_FALSE(listeners.unlisten("yard", id));
  EXPECT_TRUE(listeners.reached("yard", any()).empty());
}

// Both listeners have the same target, so only the label given as the third argument of listen can
// decide which one goes.
TEST(event_listeners, a_page_that_goes_loses_its_listeners_only) {
  event_listeners listeners;
  listeners.listen("yard", any(), "main", 1);
  listeners.listen("yard", any(), "sub_1", 2);
  listeners.forget_webview("main");
  EXPECT_EQ(handlers(listeners.reached("yard", any())), std::vector<std::uint32_t>{2});
}

// Registering the same listener twice is not merged: each call gets its own id.
TEST(event_listeners, ids_are_unique) {
  event_listeners listeners;
  EXPECT_NE(listeners.listen("a", any(), "main", 1), listeners.listen("a", any(), "main", 1));
}

}  // namespace
}  // namespace tarvisk::framework
