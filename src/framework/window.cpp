#include "framework/window.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "context/services/url_parser.h"
#include "framework/commands/builtin_groups.h"
#include "framework/custom_schemes.h"
#include "framework/browser_keys.h"
#include "framework/client_certificates.h"
#include "framework/download_gate.h"
#include "framework/downloads.h"
#include "framework/external_links.h"
#include "framework/load_recovery.h"
#include "framework/permission_prompts.h"
#include "framework/user_zoom.h"
#include "platform/system_services.h"

namespace tarvisk::framework {

void write_open_failure(const std::string& message) {
  std::fprintf(stderr, "%s 打开新窗口失败: %s\n", kLogTag, message.c_str());
  std::fflush(stderr);
}

// One top-level window with its web view. Lives on the main thread from creation until its
// native window is destroyed; the window table refers to it under its label meanwhile.
class window final : public engine_view_client, public platform::native_window_client {
 public:
  // Creates the window; its view comes now or later, and `creation` says when it is done.
  static void create(app_handle app, window_options options,
                     std::shared_ptr<window_creation> creation);

  engine_view* view() { return view_.get(); }
  platform::native_window& native() { return *native_; }
  // True while this window's page waits for the answer to `request`.
  bool is_pending(const request_link* request) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const auto& link) { return link.get() == request; });
  }
  void destroy() { native_->destroy(); }
  // Answers `request` once the handler's answer is known and the window it names is complete.
  // By value: answering may close the window whose options hold the caller's reference.
  void settle(std::shared_ptr<const request_link> request);

 private:
  window(app_handle app, window_options options, std::shared_ptr<window_creation> creation)
      : app_(std::move(app)), options_(std::move(options)), creation_(std::move(creation)) {}
  ~window() override = default;

  void init();
  void view_ready(result<std::unique_ptr<engine_view>> view);
  void fail(const std::string& message);
  void tell_opener();
  void show();
  void remove_view();
  void finish_requests();
  void close_unanswered(const request_link& request, const std::string& answer);
  // Runs `fn` on this window soon, unless the window is gone by then.
  void later(std::function<void(window&)> fn);
  // Asks on the prompt bar whether the desktop may open `uri`, of `scheme`, for `requester`.
  void open_external(const std::string& uri, const std::string& scheme,
                     const std::string& requester);

  void on_new_window_request(std::unique_ptr<new_window_responder> responder) override;
  void on_ready_to_show(const requested_geometry& geometry) override;
  void on_close_request() override;
  void on_leave_question(bool shown) override;
  void on_fullscreen(bool fullscreen) override;
  void on_drag(const drag_event& event) override;
  void on_page_committed() override;
  std::optional<channel_reply> on_channel_message(const std::string& message,
                                                  const std::string& address) override;
  bool allows_navigation(const std::string& uri) override;
  navigation_decision decide_navigation(const navigation_action& action) override;
  std::optional<scheme_response> on_scheme_request(const scheme_request& request) override;
  void on_load_failed(const std::string& uri, load_failure failure) override;
  void on_renderer_failed(const std::string& uri) override;
  void on_load_committed(bool error_page) override;
  void on_find_result(unsigned matches) override;
  void on_permission_request(std::unique_ptr<permission_request> request) override;
  void on_download(std::unique_ptr<engine_download> download) override;
  void on_certificate_request(std::unique_ptr<certificate_request> request) override;

  bool on_close_requested() override;
  void on_destroyed() override;
  bool on_key(const platform::key_event& event) override;
  bool on_view_key(const platform::key_event& event) override;
  bool on_view_button(unsigned button) override;
  bool on_view_wheel(const platform::wheel_event& event) override;
  void on_pinch_begin() override;
  void on_pinch(double scale) override;

  app_handle app_;
  window_options options_;
  std::shared_ptr<window_creation> creation_;
  // While init runs: a view that fails now fails build() too.
  bool initialising_ = false;
  std::unique_ptr<platform::native_window> native_;
  std::unique_ptr<engine_view> view_;
  std::unique_ptr<user_zoom> zoom_;
  std::unique_ptr<browser_keys> keys_;
  std::unique_ptr<load_recovery> recovery_;
  std::unique_ptr<permission_prompts> prompts_;
  std::unique_ptr<certificate_prompts> certificates_;
  // A page's downloads pass it on their way to the list; it asks about a burst on prompts_.
  std::unique_ptr<download_gate> gate_;
  // Downloads outlive the page that started them: they stay until the window goes.
  std::unique_ptr<download_list> downloads_;
  // Pending new-window requests of this window's page: the view must outlive them, so closing
  // the window or the page waits until they are answered.
  std::vector<std::shared_ptr<const request_link>> pending_;
  bool close_when_idle_ = false;
  bool close_view_when_idle_ = false;
  // The user's close of the window while its page is asked whether it may go: asked, the
  // engine's question about leaving shows, or the user answered it. A page that agreed closes
  // the window; one that kept it is asked again on the next close; one that neither agreed nor
  // asked the user loses the window on the next close.
  enum class closing { none, asked, question_shown, question_answered };
  closing closing_ = closing::none;
  std::unique_ptr<platform::timer> show_timeout_;
  std::unique_ptr<platform::timer> view_timeout_;
  // What work posted for later holds: cleared when the window goes.
  std::shared_ptr<window*> self_ = std::make_shared<window*>(this);
};

