/*
 * Checks that a new_window_responder gives the engine at most one answer for each request,
 * whichever way the request ends. The fixture builds responders over a recording_backend, which
 * writes each call it gets into a shared engine_log and reads from it how the engine should
 * behave. Tests make a view, open or refuse, often drop the responder, and then compare the logged
 * calls in order. The opener's lifetime is a shared_ptr that the responder sees through a
 * weak_ptr, so a test can let the opening page disappear by resetting it.
 */
#include "framework/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvisk::framework {
namespace {

// A view that only stands for itself.
class blank_view final : public engine_view {
 public:
  platform::native_view view_handle() override { return {}; }
  void load_uri(const std::string&) override {}
  double zoom_level() const override { return 1.0; }
  void set_zoom_level(double) override {}
  void run_script(const std::string&) override {}
  void run_editing_command(editing_command) override {}
  engine_features features() const override { return {}; }
  engine_find* finder() override { return nullptr; }
  engine_error_pages* error_pages() override { return nullptr; }
  void reload(bool) override {}
  void go_back() override {}
  void go_forward() override {}
  // Answers at once with empty text, so a caller waiting for the selection is not left hanging.
  void selected_text(std::function<void(std::string)> done) override { done(""); }
  void print() override {}
  void download(const std::string&) override {}
  bool try_close() override { return false; }
};

// A host that the views made here never call.
class silent_client final : public engine_view_client {
 public:
  // The responder is destroyed on return without an answer, which counts as a refusal.
  void on_new_window_request(std::unique_ptr<new_window_responder>) override {}
  void on_ready_to_show(const requested_geometry&) override {}
  void on_close_request() override {}
  void on_leave_question(bool) override {}
  void on_fullscreen(bool) override {}
  void on_drag(const drag_event&) override {}
  void on_page_committed() override {}
  std::optional<channel_reply> on_channel_message(const std::string&,
                                                  const std::string&) override {
    return std::nullopt;
  }
  bool allows_navigation(const std::string&) override { return false; }
  navigation_decision decide_navigation(const navigation_action&) override {
    return navigation_decision::refuse;
  }
  std::optional<scheme_response> on_scheme_request(const scheme_request&) override {
    return std::nullopt;
  }
  void on_load_failed(const std::string&, load_failure) override {}
  void on_renderer_failed(const std::string&) override {}
  void on_load_committed(bool) override {}
  void on_find_result(unsigned) override {}
  void on_permission_request(std::unique_ptr<permission_request>) override {}
  void on_download(std::unique_ptr<engine_download>) override {}
  void on_certificate_request(std::unique_ptr<certificate_request>) override {}
};

// The failure's words; "" for success.
std::string failure_of(const status& s) { return s ? std::string() : s.message(); }

// What the engine was told, and what it would do: make views now or keep them for later.
struct engine_log {
  // Holds create_view, open and refuse in the order they reached the engine; calls that the
  // responder stops itself do not appear.
  std::vector<std::string> calls;
  bool ended_by_engine = false;
  bool refuses_open = false;
  // Callbacks held back by a late backend, for a test to run when it chooses.
  std::vector<view_ready> later;
};

class recording_backend final : public new_window_backend {
 public:
  // The log is kept by reference and must outlive the responder that owns this backend. The
  // fixture's log does, since tests hold their responders as locals.
  explicit recording_backend(engine_log& log, bool late = false) : log_(log), late_(late) {}
  bool ended() const override { return log_.ended_by_engine; }
  // Without late, ready runs before this returns, so the caller has its view on the next line.
  // With late, the callback is moved into the log and outlives the backend.
  void create_view(const view_setup&, engine_view_client&, view_ready ready) override {
    log_.calls.push_back("create_view");
    if (late_)
      log_.later.push_back(std::move(ready));
    else
      ready(std::unique_ptr<engine_view>(std::make_unique<blank_view>()));
  }
  status open(engine_view&) override {
    log_.calls.push_back("open");
    // The call is logged before it is turned down, so a failed open still shows up in calls.
    if (log_.refuses_open) return error{"the engine turned the view down"};
    return ok_status();
  }
  void refuse() override { log_.calls.push_back("refuse"); }

 private:
  engine_log& log_;
  bool late_;
};

class new_window_responder_test : public testing::Test {
 protected:
  // The responder gets just a weak_ptr to the opener and so does not keep it alive; opener_ stays
  // the sole owner.
  std::unique_ptr<new_window_responder> make(bool late = false) {
    return std::make_unique<new_window_responder>(
        "https://dashboard.test/form", std::weak_ptr<const void>(opener_),
        std::make_unique<recording_backend>(log_, late));
  }
  // The view the responder makes, kept by the test as a host keeps it.
  std::unique_ptr<engine_view> made_by(new_window_responder& responder) {
    // Stays null if making the view fails. The callback refers to this local, so this helper suits
    // responders made with late false; a delayed callback would run after the local is gone.
    std::unique_ptr<engine_view> view;
    responder.create_view({}, client_, [&](auto made) {
      if (made) view = std::move(made).value();
    });
    return view;
  }

