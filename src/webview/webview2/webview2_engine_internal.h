// The WebView2 engine as the module's other parts see it: the environment, the window where
// hosts wait, and the views it made.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "framework/engine.h"
#include "webview/webview2/com.h"
#include "webview/webview2/loader.h"

namespace tarvisk::webview2 {

struct pending_request;
class webview2_view;

// The engine's error, for the window that could not be built.
std::string engine_error(const char* what, HRESULT code);

class webview2_engine final : public framework::engine {
 public:
  explicit webview2_engine(const loader& loader) : loader_(loader) {}
  ~webview2_engine() override {
    if (parking_) DestroyWindow(parking_);
  }

  status start(const framework::engine_settings& settings) override;
  void create_view(const framework::view_setup& setup, framework::engine_view_client& client,
                   framework::view_ready ready) override {
    make_view(setup, client, std::move(ready), nullptr);
  }

  // Makes a view; for a request, in the environment of the request's opener (the only one).
  void make_view(const framework::view_setup& setup, framework::engine_view_client& client,
                 framework::view_ready ready, std::shared_ptr<pending_request> request);

  const framework::engine_settings& settings() const { return settings_; }
  ICoreWebView2Environment* environment() const { return environment_.get(); }
  void add_view(webview2_view* view) { views_.push_back(view); }
  void remove_view(webview2_view* view) {
    std::erase(views_, view);
    if (worker_view_ == view) worker_view_ = nullptr;
  }
  void theme_changed();
  // Runs `then` once the environment exists (its error otherwise); creates it on first need.
  void with_environment(std::function<void(HRESULT)> then);

  // Whether `view` hears the requests of workers: the engine raises a worker's request on every
  // view with a matching filter, so one view only has such filters. The first that asks keeps
  // them while it lives.
  bool claim_workers(webview2_view* view) {
    if (!worker_view_) worker_view_ = view;
    return worker_view_ == view;
  }

  // Counts the environments made: a view's handlers name the one they were added in.
  unsigned generation() const { return generation_; }
  // The browser process of environment `generation` exited and took every view with it: a new
  // environment, and every view made again on the address it showed. Once per environment,
  // however many views report it.
  void browser_exited(unsigned generation);

  // The scheme served at `host`, or "" when the host is none of ours.
  std::string scheme_of_host(const std::wstring& host) const {
    for (const std::string& scheme : settings_.custom_schemes)
      if (host == widen(scheme) + L".localhost") return scheme;
    return {};
  }

 private:
  static LRESULT CALLBACK parking_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const loader& loader_;
  framework::engine_settings settings_;
  bool started_ = false;
  // Where hosts wait until a window takes them; it also hears the system's setting changes.
  HWND parking_ = nullptr;
  com_ptr<ICoreWebView2Environment> environment_;
  bool creating_environment_ = false;
  std::vector<std::function<void(HRESULT)>> waiting_;
  std::vector<webview2_view*> views_;
  webview2_view* worker_view_ = nullptr;
  unsigned generation_ = 0;
};

}  // namespace tarvisk::webview2