void window::create(app_handle app, window_options options,
                    std::shared_ptr<window_creation> creation) {
  (new window(std::move(app), std::move(options), std::move(creation)))->init();
}

void window::init() {
  initialising_ = true;
  window* opener = nullptr;
  if (options_.request) {
    opener = app_.windows().find(options_.request->opener_label);
    if (!opener || !opener->is_pending(options_.request.get()) || options_.request->settled)
      return fail("the page that asked for the window no longer waits for it");
  }
  auto native = platform::create_window(*this);
  if (!native) return fail(native.message());
  native_ = std::move(native).value();
  // The label was claimed by the builder; the icon comes before anything is shown.
  if (const auto& icon = app_.context().default_window_icon()) {
    if (status set = native_->set_icon(*icon); !set) return fail(set.message());
  }
  native_->set_title(options_.title);
  native_->set_inner_size({options_.width, options_.height});
  native_->set_resizable(options_.resizable);
  if (options_.position) native_->set_position({options_.position->first, options_.position->second});
  app_.windows().attach(options_.label, this);

  // A window holds one web view, which goes by the window's label. The engine may make it
  // later; the window waits unseen until then.
  const view_setup setup{options_.label, options_.label, options_.user_zoom};
  auto ready = [weak = std::weak_ptr<window*>(self_)](result<std::unique_ptr<engine_view>> view) {
    auto self = weak.lock();
    if (self && *self) (*self)->view_ready(std::move(view));
  };
  std::weak_ptr<window*> alive(self_);
  if (opener)
    options_.request->responder->create_view(setup, *this, ready);
  else
    app_.environment().create_view(setup, *this, ready);
  // A view that failed at once took the window with it.
  if (auto self = alive.lock(); self && *self) {
    initialising_ = false;
    if (!view_) {
      // The window goes after the timer's own call, which it would otherwise end from inside.
      view_timeout_ = platform::start_timer(options_.view_timeout, [this] {
        later([](window& self) {
          if (!self.view_) self.fail("the web view engine did not make the window's web view in time");
        });
      });
    }
  }
}

