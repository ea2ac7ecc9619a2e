/*
 * Tests the handler that decides whether a page's request for a new window is refused or gets a
 * window of its own. Each test builds a detached app and a handler with a fixed clock, then passes
 * URLs through decide, which runs the handler on a separate thread and waits for it. The clock
 * matters because the window label is made from its milliseconds, so a frozen clock forces two
 * windows to want the same label. Where the error text matters, decide_capturing collects stderr
 * around the same call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib.h"

namespace tarvisk {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

constexpr char kOrigin[] = "https://dashboard.test";

framework::app_handle detached_app() {
  auto context = context::build_context();
  EXPECT_TRUE(context.ok());
  return framework::app_handle::detached(std::move(context).value());
}

// Decides one request the way the framework does: on a worker thread of its own.
framework::new_window_response decide(const framework::app_handle& app,
                                      const framework::new_window_handler& handler,
                                      const std::string& url) {
  // Optional so that the thread can fill it in later. The join comes before the read, so the value
  // is written and visible by the time it is dereferenced.
  std::optional<framework::new_window_response> response;
  std::thread([&] {
    response = handler(framework::new_window_request::unattached(app, url));
  }).join();
  return *response;
}

struct decided {
  framework::new_window_response response;
  std::string error_output;
};

decided decide_capturing(const framework::app_handle& app,
                         const framework::new_window_handler& handler, const std::string& url) {
  // Stderr belongs to the whole process, so output from the worker thread is caught too; decide
  // has joined that thread before the text is fetched.
  testing::internal::CaptureStderr();
  auto response = decide(app, handler, url);
  return {response, testing::internal::GetCapturedStderr()};
}

system_clock::time_point at_ms(long long ms) {
  return system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(new_window_handler, refuses_other_origins_silently) {
  auto app = detached_app();
  auto handler = make_new_window_handler(app, kOrigin, [] { return at_ms(1); });
  // Each URL misses the dashboard's origin in one way: another host, http for https, no host at
  // all, empty, or port 8443 instead of 443.
  for (const char* url : {"https://other.test/form", "http://dashboard.test/form", "about:blank",
                          "", "https://dashboard.test:8443/form"}) {
    auto [response, error_output] = decide_capturing(app, handler, url);
    EXPECT_EQ(response.type(), framework::new_window_response::kind::refuse) << url;
    EXPECT_EQ(error_output, "") << url;
  }
  EXPECT_EQ(app.windows().size(), 0u);
}

TEST(new_window_handler, creates_a_form_window_labelled_with_the_wall_clock) {
  auto app = detached_app();
  // The extra 999 microseconds must be cut off, not rounded up: 1765800000123.999 ms still gives
  // sub_1765800000123.
  auto handler =
      make_new_window_handler(app, kOrigin, [] { return at_ms(1'765'800'000'123) + 999us; });
  auto response = decide(app, handler, "https://dashboard.test/report.html?car=4711");
  ASSERT_EQ(response.type(), framework::new_window_response::kind::create);
  EXPECT_EQ(response.window()->label(), "sub_1765800000123");
  EXPECT_TRUE(app.windows().contains("sub_1765800000123"));
}

TEST(new_window_handler, second_request_in_the_same_millisecond_fails_and_refuses) {
  auto app = detached_app();
  auto handler = make_new_window_handler(app, kOrigin, [] { return at_ms(1'765'800'000'123); });
  EXPECT_EQ(decide(app, handler, "https://dashboard.test/a").type(),
            framework::new_window_response::kind::create);
  // The origin is accepted here, so this refusal comes from the label clash and is reported,
  // unlike the silent refusal of a foreign origin.
  auto [response, error_output] = decide_capturing(app, handler, "https://dashboard.test/b");
  EXPECT_EQ(response.type(), framework::new_window_response::kind::refuse);
  EXPECT_EQ(error_output,
            "[tarvisk-shell] 打开新窗口失败: a window with label `sub_1765800000123` already "
            "exists\n");
}

TEST(new_window_handler, clock_before_the_epoch_gives_label_zero_once) {
  auto app = detached_app();
  // Five seconds before the epoch counts as 0, not -5000. Such times therefore share the label
  // sub_0, and a second window fails while the first exists.
  auto handler = make_new_window_handler(app, kOrigin, [] { return at_ms(-5000); });
  auto first = decide(app, handler, "https://dashboard.test/a");
  ASSERT_EQ(first.type(), framework::new_window_response::kind::create);
  EXPECT_EQ(first.window()->label(), "sub_0");
  auto [second, error_output] = decide_capturing(app, handler, "https://dashboard.test/b");
  EXPECT_EQ(second.type(), framework::new_window_response::kind::refuse);
  EXPECT_EQ(error_output,
            "[tarvisk-shell] 打开新窗口失败: a window with label `sub_0` already exists\n");
}

}  // namespace
}  // namespace tarvisk
