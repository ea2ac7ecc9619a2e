/*
 * Tests the queue that puts a page's permission requests to the user in a prompt bar, one at a
 * time. A request goes in through ask, which returns a record of the answers it got; the click on
 * the bar, Esc, a page change or the closing window then settles it. Answers given by the user are
 * stored in a permission_memory by origin and kind, and windows that share the memory reuse them.
 * Requests that cannot be put to the user are blocked.
 */
#include "framework/permission_prompts.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_prompt_bar.h"
#include "own_addresses.h"

namespace tarvisk::framework {
namespace {

using fake_bar = test::fake_prompt_bar;

// A request that records its answers; the shared record outlives it.
struct answers {
  // A list rather than a single flag, so a missing answer and a double answer both show up in the
  // comparison.
  std::vector<bool> given;
};

class fake_request final : public permission_request {
 public:
  fake_request(permission_kind kind, std::string requester, std::shared_ptr<answers> record)
      : kind_(kind), requester_(std::move(requester)), record_(std::move(record)) {}
  ~fake_request() override {
    // Lets the tests see that a request was dropped: its record gets false instead of staying
    // empty.
    if (!answered_) record_->given.push_back(false);  // as the engine does when dropped
  }
  permission_kind kind() const override { return kind_; }
  const std::string& requester() const override { return requester_; }
  void answer(bool allow) override {
    // The first answer stands. Later ones are ignored and not recorded, and the destructor then
    // adds nothing either.
    if (answered_) return;
    answered_ = true;
    record_->given.push_back(allow);
  }

 private:
  permission_kind kind_;
  std::string requester_;
  std::shared_ptr<answers> record_;
  bool answered_ = false;
};

constexpr char kOther[] = "https://other.test:8443/page";

class permission_prompts_test : public testing::Test {
 protected:
  std::shared_ptr<answers> ask(permission_prompts& prompts, permission_kind kind,
                               const std::string& requester) {
    // Shared with the request, because the queue takes ownership of the request and may destroy it
    // before the test reads the answers.
    auto record = std::make_shared<answers>();
    prompts.add(std::make_unique<fake_request>(kind, requester, record));
    return record;
  }

