// The custom schemes' requests, read from the engine and answered through the asking view.
#include "webkit_schemes.h"

#include <libsoup/soup.h>

#include <optional>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"
#include "webkit_shared_context.h"
#include "webkit_view.h"
#include "webkit_workarounds.h"

namespace tarvisk::webkit {
namespace {

using framework::plain_text_response;
using framework::scheme_request;
using framework::scheme_response;
using platform::gtk::gobject_ptr;

// Sends `response` as the answer to `request`: status, Content-Type, the other headers, body.
// Every custom scheme's handler ends here.
void finish_request(WebKitURISchemeRequest* request, const scheme_response& response) {
  GBytes* body = g_bytes_new(response.body.data(), response.body.size());
  gobject_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  gobject_ptr<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    copy_content_type_to_headers(headers, response.content_type);
  }
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// Reads what a page sent to one of the custom schemes. The engine hands the body over in
// memory, so reading it does not block. Fails when the body cannot be read.
bool read_scheme_request(WebKitURISchemeRequest* request, scheme_request& read) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  read.scheme = scheme ? scheme : "";
  read.uri = uri ? uri : "";
  read.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      read.headers.emplace_back(name, value ? value : "");
  }
  gobject_ptr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return true;
  char chunk[16384];
  for (;;) {
    const gssize got = g_input_stream_read(body.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (got < 0) return false;
    if (got == 0) return true;
    read.body.insert(read.body.end(), chunk, chunk + got);
  }
}

}  // namespace

// One handler for every custom scheme: the view that asked answers through its client.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* env = static_cast<shared_context*>(data);
  try {
    scheme_request read;
    if (!read_scheme_request(request, read)) {
      finish_request(request, plain_text_response(400, "failed to read the request body"));
      return;
    }
    // A request of no view of ours (one whose window is going away) has no client to ask.
    webkit_view* owner = webkit_view::of(webkit_uri_scheme_request_get_web_view(request));
    if (!owner) {
      finish_request(request, env->answer_without_view(read));
      return;
    }
    std::optional<scheme_response> answer = owner->client().on_scheme_request(read);
    if (answer)
      finish_request(request, *answer);
    else
      owner->hold(G_OBJECT(request));
  } catch (...) {
    finish_request(request, plain_text_response(500, "the request could not be answered"));
  }
}

}  // namespace tarvisk::webkit
