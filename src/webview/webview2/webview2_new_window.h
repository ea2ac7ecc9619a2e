// A page's request for a new window, while it waits for the host's answer.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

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

// The host answers through this, now or later, once.
class webview2_responder final : public framework::new_window_responder {
 public:
  webview2_responder(webview2_engine& engine, std::weak_ptr<bool> opener_alive, std::string url,
                     std::shared_ptr<pending_request> request)
      : engine_(engine), opener_alive_(std::move(opener_alive)), url_(std::move(url)),
        request_(std::move(request)) {}
  // A request dropped without an answer opens nothing.
  ~webview2_responder() override {
    if (!request_->answered) request_->answer(nullptr);
  }

  const std::string& url() const override { return url_; }

  void create_view(const framework::view_setup& setup, framework::engine_view_client& client,
                   framework::view_ready ready) override;
  status open(framework::engine_view& view) override;
  status refuse() override;

 private:
  webview2_engine& engine_;
  std::weak_ptr<bool> opener_alive_;
  std::string url_;
  std::shared_ptr<pending_request> request_;
  std::vector<const framework::engine_view*> made_;  // only compared
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvisk::webview2
