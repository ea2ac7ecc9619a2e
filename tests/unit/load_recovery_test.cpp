#include "framework/load_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvisk::framework {
namespace {

// A view that records what the error page asks of it.
class recording_view final : public engine_view {
 public:
  platform::native_view view_handle() override { return {}; }
  void load_uri(const std::string&) override {}
  double zoom_level() const override { return 1.0; }
  void set_zoom_level(double) override {}
  void run_script(const std::string&) override {}
  void run_editing_command(const std::string&) override {}
  void reload(bool bypass_cache) override { reloads.push_back(bypass_cache); }
  void go_back() override {}
  void go_forward() override {}
  void show_error_page(const std::string& html, const std::string& uri) override {
    pages.push_back({html, uri});
  }
  void find(const std::string&, find_direction) override {}
  void find_finish() override {}
  void selected_text(std::function<void(std::string)>) override {}
  void print() override {}

  struct page {
    std::string html;
    std::string uri;
  };
  std::vector<page> pages;
  std::vector<bool> reloads;
};

class load_recovery_test : public testing::Test {
 protected:
  recording_view view_;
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
  EXPECT_EQ(view_.pages.size(), 3u);
}

TEST_F(load_recovery_test, a_page_that_loads_ends_the_error_page) {
  recovery_.load_failed("https://dashboard.test/", load_failure::timed_out);
  recovery_.load_committed(true);
  recovery_.load_committed(false);
  // The same failure later is news again.
  recovery_.load_failed("https://dashboard.test/", load_failure::timed_out);
  EXPECT_EQ(view_.pages.size(), 2u);
}

TEST(load_recovery, without_a_view_does_nothing) {
  load_recovery recovery([] { return static_cast<engine_view*>(nullptr); });
  recovery.load_failed("https://dashboard.test/", load_failure::connection_refused);
  recovery.load_committed(false);
}

}  // namespace
}  // namespace tarvisk::framework