  // Its lifetime is what counts, not the value: resetting it expires the responder's weak_ptr.
  std::shared_ptr<bool> opener_ = std::make_shared<bool>(true);
  engine_log log_;
  silent_client client_;
};

// These texts are compared word for word. This one also covers requests that ended without an
// answer, because the opener went or the engine ended them.
constexpr const char* kAnswered = "the request for a new window was already answered";
constexpr const char* kNotMade = "the new web view was not made for the page that opened it";
constexpr const char* kNoLongerWaits = "the page that asked for the window no longer waits for it";

// The first open uses up the request. The later open and refuse fail without reaching the engine,
// and destruction adds no refuse, so the log holds just two calls.
TEST_F(new_window_responder_test, answers_once_with_a_view_it_made) {
  auto responder = make();
  auto view = made_by(*responder);
  ASSERT_TRUE(view);
  EXPECT_TRUE(responder->open(*view));
  EXPECT_EQ(failure_of(responder->open(*view)), kAnswered);
  EXPECT_EQ(failure_of(responder->refuse()), kAnswered);
  responder.reset();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"create_view", "open"}));
}

TEST_F(new_window_responder_test, a_view_made_for_another_request_is_not_an_answer) {
  auto responder = make();
  auto other = make();
  auto view = made_by(*other);
  // A view counts only for the responder that made it, even though both share one log and one
  // opener. The failed open does not use up the request.
  EXPECT_EQ(failure_of(responder->open(*view)), kNotMade);
  // The request still waits, and can be refused.
  EXPECT_TRUE(responder->refuse());
}

// Destruction stands in for an answer: the engine is told to refuse, so that its request does not
// stay pending.
TEST_F(new_window_responder_test, dropped_unanswered_it_refuses_once) {
  auto responder = make();
  responder.reset();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"refuse"}));
}

TEST_F(new_window_responder_test, after_the_opener_went_nothing_answers_but_the_engine_is_released) {
  auto responder = make();
  auto view = made_by(*responder);
  opener_.reset();
  EXPECT_EQ(failure_of(responder->open(*view)), kAnswered);
  std::string failure;
  // The failure arrives through the callback before create_view returns. The backend is not asked,
  // which is why the log below has a single create_view.
  responder->create_view({}, client_,
                         [&](auto made) { failure = made ? "" : made.message(); });
  EXPECT_EQ(failure, kNoLongerWaits);
  // The engine still holds its side of the request although the opener is gone, so dropping the
  // responder has to send the refuse.
  responder.reset();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"create_view", "refuse"}));
}

TEST_F(new_window_responder_test, a_request_the_engine_ended_takes_no_answer) {
  auto responder = make();
  auto view = made_by(*responder);
  // Here the engine itself has finished the request. Unlike after a lost opener, even destruction
  // must stay silent, and the log ends at create_view.
  log_.ended_by_engine = true;
  EXPECT_EQ(failure_of(responder->open(*view)), kAnswered);
  EXPECT_EQ(failure_of(responder->refuse()), kAnswered);
  responder.reset();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"create_view"}));
}

TEST_F(new_window_responder_test, an_open_the_engine_turns_down_ends_the_request) {
  log_.refuses_open = true;
  auto responder = make();
  auto view = made_by(*responder);
  // The engine's own message is passed on unchanged. The attempt still uses up the request, so
  // neither the explicit refuse nor the destructor sends another call.
  EXPECT_EQ(failure_of(responder->open(*view)), "the engine turned the view down");
  EXPECT_EQ(failure_of(responder->refuse()), kAnswered);
  responder.reset();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"create_view", "open"}));
}

TEST_F(new_window_responder_test, a_view_that_comes_after_the_responder_went_still_reaches_its_host) {
  auto responder = make(/*late=*/true);
  bool reached = false;
  responder->create_view({}, client_,
                         [&](auto made) { reached = made.ok(); });
  // Destroyed while the view is still on its way, so the callback kept in the log must work
  // without the responder.
  responder.reset();
  ASSERT_EQ(log_.later.size(), 1u);
  // Plays the engine finishing late. The view must go to the callback that was given to
  // create_view, or the host would wait for it in vain.
  log_.later[0](std::unique_ptr<engine_view>(std::make_unique<blank_view>()));
  EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace tarvisk::framework
