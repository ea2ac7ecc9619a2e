#include "context/services/url_parser.h"

#include <windows.h>

#include <oleauto.h>
#include <urlmon.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "context/services/win32/wide_text.h"

namespace tarvisk::context::services {
namespace {

struct release {
  void operator()(IUnknown* object) const { object->Release(); }
};
using uri_ptr = std::unique_ptr<IUri, release>;

struct bstr_free {
  void operator()(wchar_t* text) const { SysFreeString(text); }
};

// Relaxed: a "%" that starts no escape is kept; encoded: query and fragment stay as written.
constexpr DWORD kRelaxed = Uri_CREATE_NO_DECODE_EXTRA_INFO;

uri_ptr create_uri(std::string_view text, DWORD flags, HRESULT* status = nullptr) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  const std::wstring wide = win32::widen(text);
  IUri* raw = nullptr;
  const HRESULT hr = CreateUri(wide.c_str(), flags, 0, &raw);
  if (status) *status = hr;
  return uri_ptr(SUCCEEDED(hr) ? raw : nullptr);
}

// A property's text: nullopt when the address has none (S_FALSE).
std::optional<std::string> property(IUri* uri, HRESULT (STDMETHODCALLTYPE IUri::*get)(BSTR*)) {
  BSTR raw = nullptr;
  const HRESULT hr = (uri->*get)(&raw);
  const std::unique_ptr<wchar_t, bstr_free> owned(raw);
  if (hr != S_OK || !raw) return std::nullopt;
  return win32::narrow(std::wstring_view(raw, SysStringLen(raw)));
}

// IUri reports a scheme's default port whether or not one is written; whether the address
// names a port is read from its authority as written: after the host, past any "[...]". An
// empty port ("localhost:") is no port, as GLib and the engine read it.
bool port_written(std::string_view text) {
  const std::size_t start = text.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view authority = text.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  return colon != std::string_view::npos && colon + 1 < authority.size() &&
         (bracket == std::string_view::npos || colon > bracket);
}

// The default ports of the schemes that IUri does not know; the rest come from IUri.
int websocket_default_port(std::string_view scheme) {
  if (scheme == "ws") return 80;
  if (scheme == "wss") return 443;
  return -1;
}

}  // namespace

std::optional<url_parts> parse_url(std::string_view text, url_parsing mode) {
  const uri_ptr uri = create_uri(text, kRelaxed);
  if (!uri) return std::nullopt;
  std::optional<std::string> scheme = property(uri.get(), &IUri::GetSchemeName);
  if (!scheme || scheme->empty()) return std::nullopt;
  url_parts parts{.scheme = std::move(*scheme),
                  .userinfo = property(uri.get(), &IUri::GetUserInfo),
                  .host = property(uri.get(), &IUri::GetHost),
                  .port = -1,
                  .path = property(uri.get(), &IUri::GetPath).value_or("")};
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (parts.userinfo && parts.userinfo->empty()) parts.userinfo.reset();
  DWORD port = 0;
  const bool has_port = uri->GetPort(&port) == S_OK;
  if (has_port && (mode == url_parsing::relaxed_default_port || port_written(text)))
    parts.port = static_cast<int>(port);
  else if (mode == url_parsing::relaxed_default_port)
    parts.port = websocket_default_port(parts.scheme);
  return parts;
}

result<std::string> normalized_url(std::string_view text) {
  HRESULT status = S_OK;
  const uri_ptr uri = create_uri(text, Uri_CREATE_CANONICALIZE, &status);
  if (!uri) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return error{std::string("not an absolute URL (CreateUri: ") + code + ")"};
  }
  std::optional<std::string> written = property(uri.get(), &IUri::GetAbsoluteUri);
  if (!written) return error{"the address is not absolute"};
  return std::move(*written);
}

std::optional<std::string> host_to_ascii(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide = win32::widen(host);
  const int size = IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  if (IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), out.data(), size) != size)
    return std::nullopt;
  return win32::narrow(out);
}

}  // namespace tarvisk::context::services