void window::view_ready(result<std::unique_ptr<engine_view>> view) {
  view_timeout_.reset();
  if (!view) return fail(view.message());
  view_ = std::move(view).value();
  // Only what the engine leaves to us: where it has a feature of its own, ours would act a
  // second time or wait for events that never come.
  const engine_features own = view_->features();
  // The keys open our find bar: an engine with keys of its own opens its own.
  if (!own.browser_keys)
    keys_ = std::make_unique<browser_keys>(*native_, [this] { return view_.get(); },
                                           !own.find_bar);
  // Also for an engine with error pages of its own: the retries when the network comes back
  // are ours.
  recovery_ = std::make_unique<load_recovery>([this] { return view_.get(); },
                                              options_.request ? options_.url : std::string());
  native_->host_view(view_->view_handle(), options_.user_zoom);
  const text_language language = user_text_language();
  // The prompt bar asks for pages' permissions, for links of other schemes and for bursts of
  // downloads.
  if (!own.permission_prompts || !own.downloads)
    prompts_ = std::make_unique<permission_prompts>(native_->prompt_bar(),
                                                    app_.permission_answers(), language);
  if (!own.certificate_chooser)
    certificates_ = std::make_unique<certificate_prompts>(native_->certificate_dialogs(),
                                                          app_.certificate_choices(), language);
  if (!own.downloads) {
    downloads_ = std::make_unique<download_list>(native_->download_bar(), download_folder,
                                                 language, [this](const std::string& url) {
                                                   if (view_) view_->download(url);
                                                 });
    gate_ = std::make_unique<download_gate>(
        [this](std::unique_ptr<permission_request> request) {
          on_permission_request(std::move(request));
        },
        [this](std::unique_ptr<engine_download> download) {
          if (downloads_) downloads_->add(std::move(download));
        });
  }
  if (options_.user_zoom) zoom_ = std::make_unique<user_zoom>([this] { return view_.get(); });
  creation_->created = true;
  creation_->done.store(true);

  // A window opened by a page is loaded by the engine and shown once the engine says it is ready,
  // or after a while in any case.
  if (options_.request) {
    show_timeout_ = platform::start_timer(std::chrono::seconds(kShowTimeoutSeconds), [this] { show(); });
    tell_opener();
  } else {
    view_->load_uri(options_.url);
    show();
  }
}

// The window could not be made: it goes, unannounced, and what waits for it hears why.
void window::fail(const std::string& message) {
  creation_->error = message;
  creation_->done.store(true);
  const bool during_init = initialising_;
  const bool top_level = !options_.request;
  app_handle app = app_;
  std::string label = options_.label;
  std::shared_ptr<const request_link> request = options_.request;
  *self_ = nullptr;
  delete this;
  // As for any window that goes: the loop ends if it was the last.
  app.window_destroyed(label);
  if (request) {
    if (window* opener = app.windows().find(request->opener_label))
      opener->settle(request);
  } else if (top_level && !during_init) {
    // A window of its own is built at start-up only, where a failure ends the process; the
    // engine reported this one after build() had returned.
    fail_setup("error encountered during setup hook: " + message);
  }
}

void window::tell_opener() {
  if (window* opener = app_.windows().find(options_.request->opener_label))
    opener->settle(options_.request);
}

void window::show() {
  show_timeout_.reset();
  native_->show();
}

void window::later(std::function<void(window&)> fn) {
  platform::post([weak = std::weak_ptr<window*>(self_), fn = std::move(fn)] {
    auto self = weak.lock();
    if (self && *self) fn(**self);
  });
}

