/*
 * Feeds failed loads, commits and renderer failures into load_recovery and reads from a fake
 * view's records what it was asked to do: show an error page, reload or load an address. The first
 * tests cover failed loads, where a repeat of the failure already shown must stay quiet. The table
 * after them covers renderer failures against a clock that the test sets by hand.
 */
#include "framework/load_recovery.h"

#include "fake_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

namespace tarvisk::framework {
namespace {

class load_recovery_test : public testing::Test {
 protected:
  // Declared before recovery_, whose callback hands out its address, so it is built first and
  // destroyed last.
  fake::view view_{nullptr, nullptr, nullptr};
  load_recovery recovery_{[this] { return &view_; }};
};

TEST_F(load_recovery_test, shows_the_page_for_the_failed_address) {
  recovery_.load_failed("https://dashboard.test/cars", load_failure::connection_refused);
  ASSERT_EQ(view_.pages.size(), 1u);
  EXPECT_EQ(view_.pages[0].uri, "https://dashboard.test/cars");
  EXPECT_NE(view_.pages[0].html.find("https://dashboard.test/cars"), std::string::npos);
}

TEST_F(load_recovery_test, a_retry_that_fails_alike_changes_nothing) {
  recovery_.load_failed("https://dashboard.test/", load_failure::connection_refused);
  // The true says that the commit was the error page's own, so the failure stays remembered. After
  // a commit with false, the next failure would show a page again.
  recovery_.load_committed(true);
  recovery_.load_failed("https://dashboard.test/", load_failure::connection_refused);
  recovery_.load_failed("https://dashboard.test/", load_failure::connection_refused);
  EXPECT_EQ(view_.pages.size(), 1u);
}

TEST_F(load_recovery_test, a_different_failure_says_so) {
  recovery_.load_failed("https://dashboard.test/", load_failure::connection_refused);
  recovery_.load_committed(true);
  recovery_.load_failed("https://dashboard.test/", load_failure::tls);
  recovery_.load_failed("https://dashboard.test/other", load_failure::tls);
  // One page for the refusal, one for the new kind of failure at the same address, and one for the
  // same kind at another address.
  EXPECT_EQ(view_.pages.size(), 3u);
}

TEST_F(load_recovery_test, an_engine_with_its_own_error_pages_gets_none_of_ours) {
  view_.own.error_pages = true;
  recovery_.load_failed("https://dashboard.test/", load_failure::connection_refused);
  recovery_.load_failed("https://dashboard.test/", load_failure::tls);
  EXPECT_TRUE(view_.pages.empty());
}

TEST_F(load_recovery_test, a_page_that_loads_ends_the_error_page) {
  recovery_.load_failed("https://dashboard.test/", load_failure::timed_out);
  recovery_.load_committed(true);
  recovery_.load_committed(false);
  // The same failure later is news again.
  recovery_.load_failed("https://dashboard.test/", load_failure::timed_out);
  EXPECT_EQ(view_.pages.size(), 2u);
}

// Renderer failures, at the seconds given, and what the view is asked to do after each: "reload",
// "load" (the address the view was opened with, before any page committed), or "page" (the error
// page, when failures come too fast).
struct crash_row {
  const char* name;
  bool committed;
  // Seconds from the start, not gaps between failures.
  std::vector<int> at_seconds;
  std::vector<const char*> expected;
};

class renderer_failure_test : public testing::TestWithParam<crash_row> {};

TEST_P(renderer_failure_test, reloads_until_it_fails_too_often) {
  const crash_row& row = GetParam();
  fake::view view(nullptr, nullptr, nullptr);
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now = start;
  // The address given here differs from the one passed to renderer_failed, so the check on
  // view.loaded can tell which was used. The clock reads now by reference, so no test has to wait.
  load_recovery recovery([&] { return &view; }, "https://dashboard.test/form",
                         [&] { return now; });
  if (row.committed) recovery.load_committed(false);
  std::vector<std::string> done;
  for (int second : row.at_seconds) {
    now = start + std::chrono::seconds(second);
    // Counts taken before each failure: whatever has grown afterwards was caused by this one.
    const auto before = std::tuple(view.reloads.size(), view.loaded.size(), view.pages.size());
    recovery.renderer_failed("https://dashboard.test/");
    if (view.reloads.size() > std::get<0>(before)) done.push_back("reload");
    if (view.loaded.size() > std::get<1>(before)) done.push_back("load");
    if (view.pages.size() > std::get<2>(before)) done.push_back("page");
  }
  EXPECT_EQ(done, std::vector<std::string>(row.expected.begin(), row.expected.end()));
  for (const std::string& uri : view.loaded) EXPECT_EQ(uri, "https://dashboard.test/form");
  for (bool bypass : view.reloads) EXPECT_FALSE(bypass);
}

// Three failures within a minute reload and the fourth shows the page. Showing it clears the
// count, so in 0, 1, 2, 3, 4 the fifth failure reloads again. At 61 seconds apart, no two fall
// within the same minute.
INSTANTIATE_TEST_SUITE_P(
    rows, renderer_failure_test,
    testing::Values(
        crash_row{"one_failure_reloads", true, {0}, {"reload"}},
        crash_row{"three_in_a_minute_reload", true, {0, 10, 20}, {"reload", "reload", "reload"}},
        crash_row{"the_fourth_in_a_minute_shows_the_page", true, {0, 10, 20, 30},
                  {"reload", "reload", "reload", "page"}},
        crash_row{"counting_starts_again_after_the_page", true, {0, 1, 2, 3, 4},
                  {"reload", "reload", "reload", "page", "reload"}},
        crash_row{"failures_a_minute_apart_always_reload", true, {0, 61, 122, 183, 244},
                  {"reload", "reload", "reload", "reload", "reload"}},
        crash_row{"before_any_page_the_opened_address_loads", false, {0, 5}, {"load", "load"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The callback returns null, and the test passes if both calls return without touching a view.
TEST(load_recovery, without_a_view_does_nothing) {
  load_recovery recovery([] { return static_cast<engine_view*>(nullptr); });
  recovery.load_failed("https://dashboard.test/", load_failure::connection_refused);
  recovery.load_committed(false);
}

}  // namespace
}  // namespace tarvisk::framework
