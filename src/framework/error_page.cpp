/*
 * Builds the HTML page shown in place of a load that failed, in English or Chinese. A failure and
 * a language pick one set of texts from a fixed table; these and the failed address are escaped
 * and joined with a constant style and a constant script into one string. The page needs no other
 * resource, and its own content policy admits nothing but that style and script. The language
 * comes from a separate step that walks a list of locale names, and nothing is kept between calls.
 */
#include "framework/error_page.h"

#include <array>
#include <cstdio>

#include "context/services/digest.h"
#include "framework/language.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

constexpr std::string_view kUnreachableEn = "This page cannot be reached";
constexpr std::string_view kUnreachableZh = "无法访问此页面";
constexpr std::string_view kRetryHintEn =
    "Tarvisk tries again by itself and shows the page as soon as it can be reached.";
constexpr std::string_view kRetryHintZh = "Tarvisk 会自动重试，一旦可以访问就会显示此页面。";

// One failure with its wording in both languages. Each text is given as title, reason, hint and
// button label, in that order.
struct text_row {
  load_failure failure;
  error_page_text en;
  error_page_text zh;
};

// The elements name text_row because the array's type and size are deduced from them. The retry
// hint promises a new attempt without the user, so only connection failures carry it; an empty
// hint leaves its paragraph out of the page. The row for load_failure::other must stay, as
// error_page_text_for falls back on it.
constexpr std::array kTexts{
    text_row{load_failure::connection_refused,
             {kUnreachableEn, "The server refused the connection. It may be stopped or restarting.",
              kRetryHintEn, "Reload"},
             {kUnreachableZh, "服务器拒绝了连接，可能已停止或正在重启。", kRetryHintZh,
              "重新加载"}},
    text_row{load_failure::host_not_found,
             {kUnreachableEn,
              "The server's address could not be found. Check the network connection.",
              kRetryHintEn, "Reload"},
             {kUnreachableZh, "找不到服务器的地址。请检查网络连接。", kRetryHintZh, "重新加载"}},
    text_row{load_failure::timed_out,
             {kUnreachableEn, "The server took too long to answer.", kRetryHintEn, "Reload"},
             {kUnreachableZh, "服务器响应时间过长。", kRetryHintZh, "重新加载"}},
    text_row{load_failure::network_down,
             {kUnreachableEn, "This computer is not connected to the network.", kRetryHintEn,
              "Reload"},
             {kUnreachableZh, "此计算机未连接到网络。", kRetryHintZh, "重新加载"}},
    text_row{load_failure::connection_lost,
             {kUnreachableEn, "The connection to the server broke off.", kRetryHintEn, "Reload"},
             {kUnreachableZh, "与服务器的连接中断。", kRetryHintZh, "重新加载"}},
    text_row{load_failure::tls,
             {"This connection is not secure",
              "The server's certificate is not valid for this address, so the page was not "
              "opened. There is no way past this: ask the dashboard's administrator.",
              "", "Reload"},
             {"此连接不安全", "服务器的证书对此地址无效，因此未打开此页面。无法绕过此错误，请联系仪表板管理员。",
              "", "重新加载"}},
    text_row{load_failure::certificate_required,
             {"This page needs a certificate",
              "The server asked for a certificate to identify you, and none was given, so the "
              "page was not opened. Reload to choose one.",
              "", "Reload"},
             {"此页面需要证书",
              "服务器要求提供证书以确认您的身份，但未提供证书，因此未打开此页面。请重新加载以选择证书。",
              "", "重新加载"}},
    text_row{load_failure::certificate_refused,
             {"The certificate was not accepted",
              "The server did not accept the certificate that identifies you, so the page was "
              "not opened. Reload to choose another, or ask the dashboard's administrator.",
              "", "Reload"},
             {"证书未被接受",
              "服务器未接受用于确认您身份的证书，因此未打开此页面。请重新加载以选择其他证书，或联系仪表板管理员。",
              "", "重新加载"}},
    text_row{load_failure::renderer_failed,
             {"This page stopped working",
              "The page failed several times in a row and was not reloaded again.", "", "Reload"},
             {"此页面已停止运行", "此页面连续多次出错，已不再自动重新加载。", "", "重新加载"}},
    text_row{load_failure::other,
             {kUnreachableEn, "The page could not be loaded.", "", "Reload"},
             {kUnreachableZh, "无法加载此页面。", "", "重新加载"}},
};