void window::on_new_window_request(std::unique_ptr<new_window_responder> responder) {
  // Parsed as leniently as the engine writes addresses (a lone "%" in a query, say).
  if (!options_.on_new_window || !view_ || close_view_when_idle_ ||
      !context::services::parse_url(responder->url(), context::services::url_parsing::relaxed)) {
    (void)responder->refuse();  // a request just made is not answered yet
    return;
  }
  auto link = std::make_shared<request_link>();
  link->opener_label = options_.label;
  link->responder = std::move(responder);
  new_window_request request(app_, link->responder->url(), link);
  pending_.push_back(link);
  try {
    // The handler decides on a thread of its own; its answer comes back to the main thread,
    // where the window it names is made meanwhile.
    link->worker = std::thread([handler = options_.on_new_window, request = std::move(request),
                                app = app_, link] {
      new_window_response response = new_window_response::refuse();
      try {
        response = handler(request);
      } catch (...) {
        // A failing handler opens nothing.
      }
      app.post([app, link, response = std::move(response)]() mutable {
        if (link->worker.joinable()) link->worker.join();
        link->response = std::move(response);
        if (window* opener = app.windows().find(link->opener_label)) opener->settle(link);
      });
      platform::wake_loop();
    });
  } catch (const std::system_error&) {
    pending_.pop_back();
    (void)link->responder->refuse();
  }
}

void window::settle(std::shared_ptr<const request_link> request) {
  if (!request->response || request->settled || !is_pending(request.get())) return;
  const new_window_response& response = *request->response;
  new_window_responder& responder = *request->responder;
  std::string answer;
  if (response.type() == new_window_response::kind::create && response.window()) {
    const window_ref& ref = *response.window();
    if (ref.request() != request) {
      write_open_failure("the window `" + ref.label() +
                         "` was not built from the request it answers");
      if (window* w = app_.windows().find(ref.label())) w->destroy();
    } else if (!ref.creation()->done.load()) {
      return;  // the window's view is still being made: this runs again once it is
    } else if (!ref.creation()->created) {
      write_open_failure(ref.creation()->error);
    } else if (window* w = app_.windows().find(ref.label()); w && w->view()) {
      if (status opened = responder.open(*w->view()); opened)
        answer = ref.label();
      else
        write_open_failure(opened.message());
    } else {
      write_open_failure("the window `" + ref.label() + "` is gone");
    }
  }
  if (answer.empty()) (void)responder.refuse();
  request->settled = true;
  close_unanswered(*request, answer);
  pending_.erase(std::find(pending_.begin(), pending_.end(), request));
  finish_requests();
}

// Windows built from a request that did not become its answer would wait hidden for a page
// that never comes.
void window::close_unanswered(const request_link& request, const std::string& answer) {
  std::vector<std::string> built;
  {
    std::lock_guard lock(request.mutex);
    built.swap(request.built);
  }
  for (const auto& label : built)
    if (label != answer)
      if (window* w = app_.windows().find(label)) w->destroy();
}

// Carries out a close of the page or of the window that came while requests were pending.
void window::finish_requests() {
  if (!pending_.empty()) return;
  if (close_view_when_idle_) {
    close_view_when_idle_ = false;
    // The engine may still be inside the request's event: the view goes after it.
    later([](window& self) { self.remove_view(); });
  }
  if (close_when_idle_) {
    close_when_idle_ = false;
    later([](window& self) { self.native_->close(); });
  }
}

void window::on_ready_to_show(const requested_geometry& geometry) {
  if (options_.position_from_request && geometry.has_position)
    native_->set_position({geometry.x, geometry.y});
  if (options_.size_from_request && geometry.has_size)
    native_->set_inner_size({geometry.width, geometry.height});
  show();
}

void window::on_close_request() {
  if (!view_) return;
  if (closing_ != closing::none) {
    // The page agreed to the user's close: the window goes, after the engine's event.
    later([](window& self) { self.native_->destroy(); });
    return;
  }
  if (!pending_.empty()) {
    close_view_when_idle_ = true;
    return;
  }
  remove_view();
}

void window::on_leave_question(bool shown) {
  if (closing_ == closing::none) return;  // a question of a navigation, not of the close
  closing_ = shown ? closing::question_shown : closing::question_answered;
}

void window::on_fullscreen(bool fullscreen) { native_->set_bars_hidden(fullscreen); }

void window::remove_view() {
  if (!view_) return;
  closing_ = closing::none;
  // Only the page goes; the window stays, empty, until the user closes it.
  gate_.reset();
  prompts_.reset();
  certificates_.reset();
  zoom_.reset();
  keys_.reset();
  recovery_.reset();
  native_->remove_view();
  view_.reset();
}

