// A page's permission request, as the host sees it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"

namespace tarvisk::webkit {

// A page's permission request, held by the host until it answers; unanswered, it is denied.
class webkit_permission final : public framework::permission_request {
 public:
  webkit_permission(WebKitPermissionRequest* request, std::string requester);
  ~webkit_permission() override { answer(false); }

  framework::permission_kind kind() const override { return kind_; }
  const std::string& requester() const override { return requester_; }
  void answer(bool allow) override;

 private:
  platform::gtk::gobject_ptr<WebKitPermissionRequest> request_;  // until answered
  framework::permission_kind kind_;
  std::string requester_;
};

}  // namespace tarvisk::webkit