// As GLib's markup escaping does it: the five special characters and the C0 and C1 control
// characters but tab, line feed, carriage return and next line, as character references.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto reference = [&out](unsigned code) {
    // The largest code passed in is 0x9f, and "&#x9f;" takes seven bytes with its terminator.
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "&#x%x;", code);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and defeat the range
    // checks below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Here continue goes on with the loop's next byte, so a replaced character never reaches the
      // checks after the switch.
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\'': out += "&apos;"; continue;
      case '"': out += "&quot;"; continue;
      default: break;
    }
    if ((c >= 0x01 && c <= 0x08) || c == 0x0b || c == 0x0c || (c >= 0x0e && c <= 0x1f) ||
        c == 0x7f) {
      reference(c);
    } else if (c == 0xc2 && i + 1 < text.size()) {
      // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // The bytes C2 9B become "&#x9b;", and the extra step skips the second one. For C2 A9, or C2
      // 85 (next line), only C2 is copied here and the next round copies the other byte unchanged.
      if (next >= 0x80 && next <= 0x9f && next != 0x85) {
        reference(next);
        ++i;
      } else {
        out += static_cast<char>(c);
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The policy's hash of the page's one script; 'none' when no hash can be made, which leaves
// the page without its button's script but still shows it.
std::string script_source(std::string_view script) {
  // The hash covers the exact bytes between the script tags. error_page_html must therefore write
  // the same constant there with no space or line break around it, or the browser refuses to run
  // the script.
  auto digest = context::services::sha256(script);
  if (!digest) return "'none'";
  return "'sha256-" + context::services::base64_encode(digest.value()) + "'";
}

// Reloading works because the failed address stays the view's address while the error page shows.
constexpr std::string_view kReloadScript =
    "document.getElementById('reload').addEventListener('click',()=>location.reload());";

// The policy allows inline styles without a hash, so this text can change freely, but a font or
// image loaded by address would be blocked.
constexpr std::string_view kStyle =
    "body{font:15px system-ui,sans-serif;margin:4em auto;max-width:36em;padding:0 1em;"
    "color:#222;background:#fff}h1{font-size:1.6em;font-weight:600}"
    "#address{font-family:monospace;word-break:break-all;color:#555}"
    "button{margin-top:1em;padding:.5em 1.4em;font:inherit;border:0;border-radius:4px;"
    "background:#1f5fa8;color:#fff}button:focus{outline:2px solid #0b3c75;outline-offset:2px}"
    "@media (prefers-color-scheme:dark){body{background:#1e1e1e;color:#ddd}"
    "#address{color:#aaa}}";

}  // namespace

// The first name in a supported language wins, so the tags "fr", "zh-CN", "en" give Chinese.
// English is the answer when none matches or the list is empty.
text_language text_language_for(const std::vector<std::string>& locale_names) {
  for (const std::string& name : locale_names) {
    const std::string tag = locale_to_language_tag(name);
    // The view points into tag, which must stay a named variable. A tag without a hyphen is taken
    // whole, since find then returns npos.
    const std::string_view language = std::string_view(tag).substr(0, tag.find('-'));
    if (language == "zh") return text_language::zh;
    if (language == "en") return text_language::en;
  }
  return text_language::en;
}

text_language user_text_language() {
  return text_language_for(platform::preferred_language_names());
}

error_page_text error_page_text_for(load_failure failure, text_language language) {
  for (const text_row& row : kTexts) {
    if (row.failure == failure) return language == text_language::zh ? row.zh : row.en;
  }
  // This recursion ends after one step because the table has a row for other; without that row it
  // would never end.
  return error_page_text_for(load_failure::other, language);
}

std::string error_page_html(load_failure failure, text_language language,
                            std::string_view address) {
  error_page_text text = error_page_text_for(failure, language);
  std::string html;
  html += "<!DOCTYPE html><html lang=\"";
  html += language == text_language::zh ? "zh" : "en";
  html += "\"><head><meta charset=\"utf-8\">";
  // The policy has to come before the style and script, as one given in a meta element governs
  // only what follows it.
  html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; script-src ";
  html += script_source(kReloadScript);
  html += "\"><meta name=\"color-scheme\" content=\"light dark\"><title>";
  html += escape_html(text.title);
  html += "</title><style>";
  html += kStyle;
  html += "</style></head><body><h1 id=\"title\">";
  html += escape_html(text.title);
  html += "</h1><p id=\"reason\">";
  html += escape_html(text.reason);
  html += "</p><p id=\"address\">";
  // The address comes from outside the table and may hold markup characters; escaped, it shows as
  // plain text.
  html += escape_html(address);
  html += "</p>";
  if (!text.hint.empty()) {
    html += "<p id=\"hint\">";
    html += escape_html(text.hint);
    html += "</p>";
  }
  html += "<button id=\"reload\" type=\"button\">";
  html += escape_html(text.reload);
  // The script runs as soon as it is parsed, so it must follow the button it looks up. It is
  // written unescaped, because character references are not decoded inside a script element and
  // would also change the hashed text.
  html += "</button><script>";
  html += kReloadScript;
  html += "</script></body></html>";
  return html;
}

}  // namespace tarvisk::framework