void window::on_drag(const drag_event& event) { app_.emit_drag(options_.label, event); }

void window::on_page_committed() {
  // A prompt belongs to the page that asked; the next page never answers it.
  if (prompts_) prompts_->withdraw_all();
  if (gate_) gate_->page_changed();
  forget_page(app_, options_.label);
}

platform::native_window& native_window(window& w) { return w.native(); }
engine_view* window_view(window& w) { return w.view(); }

std::optional<channel_reply> window::on_channel_message(const std::string& message,
                                                        const std::string& address) {
  // The window's label as the window table knows it; never anything the message says.
  return app_.calls().handle_message(message, address, {options_.label, options_.label});
}

bool window::allows_navigation(const std::string& uri) { return frames_may_show(uri); }

navigation_decision window::decide_navigation(const navigation_action& action) {
  if (!frames_may_show(action.uri)) return navigation_decision::refuse;
  // Another scheme's address never replaces the page: the desktop opens it, if the user lets it.
  if (std::optional<std::string> scheme = handed_out_scheme(action.uri)) {
    open_external(action.uri, *scheme, action.requester);
    return navigation_decision::refuse;
  }
  // A click that asks for a new window goes the way of the page's own requests.
  if (!action.new_window && action.link_click && click_opens_window(action.button, action.held))
    return navigation_decision::new_window;
  return navigation_decision::allow;
}

void window::open_external(const std::string& uri, const std::string& scheme,
                           const std::string& requester) {
  if (!prompts_) return;
  const text_language language = user_text_language();
  std::optional<std::string> app = platform::scheme_handler_name(scheme);
  if (!app) return prompts_->add_notice(no_external_app_text(scheme, language));
  prompts_->add(std::make_unique<external_link_request>(
      uri, scheme, requester, external_app_subject(scheme, *app, language),
      [](const std::string& address) {
        if (status opened = platform::open_with_scheme_handler(address); !opened)
          platform::write_debug("opening " + address + " failed: " + opened.message());
      }));
}

std::optional<scheme_response> window::on_scheme_request(const scheme_request& request) {
  return answer_scheme_request(app_, {options_.label, options_.url}, request);
}

void window::on_load_failed(const std::string& uri, load_failure failure) {
  if (certificates_) failure = certificates_->load_failed(uri, failure);
  if (recovery_) recovery_->load_failed(uri, failure);
}

void window::on_renderer_failed(const std::string& uri) {
  if (recovery_) recovery_->renderer_failed(uri);
}

void window::on_load_committed(bool error_page) {
  if (certificates_ && !error_page) certificates_->load_committed();
  if (recovery_) recovery_->load_committed(error_page);
}

void window::on_find_result(unsigned matches) {
  if (keys_) keys_->show_find_result(matches);
}

void window::on_permission_request(std::unique_ptr<permission_request> request) {
  if (prompts_)
    prompts_->add(std::move(request));
  else
    request->answer(false);
}

void window::on_download(std::unique_ptr<engine_download> download) {
  if (gate_) gate_->add(std::move(download));
}

void window::on_certificate_request(std::unique_ptr<certificate_request> request) {
  if (certificates_)
    certificates_->add(std::move(request));
  else if (request->type() == certificate_request::kind::pin)
    request->answer_pin("");
  else
    request->answer(nullptr);
}

bool window::on_close_requested() {
  if (!pending_.empty()) {
    close_when_idle_ = true;
    return false;
  }
  if (!view_) return true;
  // A page that neither agreed nor asked the user, or whose question still shows, cannot keep
  // the window against a second close.
  if (closing_ == closing::asked || closing_ == closing::question_shown) return true;
  // The page is asked first (its beforeunload); on_close_request follows when it may go.
  closing_ = closing::asked;
  return !view_->try_close();
}

