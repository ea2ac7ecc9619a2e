#include "framework/error_page.h"

#include <glib.h>

#include <array>

namespace tarvisk::framework {
namespace {

constexpr std::string_view kUnreachableEn = "This page cannot be reached";
constexpr std::string_view kUnreachableZh = "无法访问此页面";
constexpr std::string_view kRetryHintEn =
    "Tarvisk tries again by itself and shows the page as soon as it can be reached.";
constexpr std::string_view kRetryHintZh = "Tarvisk 会自动重试，一旦可以访问就会显示此页面。";

struct text_row {
  load_failure failure;
  error_page_text en;
  error_page_text zh;
};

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
    text_row{load_failure::tls,
             {"This connection is not secure",
              "The server's certificate is not valid for this address, so the page was not "
              "opened. There is no way past this: ask the dashboard's administrator.",
              "", "Reload"},
             {"此连接不安全", "服务器的证书对此地址无效，因此未打开此页面。无法绕过此错误，请联系仪表板管理员。",
              "", "重新加载"}},
    text_row{load_failure::renderer_failed,
             {"This page stopped working",
              "The page failed several times in a row and was not reloaded again.", "", "Reload"},
             {"此页面已停止运行", "此页面连续多次出错，已不再自动重新加载。", "", "重新加载"}},
    text_row{load_failure::other,
             {kUnreachableEn, "The page could not be loaded.", "", "Reload"},
             {kUnreachableZh, "无法加载此页面。", "", "重新加载"}},
};

std::string escape_html(std::string_view text) {
  g_autofree char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  return escaped;
}

// The policy's hash of the page's one script.
std::string script_hash(std::string_view script) {
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  g_autofree char* encoded = g_base64_encode(digest.data(), length);
  return std::string("'sha256-") + encoded + "'";
}

constexpr std::string_view kReloadScript =
    "document.getElementById('reload').addEventListener('click',()=>location.reload());";

constexpr std::string_view kStyle =
    "body{font:15px system-ui,sans-serif;margin:4em auto;max-width:36em;padding:0 1em;"
    "color:#222;background:#fff}h1{font-size:1.6em;font-weight:600}"
    "#address{font-family:monospace;word-break:break-all;color:#555}"
    "button{margin-top:1em;padding:.5em 1.4em;font:inherit;border:0;border-radius:4px;"
    "background:#1f5fa8;color:#fff}button:focus{outline:2px solid #0b3c75;outline-offset:2px}"
    "@media (prefers-color-scheme:dark){body{background:#1e1e1e;color:#ddd}"
    "#address{color:#aaa}}";

}  // namespace

text_language text_language_for(const std::vector<std::string>& locale_names) {
  for (const std::string& name : locale_names) {
    std::string_view language(name);
    language = language.substr(0, language.find_first_of("_.@-"));
    if (language == "zh") return text_language::zh;
    if (language == "en") return text_language::en;
  }
  return text_language::en;
}

text_language user_text_language() {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  return text_language_for(names);
}

error_page_text error_page_text_for(load_failure failure, text_language language) {
  for (const text_row& row : kTexts) {
    if (row.failure == failure) return language == text_language::zh ? row.zh : row.en;
  }
  return error_page_text_for(load_failure::other, language);
}

std::string error_page_html(load_failure failure, text_language language,
                            std::string_view address) {
  error_page_text text = error_page_text_for(failure, language);
  std::string html;
  html += "<!DOCTYPE html><html lang=\"";
  html += language == text_language::zh ? "zh" : "en";
  html += "\"><head><meta charset=\"utf-8\">";
  html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; script-src ";
  html += script_hash(kReloadScript);
  html += "\"><meta name=\"color-scheme\" content=\"light dark\"><title>";
  html += escape_html(text.title);
  html += "</title><style>";
  html += kStyle;
  html += "</style></head><body><h1 id=\"title\">";
  html += escape_html(text.title);
  html += "</h1><p id=\"reason\">";
  html += escape_html(text.reason);
  html += "</p><p id=\"address\">";
  html += escape_html(address);
  html += "</p>";
  if (!text.hint.empty()) {
    html += "<p id=\"hint\">";
    html += escape_html(text.hint);
    html += "</p>";
  }
  html += "<button id=\"reload\" type=\"button\">";
  html += escape_html(text.reload);
  html += "</button><script>";
  html += kReloadScript;
  html += "</script></body></html>";
  return html;
}

}  // namespace tarvisk::framework