  // The bar and the memory are passed to the prompts from outside. As fixture members they outlive
  // the prompts that tests create as locals.
  fake_bar bar;
  permission_memory memory;
};

TEST_F(permission_prompts_test, asks_naming_the_origin_and_answers_with_the_click) {
  permission_prompts prompts(&bar, memory, text_language::en);
  auto first = ask(prompts, permission_kind::notifications, test::kDashboardPage);
  // Empty means still waiting, which is different from a recorded false.
  EXPECT_TRUE(first->given.empty());
  ASSERT_TRUE(bar.visible());
  // The question names the origin alone; the path and query of the page's address are left out.
  EXPECT_EQ(bar.shown, std::vector<std::string>{
                           "https://dashboard.test wants to show notifications"});
  EXPECT_EQ(bar.labels, (std::pair<std::string, std::string>{"Allow", "Block"}));
  bar.press(true);
  EXPECT_EQ(first->given, std::vector<bool>{true});
  EXPECT_FALSE(bar.visible());
}

TEST_F(permission_prompts_test, remembers_the_answer_for_origin_and_kind_in_every_window) {
  {
    permission_prompts prompts(&bar, memory, text_language::en);
    ask(prompts, permission_kind::geolocation, test::kDashboardPage);
    // A block is remembered just as an allow would be. The first window is gone after this block,
    // so the answer can reach the second one only through the shared memory.
    bar.press(false);
  }
  // Declared before the prompts that use it, so it is destroyed after them.
  fake_bar other_bar;
  permission_prompts other_window(&other_bar, memory, text_language::en);
  // Same origin (another path), same kind: answered at once, unasked.
  auto again = ask(other_window, permission_kind::geolocation, "https://dashboard.test/other");
  EXPECT_EQ(again->given, std::vector<bool>{false});
  EXPECT_TRUE(other_bar.shown.empty());
  // Another kind or another origin is asked.
  auto camera = ask(other_window, permission_kind::camera, test::kDashboardPage);
  EXPECT_TRUE(camera->given.empty());
  EXPECT_EQ(other_bar.shown.back(), "https://dashboard.test wants to use your camera");
  // Settles the camera question first; otherwise the next request would wait behind it and not be
  // shown.
  other_bar.press(true);
  // http instead of https makes this a different origin, so the remembered block for geolocation
  // does not apply.
  auto elsewhere = ask(other_window, permission_kind::geolocation, "http://dashboard.test/");
  EXPECT_TRUE(elsewhere->given.empty());
  EXPECT_EQ(other_bar.shown.back(), "http://dashboard.test wants to know your location");
}

TEST_F(permission_prompts_test, asks_one_at_a_time_in_order) {
  permission_prompts prompts(&bar, memory, text_language::en);
  auto first = ask(prompts, permission_kind::notifications, test::kDashboardPage);
  auto second = ask(prompts, permission_kind::microphone, kOther);
  auto third = ask(prompts, permission_kind::notifications, test::kDashboardPage);
  // Three requests wait but one question has been shown: the second and third stay queued behind
  // the first.
  EXPECT_EQ(bar.shown.size(), 1u);
  EXPECT_TRUE(second->given.empty());
  bar.press(true);
  // The request like the first one has its answer with it; the other is asked next.
  EXPECT_EQ(first->given, std::vector<bool>{true});
  // The click on the first question also settles the third, which has the same origin and kind,
  // although the second was queued before it. The user is not asked the same thing twice.
  EXPECT_EQ(third->given, std::vector<bool>{true});
  EXPECT_TRUE(second->given.empty());
  ASSERT_TRUE(bar.visible());
  EXPECT_EQ(bar.shown.back(), "https://other.test:8443 wants to use your microphone");
  // Answers the current question directly, without a click on the bar. With nothing left in the
  // queue, the bar is hidden and asking becomes false.
  prompts.answer(false);  // Esc
  EXPECT_EQ(second->given, std::vector<bool>{false});
  EXPECT_FALSE(bar.visible());
  EXPECT_FALSE(prompts.asking());
}

TEST_F(permission_prompts_test, a_page_that_went_gets_blocks_and_nothing_is_remembered) {
  permission_prompts prompts(&bar, memory, text_language::en);
  auto first = ask(prompts, permission_kind::clipboard_read, test::kDashboardPage);
  auto second = ask(prompts, permission_kind::pointer_lock, test::kDashboardPage);
  // Blocks both the question on show and the one queued behind it. Since no user decided, nothing
  // may go into the memory, which the repeated request below proves.
  prompts.withdraw_all();
  EXPECT_EQ(first->given, std::vector<bool>{false});
  EXPECT_EQ(second->given, std::vector<bool>{false});
  EXPECT_FALSE(bar.visible());
  // Nobody answered: the next page of the origin is asked again.
  auto again = ask(prompts, permission_kind::clipboard_read, test::kDashboardPage);
  EXPECT_TRUE(again->given.empty());
  EXPECT_TRUE(bar.visible());
}

TEST_F(permission_prompts_test, a_closing_window_blocks_what_waits) {
  // Declared outside the block so that the record can be read after the prompts are destroyed.
  std::shared_ptr<answers> waiting;
  {
    permission_prompts prompts(&bar, memory, text_language::en);
    waiting = ask(prompts, permission_kind::camera_and_microphone, test::kDashboardPage);
  }
  EXPECT_EQ(waiting->given, std::vector<bool>{false});
  // The destroyed prompts must detach from the bar, which lives on and would otherwise keep a
  // dangling pointer.
  EXPECT_EQ(bar.client_, nullptr);
}

TEST_F(permission_prompts_test, nothing_without_an_origin_or_a_bar_is_granted) {
  permission_prompts prompts(&bar, memory, text_language::en);
  // These addresses have no origin to name or to remember an answer for, so each request is
  // blocked at once and the bar stays unused.
  for (const char* address : {"about:blank", "data:text/html,x", ""})
    EXPECT_EQ(ask(prompts, permission_kind::notifications, address)->given,
              std::vector<bool>{false}) << address;
  EXPECT_TRUE(bar.shown.empty());
  // A null bar is allowed: with no way to ask, the request is blocked immediately instead of
  // waiting.
  permission_prompts no_bar(nullptr, memory, text_language::en);
  EXPECT_EQ(ask(no_bar, permission_kind::geolocation, test::kDashboardPage)->given,
            std::vector<bool>{false});
}

TEST_F(permission_prompts_test, speaks_chinese_when_the_user_does) {
  // The language is set at construction and covers both the question and the button labels; the
  // origin is written the same in either.
  permission_prompts prompts(&bar, memory, text_language::zh);
  ask(prompts, permission_kind::notifications, test::kDashboardPage);
  EXPECT_EQ(bar.shown.back(), "https://dashboard.test 想要显示通知");
  EXPECT_EQ(bar.labels, (std::pair<std::string, std::string>{"允许", "阻止"}));
}

}  // namespace
}  // namespace tarvisk::framework
