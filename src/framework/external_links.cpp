/*
 * Decides which link addresses go to a desktop application and words the texts shown about them.
 * handed_out_scheme gives the lower-case scheme or nothing; that scheme is then the key for the
 * subject and the notice text. The functions keep no state, so they can be called in any order.
 */
#include "framework/external_links.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "framework/custom_schemes.h"

namespace tarvisk::framework {
namespace {

// Shown by the views themselves, or never to leave the shell: a script, inline or local data,
// the engine's own pages, and the shell's schemes (added from custom_schemes()).
constexpr std::array<std::string_view, 12> kKeptSchemes{
    "http", "https", "ws", "wss", "javascript", "data", "file", "blob", "about", "filesystem",
    "resource", "view-source"};

struct subject_text {
  std::string_view scheme;
  std::string_view en;
  std::string_view zh;
};

constexpr std::array kSubjects{
    subject_text{"mailto", "the mail application", "邮件应用"},
    subject_text{"tel", "the phone application", "电话应用"},
    subject_text{"callto", "the phone application", "电话应用"},
    subject_text{"sms", "the messaging application", "短信应用"},
};

}  // namespace

std::optional<std::string> handed_out_scheme(const std::string& uri) {
  const std::size_t colon = uri.find(':');
  // A colon at 0 leaves no scheme, and without a colon there is nothing to cut at.
  if (colon == 0 || colon == std::string::npos) return std::nullopt;
  std::string scheme = uri.substr(0, colon);
  // RFC 3986: a letter, then letters, digits, "+", "-" and ".".
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char& c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = static_cast<char>(std::tolower(u));
  }
  // The list is in lower case, so this has to follow the loop above: "JavaScript:" becomes
  // "javascript" and is held back too.
  if (std::find(kKeptSchemes.begin(), kKeptSchemes.end(), scheme) != kKeptSchemes.end())
    return std::nullopt;
  const auto& ours = custom_schemes();
  if (std::find(ours.begin(), ours.end(), scheme) != ours.end()) return std::nullopt;
  return scheme;
}

bool click_opens_window(unsigned button, const platform::modifiers& held) {
  // The middle button needs no key held; Ctrl and Shift count for the primary button alone, and
  // other buttons give false.
  if (button == 2) return true;
  return button == 1 && (held.ctrl || held.shift);
}

std::string external_app_subject(const std::string& scheme, const std::string& app_name,
                                 text_language language) {
  // A scheme without a row falls through to app_name, returned as it is in either language.
  for (const subject_text& row : kSubjects)
    if (row.scheme == scheme) return std::string(language == text_language::zh ? row.zh : row.en);
  return app_name;
}

std::string no_external_app_text(const std::string& scheme, text_language language) {
  if (language == text_language::zh) return "此计算机上没有可以打开 " + scheme + ": 链接的应用";
  return "No application on this computer opens " + scheme + ": links";
}

std::string notice_dismiss_label(text_language language) {
  return language == text_language::zh ? "确定" : "OK";
}

}  // namespace tarvisk::framework
