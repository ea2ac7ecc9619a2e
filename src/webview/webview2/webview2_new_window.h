// The engine's side of a page's request for a new window, while it waits for the host's answer.
#pragma once

#include <windows.h>

#include <memory>

#include "WebView2.h"
#include "framework/engine.h"
#include "webview/webview2/com.h"

namespace tarvisk::webview2 {

class webview2_engine;

// A page's request for a new window, while it waits for its answer.
struct pending_request {
  com_ptr<ICoreWebView2NewWindowRequestedEventArgs> args;
  com_ptr<ICoreWebView2Deferral> deferral;  // taken once the event returns unanswered
  bool answered = false;
  framework::requested_geometry geometry;

  // Answers with `view` (null: nothing opens) and ends the request: once. The engine may turn
  // the view down; the request then ends with nothing opened, and its error comes back.
  HRESULT answer(ICoreWebView2* view) {
    answered = true;
    const HRESULT taken = view ? args->put_NewWindow(view) : S_OK;
    args->put_Handled(TRUE);
    if (deferral) deferral->Complete();
    deferral.reset();
    args.reset();
    return taken;
  }
};

// The engine's work behind a request; the framework's new_window_responder holds the rules.
// The deferral keeps the page's window.open waiting until the host answers.
class webview2_new_window final : public framework::new_window_backend {
 public:
  webview2_new_window(webview2_engine& engine, std::shared_ptr<pending_request> request)
      : engine_(engine), request_(std::move(request)) {}

  bool ended() const override { return request_->answered; }
  void create_view(const framework::view_setup& setup, framework::engine_view_client& client,
                   framework::view_ready ready) override;
  status open(framework::engine_view& view) override;
  void refuse() override { request_->answer(nullptr); }

 private:
  webview2_engine& engine_;
  std::shared_ptr<pending_request> request_;
};

}  // namespace tarvisk::webview2
