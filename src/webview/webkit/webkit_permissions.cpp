// A page's permission request: what it asks for, and the host's answer.
#include "webkit_permissions.h"

#include <utility>

namespace tarvisk::webkit {
namespace {

// Maps a WebKit permission request to the framework's kind by its GObject type, and carries the
// host's decision back to the engine. The kind is worked out once, at construction, so it can
// still be read after the request is released. Destruction runs through the same answer path as
// the host's own call.
framework::permission_kind permission_kind_of(WebKitPermissionRequest* request) {
  using framework::permission_kind;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return permission_kind::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return permission_kind::geolocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media))
      return permission_kind::screen_capture;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    // Both flags come before either alone: with audio and video set, testing video first would
    // report only the camera and hide the microphone.
    if (audio && video) return permission_kind::camera_and_microphone;
    if (video) return permission_kind::camera;
    if (audio) return permission_kind::microphone;
    return permission_kind::other;
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return permission_kind::clipboard_read;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return permission_kind::pointer_lock;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return permission_kind::device_list;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
    return permission_kind::storage_access;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
    return permission_kind::protected_media;
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request))
    return permission_kind::media_plugins;
  return permission_kind::other;
}

}  // namespace

// Takes its own reference, so the request outlives the signal emission and can be answered later.
webkit_permission::webkit_permission(WebKitPermissionRequest* request, std::string requester)
    : request_(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))),
      kind_(permission_kind_of(request)), requester_(std::move(requester)) {}

void webkit_permission::answer(bool allow) {
  // Empty means already answered: after answer(true), the destructor's answer(false) stops here
  // and the first answer stands.
  if (!request_) return;
  if (allow)
    webkit_permission_request_allow(request_.get());
  else
    webkit_permission_request_deny(request_.get());
  request_.reset();
}

}  // namespace tarvisk::webkit
