// The fake engine behind every framework test: views that record what they are asked to do,
// and an environment that makes them now or later, through the same completions and one-shot
// responders as a real engine. It checks what a real engine enforces: a request is answered
// once, with a view that was made for it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/engine.h"
#include "framework/web_view_environment.h"
#include "platform/platform.h"

namespace tarvisk::framework::fake {

class engine;

// When a creation completes: before create_view returns (as WebKitGTK does), or from the loop
// afterwards (as WebView2 does).
enum class completion { immediate, late };

inline const char* completion_name(completion c) {
  return c == completion::immediate ? "immediate" : "late";
}

class view final : public engine_view, public engine_find, public engine_error_pages {
 public:
  view(engine* owner, engine_view_client* client, view* opener);
  ~view() override;

  // Nothing to show: the window hosts no view of the toolkit's.
  platform::native_view view_handle() override { return {}; }
  void load_uri(const std::string& uri) override { loaded.push_back(uri); }
  double zoom_level() const override { return zoom; }
  void set_zoom_level(double level) override { zoom = level; }
  void run_script(const std::string&) override {}
  void run_editing_command(editing_command) override {}
  // Leaves everything to the host unless a test says otherwise.
  engine_features features() const override { return own; }
  engine_find* finder() override { return own.find_bar ? nullptr : this; }
  engine_error_pages* error_pages() override { return own.error_pages ? nullptr : this; }
  void reload(bool bypass_cache) override { reloads.push_back(bypass_cache); }
  void go_back() override {}
  void go_forward() override {}
  void show_error_page(const std::string& html, const std::string& uri) override {
    pages.push_back({html, uri});
  }
  void find(const std::string&, find_direction) override {}
  void find_finish() override {}
  void selected_text(std::function<void(std::string)> done) override { done(""); }
  void print() override {}
  void download(const std::string&) override {}
  // Counts the asks; answers that the engine cannot ask unless `asks_before_close`.
  bool try_close() override {
    ++close_tries;
    return asks_before_close;
  }

  // The page asks for a window, and the engine waits for the answer as WebKitGTK's create
  // signal does, turning the loop meanwhile. Returns the view that answered, or nullptr.
  engine_view* request_window(const std::string& url);
  void ready_to_show(const requested_geometry& geometry) { client_->on_ready_to_show(geometry); }
  void close_page() { client_->on_close_request(); }
  void leave_question(bool shown) { client_->on_leave_question(shown); }

  view* opener() const { return opener_; }

  struct page {
    std::string html;
    std::string uri;
  };
  std::vector<std::string> loaded;
  std::vector<bool> reloads;
  std::vector<page> pages;
  double zoom = 1.0;
  engine_features own;
  bool asks_before_close = false;
  int close_tries = 0;

 private:
  engine* owner_;
  engine_view_client* client_;
  view* opener_;
  // Expires with the view: the requests it made then answer nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the engine waits for: the answer to one request.
struct request_state {
  bool answered = false;
  engine_view* opened = nullptr;
};

// The engine's side of a request; the framework's new_window_responder holds the rules. It
// counts what a real engine would refuse: a second answer to one request.
class backend final : public new_window_backend {
 public:
  backend(engine& owner, view& opener, std::shared_ptr<request_state> state)
      : owner_(owner), opener_(opener), state_(std::move(state)) {}

  bool ended() const override { return state_->answered; }
  void create_view(const view_setup& labels, engine_view_client& client,
                   view_ready ready) override;
  status open(engine_view& view) override;
  void refuse() override;

 private:
  engine& owner_;
  view& opener_;
  std::shared_ptr<request_state> state_;
};

class engine final : public web_view_environment {
 public:
  explicit engine(completion mode = completion::immediate) : mode_(mode) {}

  void check_runtime(engine_settings settings) override { settings_ = std::move(settings); }
  void create_view(const view_setup&, engine_view_client& client, view_ready ready) override {
    make(client, nullptr, std::move(ready));
  }

  // Makes a view for `client`, related to `opener` when one is given, completing as the mode
  // says; fails when told to.
  void make(engine_view_client& client, view* opener, view_ready ready) {
    // Dropped unanswered, as an engine that hangs would.
    if (opener && never_makes_opened_views) return;
    auto finish = [this, &client, opener, ready = std::move(ready)] {
      if (fail_next) {
        fail_next = false;
        ready(error{"runtime error: the engine could not create a web view"});
        return;
      }
      ready(std::unique_ptr<engine_view>(std::make_unique<view>(this, &client, opener)));
    };
    if (mode_ == completion::immediate)
      finish();
    else
      platform::post(std::move(finish));
  }

  completion mode() const { return mode_; }
  const engine_settings& settings() const { return settings_; }

  // The next creation fails.
  bool fail_next = false;
  // Views for pages' requests never come.
  bool never_makes_opened_views = false;
  // Requests are answered by the engine itself before the host can (a deferral that timed out):
  // every answer of the host is refused.
  bool answers_itself = false;
  // Answers the engine refused because the request was already answered.
  int refused_answers = 0;
  std::vector<view*> views;  // live views, oldest first

 private:
  completion mode_;
  engine_settings settings_;
};

inline view::view(engine* owner, engine_view_client* client, view* opener)
    : owner_(owner), client_(client), opener_(opener) {
  if (owner_) owner_->views.push_back(this);
}

inline view::~view() {
  if (owner_) owner_->views.erase(std::find(owner_->views.begin(), owner_->views.end(), this));
}

inline engine_view* view::request_window(const std::string& url) {
  auto state = std::make_shared<request_state>();
  client_->on_new_window_request(std::make_unique<new_window_responder>(
      url, std::weak_ptr<const void>(alive_), std::make_unique<backend>(*owner_, *this, state)));
  while (!state->answered) platform::iterate_loop(true);
  return state->opened;
}

inline void backend::create_view(const view_setup&, engine_view_client& client,
                                 view_ready ready) {
  owner_.make(client, &opener_, std::move(ready));
}

inline status backend::open(engine_view& opened) {
  if (state_->answered || owner_.answers_itself) {
    ++owner_.refused_answers;
    state_->answered = true;
    return error{"the request for a new window was already answered"};
  }
  state_->answered = true;
  state_->opened = &opened;
  return ok_status();
}

inline void backend::refuse() {
  if (state_->answered) ++owner_.refused_answers;
  state_->answered = true;
}

}  // namespace tarvisk::framework::fake
