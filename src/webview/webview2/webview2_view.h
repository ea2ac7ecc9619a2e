// A web view of the WebView2 engine, as the host sees it: its host window, its controller and
// the engine's view in it.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "framework/engine.h"
#include "webview/webview2/com.h"
#include "webview/webview2/webview2_drop_target.h"
#include "webview/webview2/webview2_workarounds.h"

namespace tarvisk::webview2 {

class webview2_engine;

// The window procedure of a view's host window.
LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The colour scheme of the system's current theme.
COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme_for_theme();

class webview2_view final : public framework::engine_view {
 public:
  webview2_view(webview2_engine& engine, HWND host, framework::engine_view_client& client);
  ~webview2_view() override;

  // Lets the engine's view go: its handlers, the calls it held, its drop target, its controller.
  void lose();

  // Makes the view again in the engine's new environment, on the address it showed; nothing
  // when it went meanwhile or the engine could not make it (its window then stays empty).
  void rebuild();

  // Sets the view up on its new controller: colour scheme, settings, handlers, scripts, then
  // shows it; `done` runs once the engine has taken both scripts.
  // A view made for a page's request takes the shell's hosts only once it answers the request.
  void set_up(com_ptr<ICoreWebView2Controller> controller, const framework::view_setup& setup,
              bool for_request, std::function<void(HRESULT)> done);

  // The requests to the shell's hosts go to the shell from now on. A new window's view takes
  // them once it is the request's window, as the engine asks: a subscription made earlier may
  // never hear the window's requests, which would then go to the network.
  void take_requests();

  void add_filters();

  void set_color_scheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme);

  ICoreWebView2* webview() const { return webview_.get(); }
  framework::engine_view_client& client() { return client_; }
  std::weak_ptr<bool> alive() const { return alive_; }

  // Posts `fn` to run from the loop, unless the view is gone by then.
  void later(std::function<void(webview2_view&)> fn);

  platform::native_view view_handle() override { return {host_}; }
  void load_uri(const std::string& uri) override;
  double zoom_level() const override;
  void set_zoom_level(double level) override;
  void run_script(const std::string& script) override { execute(script, nullptr); }
  void run_editing_command(framework::editing_command command) override;
  void reload(bool) override;
  void go_back() override;
  void go_forward() override;
  // The engine's own user interface serves its pages: its error page (which keeps the failed
  // address), find bar, downloads, permission prompts, renderer recovery, browser keys and
  // certificate chooser.
  framework::engine_features features() const override {
    return {.error_pages = true,
            .find_bar = true,
            .downloads = true,
            .permission_prompts = true,
            .renderer_recovery = true,
            .browser_keys = true,
            .certificate_chooser = true};
  }
  framework::engine_find* finder() override { return nullptr; }
  framework::engine_error_pages* error_pages() override { return nullptr; }
  void selected_text(std::function<void(std::string)> done) override;
  void print() override { execute("window.print()", nullptr); }
  // WebView2 cannot ask a page's beforeunload before its host closes it: the window closes
  // at once, as the engine's own hosts do.
  bool try_close() override { return false; }
  void download(const std::string& uri) override;

 private:
  struct tokens {
    EventRegistrationToken message{}, new_window{}, close{}, resource{}, content{}, navigation{},
        starting{}, frame_starting{}, process_failed{}, accelerator_key{};
  };
  // A call left without an answer: the request's arguments and the deferral that holds it.
  struct held_call {
    com_ptr<ICoreWebView2WebResourceRequestedEventArgs> args;
    com_ptr<ICoreWebView2Deferral> deferral;
  };

  void release_oldest_held();
  com_ptr<ICoreWebView2WebResourceResponse> bare_response();

  static LRESULT CALLBACK root_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR data);
  friend LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  void fit();
  void execute(const std::string& script, std::function<void(const std::string&)> done);
  void take_drops();
  void give_document_token();
  void post_document_token();

  void connect();
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);

  webview2_engine& engine_;
  HWND host_;
  framework::engine_view_client& client_;
  com_ptr<ICoreWebView2Controller> controller_;
  com_ptr<ICoreWebView2> webview_;
  com_ptr<drop_target> drop_;
  std::vector<HWND> drop_windows_;
  HWND root_ = nullptr;
  tokens tokens_;
  bool frame_starting_ = false;  // whether the engine took the frames' navigation handler
  bool takes_requests_ = false;  // whether WebResourceRequested is subscribed
  bool takes_workers_ = false;   // whether its filters hear workers' requests
  bool connected_ = false;
  framework::view_setup setup_;
  std::string shown_;           // the address of the document it shows, for a rebuild
  document_token document_token_;  // given to the document it shows
  std::deque<held_call> held_;  // requests left without an answer, oldest first
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvisk::webview2
