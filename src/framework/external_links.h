// Links that no page of ours shows: addresses of other schemes (mailto:, tel:) that the desktop's
// application for the scheme opens once the user allows it, and the clicks that ask for a link
// in a new window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// The scheme of `uri`, in lower case, when the address is one to hand to the desktop's
// application for its scheme; none for the schemes the views show themselves (http, https, the
// shell's own), for those never handed out (javascript, data, file, blob, about…) and for
// addresses that name no valid scheme.
std::optional<std::string> handed_out_scheme(const std::string& uri);

// Whether a click on a link asks for it in a new window, as a browser takes it: the middle
// button, or the primary one with Ctrl or Shift.
bool click_opens_window(unsigned button, const platform::modifiers& held);

// What the prompt names as opened: "the mail application" for mailto, "the phone application"
// for tel, otherwise the application by its name.
std::string external_app_subject(const std::string& scheme, const std::string& app_name,
                                 text_language language);

// What the prompt bar says when no application opens links of `scheme`.
std::string no_external_app_text(const std::string& scheme, text_language language);

// The label of the button that dismisses a notice on the prompt bar.
std::string notice_dismiss_label(text_language language);

// A page's link to an address of another scheme, asked on the prompt bar like a permission and
// remembered for the origin and scheme. Allowed, `open` hands the address to the desktop.
class external_link_request final : public permission_request {
 public:
  external_link_request(std::string uri, std::string scheme, std::string requester,
                        std::string subject, std::function<void(const std::string&)> open)
      : uri_(std::move(uri)), scheme_(std::move(scheme)), requester_(std::move(requester)),
        subject_(std::move(subject)), open_(std::move(open)) {}

  permission_kind kind() const override { return permission_kind::external_link; }
  const std::string& requester() const override { return requester_; }
  void answer(bool allow) override {
    if (!open_) return;
    auto open = std::move(open_);
    open_ = nullptr;
    if (allow) open(uri_);
  }
  std::string scope() const override { return scheme_; }
  std::string subject() const override { return subject_; }

 private:
  std::string uri_;
  std::string scheme_;
  std::string requester_;
  std::string subject_;
  std::function<void(const std::string&)> open_;  // until answered
};

}  // namespace tarvisk::framework