void window::on_destroyed() {
  app_handle app = app_;
  std::string label = options_.label;
  *self_ = nullptr;
  show_timeout_.reset();
  view_timeout_.reset();
  // Requests still pending are refused before the view they belong to goes.
  for (const auto& request : pending_) {
    request->settled = true;
    request->responder.reset();
  }
  pending_.clear();
  gate_.reset();
  prompts_.reset();
  certificates_.reset();
  downloads_.reset();
  zoom_.reset();
  keys_.reset();
  recovery_.reset();
  view_.reset();
  delete this;
  app.window_destroyed(label);
}

bool window::on_key(const platform::key_event& event) {
  // Esc answers a prompt that shows: a block, as closing the prompt is.
  if (prompts_ && prompts_->asking() && event.key == platform::key::escape && !event.held.ctrl &&
      !event.held.shift && !event.held.alt && !event.held.other) {
    prompts_->answer(false);
    return true;
  }
  if (keys_ && keys_->on_window_key(event)) return true;
  return zoom_ && zoom_->on_key(event);
}

bool window::on_view_key(const platform::key_event& event) {
  return keys_ && keys_->on_view_key(event);
}

bool window::on_view_button(unsigned button) { return keys_ && keys_->on_view_button(button); }

bool window::on_view_wheel(const platform::wheel_event& event) {
  return zoom_ && zoom_->on_wheel(event);
}

void window::on_pinch_begin() {
  if (zoom_) zoom_->on_pinch_begin();
}

void window::on_pinch(double scale) {
  if (zoom_) zoom_->on_pinch(scale);
}

window_builder::window_builder(app_handle app, std::string label, std::string url)
    : app_(std::move(app)) {
  options_.label = std::move(label);
  options_.url = std::move(url);
}

window_builder& window_builder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}

window_builder& window_builder::inner_size(double width, double height) {
  options_.width = width;
  options_.height = height;
  options_.size_from_request = false;
  return *this;
}

window_builder& window_builder::position(double x, double y) {
  options_.position = {x, y};
  options_.position_from_request = false;
  return *this;
}

window_builder& window_builder::resizable(bool resizable) {
  options_.resizable = resizable;
  return *this;
}

window_builder& window_builder::user_zoom(bool enabled) {
  options_.user_zoom = enabled;
  return *this;
}

window_builder& window_builder::view_timeout(std::chrono::milliseconds timeout) {
  options_.view_timeout = timeout;
  return *this;
}

window_builder& window_builder::on_new_window(new_window_handler handler) {
  options_.on_new_window = std::move(handler);
  return *this;
}

window_builder::window_builder(app_handle app, std::string label, std::string url,
                               std::shared_ptr<const request_link> request)
    : window_builder(std::move(app), std::move(label), std::move(url)) {
  options_.request = std::move(request);
  options_.position_from_request = true;
  options_.size_from_request = true;
}

new_window_request new_window_request::unattached(app_handle app, std::string url) {
  return new_window_request(std::move(app), std::move(url), std::make_shared<request_link>());
}

window_builder new_window_request::window(std::string label) const {
  return window_builder(app_, std::move(label), url_, link_);
}

result<window_ref> window_builder::build() {
  if (status claimed = app_.windows().reserve(options_.label); !claimed)
    return claimed.failure();
  auto creation = std::make_shared<window_creation>();
  window_ref ref(options_.label, creation, options_.request);
  if (options_.request) {
    std::lock_guard lock(options_.request->mutex);
    options_.request->built.push_back(options_.label);
  }
  if (app_.on_main_thread()) {
    window::create(app_, std::move(options_), creation);
    if (creation->done.load() && !creation->created) return error{creation->error};
    return ref;
  }
  app_.post([app = app_, options = std::move(options_), creation]() mutable {
    window::create(app, std::move(options), creation);
    platform::wake_loop();
  });
  return ref;
}

}  // namespace tarvisk::framework
