/*
 * Checks the page shown when a load fails: its wording for each failure and language, the choice
 * of the language from locale names, and the markup made from them. The address on that page comes
 * from outside, so the tests look closely at how it is escaped. The page also carries a script of
 * its own, which its content policy admits by hash; the last test works that hash out again from
 * the finished markup.
 */
#include "framework/error_page.h"

#include <gtest/gtest.h>

#include <string>

#include "context/services/digest.h"

namespace tarvisk::framework {
namespace {

// One failure in one language. The texts are written out in full, so a change of wording has to be
// made here as well.
struct text_row {
  const char* name;
  load_failure failure;
  text_language language;
  const char* title;
  const char* reason;
  bool retries;  // the page says it tries again by itself
};

class error_page_text_test : public testing::TestWithParam<text_row> {};

TEST_P(error_page_text_test, says_what_went_wrong) {
  const text_row& row = GetParam();
  error_page_text text = error_page_text_for(row.failure, row.language);
  EXPECT_EQ(text.title, row.title);
  EXPECT_EQ(text.reason, row.reason);
  // The hint is the part that says the page tries again by itself, so it must be empty exactly
  // when the failure is not retried.
  EXPECT_EQ(text.hint.empty(), !row.retries);
  // The button's label depends on the language alone, not on the failure.
  EXPECT_EQ(text.reload, row.language == text_language::zh ? "重新加载" : "Reload");
}

// Failures of the network or of an unreachable server are retried, since they can pass without the
// user. A bad certificate, a missing or refused one, a renderer that kept failing and an unknown
// error are not. Each failure has a row in both languages, and the two must agree on retrying: add
// new failures in pairs.
INSTANTIATE_TEST_SUITE_P(
    rows, error_page_text_test,
    testing::Values(
        // English
        text_row{"en_refused", load_failure::connection_refused, text_language::en,
                 "This page cannot be reached",
                 "The server refused the connection. It may be stopped or restarting.", true},
        text_row{"en_host_not_found", load_failure::host_not_found, text_language::en,
                 "This page cannot be reached",
                 "The server's address could not be found. Check the network connection.", true},
        text_row{"en_timed_out", load_failure::timed_out, text_language::en,
                 "This page cannot be reached", "The server took too long to answer.", true},
        text_row{"en_network_down", load_failure::network_down, text_language::en,
                 "This page cannot be reached", "This computer is not connected to the network.",
                 true},
        text_row{"en_connection_lost", load_failure::connection_lost, text_language::en,
                 "This page cannot be reached", "The connection to the server broke off.", true},
        text_row{"en_tls", load_failure::tls, text_language::en, "This connection is not secure",
                 "The server's certificate is not valid for this address, so the page was not "
                 "opened. There is no way past this: ask the dashboard's administrator.",
                 false},
        text_row{"en_certificate_required", load_failure::certificate_required,
                 text_language::en, "This page needs a certificate",
                 "The server asked for a certificate to identify you, and none was given, so "
                 "the page was not opened. Reload to choose one.",
                 false},
        text_row{"en_certificate_refused", load_failure::certificate_refused, text_language::en,
                 "The certificate was not accepted",
                 "The server did not accept the certificate that identifies you, so the page "
                 "was not opened. Reload to choose another, or ask the dashboard's "
                 "administrator.",
                 false},
        text_row{"en_renderer_failed", load_failure::renderer_failed, text_language::en,
                 "This page stopped working",
                 "The page failed several times in a row and was not reloaded again.", false},
        text_row{"en_other", load_failure::other, text_language::en,
                 "This page cannot be reached", "The page could not be loaded.", false},
        // Chinese
        text_row{"zh_refused", load_failure::connection_refused, text_language::zh,
                 "无法访问此页面", "服务器拒绝了连接，可能已停止或正在重启。", true},
        text_row{"zh_host_not_found", load_failure::host_not_found, text_language::zh,
                 "无法访问此页面", "找不到服务器的地址。请检查网络连接。", true},
        text_row{"zh_timed_out", load_failure::timed_out, text_language::zh, "无法访问此页面",
                 "服务器响应时间过长。", true},
        text_row{"zh_network_down", load_failure::network_down, text_language::zh,
                 "无法访问此页面", "此计算机未连接到网络。", true},
        text_row{"zh_connection_lost", load_failure::connection_lost, text_language::zh,
                 "无法访问此页面", "与服务器的连接中断。", true},
        text_row{"zh_tls", load_failure::tls, text_language::zh, "此连接不安全",
                 "服务器的证书对此地址无效，因此未打开此页面。无法绕过此错误，请联系仪表板管理员。",
                 false},
        text_row{"zh_certificate_required", load_failure::certificate_required,
                 text_language::zh, "此页面需要证书",
                 "服务器要求提供证书以确认您的身份，但未提供证书，因此未打开此页面。请重新加载以选择证书。",
                 false},
        text_row{"zh_certificate_refused", load_failure::certificate_refused, text_language::zh,
                 "证书未被接受",
                 "服务器未接受用于确认您身份的证书，因此未打开此页面。请重新加载以选择其他证书，或联系仪表板管理员。",
                 false},
        text_row{"zh_renderer_failed", load_failure::renderer_failed, text_language::zh,
                 "此页面已停止运行", "此页面连续多次出错，已不再自动重新加载。", false},
        text_row{"zh_other", load_failure::other, text_language::zh, "无法访问此页面",
                 "无法加载此页面。", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The locale names stand in order of preference, the first one wanted most.
struct language_row {
  const char* name;
  std::vector<std::string> locale_names;
  text_language language;
};

class text_language_test : public testing::TestWithParam<language_row> {};

TEST_P(text_language_test, first_language_with_texts) {
  EXPECT_EQ(text_language_for(GetParam().locale_names), GetParam().language);
}

// Names without texts are passed over: German leads on to zh_CN, while en_US ends the search
// before zh_CN is reached. The language part has to match as a whole, so zhx_YY is not Chinese.
// With nothing found, or an empty list, the answer is English.
INSTANTIATE_TEST_SUITE_P(
    rows, text_language_test,
    testing::Values(
        language_row{"chinese_locale", {"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"},
                     text_language::zh},
        language_row{"taiwan", {"zh_TW", "zh", "C"}, text_language::zh},
        language_row{"english_locale", {"en_GB.UTF-8", "en_GB", "en", "C"}, text_language::en},
        language_row{"german_then_chinese", {"de_DE", "de", "zh_CN", "zh", "C"},
                     text_language::zh},
        language_row{"english_before_chinese", {"en_US", "zh_CN"}, text_language::en},
        language_row{"c_locale", {"C.UTF-8", "C"}, text_language::en},
        language_row{"none", {}, text_language::en},
        language_row{"not_a_prefix", {"zhx_YY", "C"}, text_language::en}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(error_page_html, escapes_the_address_and_runs_only_its_own_script) {
  std::string html = error_page_html(load_failure::connection_refused, text_language::en,
                                     "https://dashboard.test/<script>alert(1)</script>&\"x\"");
  // Each character is escaped once. If "&" were replaced after "<", the "&lt;" just made would
  // turn into "&amp;lt;" and this search would fail.
  EXPECT_NE(html.find("https://dashboard.test/&lt;script&gt;alert(1)&lt;/script&gt;&amp;"
                      "&quot;x&quot;"),
            std::string::npos);
  // The page has a script element of its own, so the search includes "alert" to find only the one
  // from the address.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  // The policy starts from nothing allowed and then admits inline styles and the script with the
  // given hash.
  EXPECT_NE(html.find("content=\"default-src 'none'; style-src 'unsafe-inline'; "
                      "script-src 'sha256-"),
            std::string::npos);
  EXPECT_NE(html.find("<button id=\"reload\" type=\"button\">Reload</button>"),
            std::string::npos);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
}

// The language must reach the html element as well as the texts. A TLS failure is not retried, so
// the hint element is left out altogether, not left empty.
TEST(error_page_html, in_chinese) {
  std::string html = error_page_html(load_failure::tls, text_language::zh, "https://a.test/");
  EXPECT_NE(html.find("<html lang=\"zh\">"), std::string::npos);
  EXPECT_NE(html.find("<title>此连接不安全</title>"), std::string::npos);
  EXPECT_EQ(html.find("id=\"hint\""), std::string::npos);
}


// The expected text is the escaped source, not what a reader of the page would see.
struct escape_row {
  const char* name;
  std::string address;
  std::string shown;  // as the page's markup holds it
};

class error_page_address_test : public testing::TestWithParam<escape_row> {};

// The closing tag is part of the search, so anything extra after the address fails too. On failure
// the whole page is printed.
TEST_P(error_page_address_test, shows_the_address_as_text) {
  std::string html = error_page_html(load_failure::other, text_language::en, GetParam().address);
  EXPECT_NE(html.find("<p id=\"address\">" + GetParam().shown + "</p>"), std::string::npos)
      << html;
}

// Control characters become lowercase hex references without leading zeros: byte 0x0b gives &#xb;.
// Tab, line feed and carriage return stay as they are. Of the C1 range, U+0080 and U+009F at its
// ends are escaped but U+0085, next line, stays, and U+00A0 just after the range is untouched.
INSTANTIATE_TEST_SUITE_P(
    rows, error_page_address_test,
    testing::Values(
        escape_row{"apostrophe", "a'b", "a&apos;b"},
        escape_row{"c0_controls", "a\x01" "b\x1f\x7f\x0b\x0c\x0e",
                   "a&#x1;b&#x1f;&#x7f;&#xb;&#xc;&#xe;"},
        escape_row{"line_controls_stay", "a\tb\nc\rd", "a\tb\nc\rd"},
        escape_row{"c1_controls", "a\xc2\x80" "b\xc2\x9f", "a&#x80;b&#x9f;"},
        escape_row{"next_line_stays", "x\xc2\x85y", "x\xc2\x85y"},
        escape_row{"other_characters_stay", "\xc3\xa9\xc2\xa0填", "\xc3\xa9\xc2\xa0填"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(error_page_html, the_policy_names_the_hash_of_its_script) {
  std::string html = error_page_html(load_failure::timed_out, text_language::en, "https://a.test/");
  // 8 is the length of "<script>", so the text starts right after the tag. The hash covers every
  // byte between the tags, spaces and line breaks included; a script that differs from its hash by
  // one byte would not be run by the browser.
  const std::size_t start = html.find("<script>") + 8;
  const std::string script = html.substr(start, html.find("</script>") - start);
  auto digest = context::services::sha256(script);
  ASSERT_TRUE(digest.ok());
  // The search ends with the quote that closes the attribute, which proves that no further script
  // source follows the hash.
  EXPECT_NE(html.find("script-src 'sha256-" + context::services::base64_encode(digest.value()) +
                      "'\""),
            std::string::npos);
}

}  // namespace
}  // namespace tarvisk::framework
