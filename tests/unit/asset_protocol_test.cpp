/*
 * Drives the handler of in-app addresses from the URI to the finished response: which stored asset
 * answers, under which content type, status and headers. The tests build an asset_store from
 * Brotli-compressed text, or take the shipped one from build_context, pass it to
 * answer_asset_request and compare the decompressed body. Store keys start with a slash and carry
 * no scheme or host. The parameterised table calls asset_content_type by itself, so a wrong type
 * can be told apart from a wrong choice of asset.
 */
#include "framework/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "context/app_context.h"

#include "own_addresses.h"

namespace tarvisk::framework {
namespace {

using context::asset_store;

using test::kDashboard;

// Makes a store entry out of readable text. The size variable goes in as the capacity of the
// buffer and comes back as the number of bytes written, so the buffer has to be allocated from it
// before the call and trimmed by it afterwards.
asset_store::bytes compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  asset_store::bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  // Without the trim, the unused zeros of the buffer would follow the stream, and the store treats
  // a stream with trailing bytes as absent.
  out.resize(size);
  return out;
}

std::string text_of(const scheme_response& response) {
  return std::string(response.body.begin(), response.body.end());
}

using header_list = std::vector<std::pair<std::string, std::string>>;

// The bytes are a std::string rather than a C string because some rows hold NUL bytes, which would
// otherwise end the data early.
struct type_row {
  const char* name;
  const char* path;
  std::string bytes;
  const char* expected;
};
// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// type_row. A failing row then shows its path instead of a dump of the struct.
void PrintTo(const type_row& row, std::ostream* os) { *os << row.path; }

class asset_content_type_test : public testing::TestWithParam<type_row> {};

TEST_P(asset_content_type_test, comes_from_the_bytes_or_an_svg_name) {
  const type_row& row = GetParam();
  // Only a view of the row's bytes is passed on; the row belongs to GoogleTest's parameter and
  // outlives the call.
  const auto* data = reinterpret_cast<const unsigned char*>(row.bytes.data());
  EXPECT_EQ(asset_content_type(row.path, {data, row.bytes.size()}), row.expected);
}

constexpr char kFallback[] =
    "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Tarvisk</title></head>"
    "<body></body></html>\r\n";
// Holds NUL bytes in the middle, so the rows pass sizeof minus one as the length: 16 bytes without
// the terminator. Built from the bare pointer, the string would stop after the first 8.
constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

// The names become test names and must be unique. HTML bytes called style.css stay text/html,
// while the same bytes called logo.svg become image/svg+xml: the path decides only when it ends in
// .svg, so logo.svg.html goes by its bytes again.
INSTANTIATE_TEST_SUITE_P(
    rows, asset_content_type_test,
    testing::Values(
        // from the bytes, whatever the name says
        type_row{"html", "index.html", kFallback, "text/html"},
        type_row{"html_under_another_name", "reports/daily", kFallback, "text/html"},
        type_row{"html_named_css", "style.css", kFallback, "text/html"},
        type_row{"png", "index.html", std::string(kPngStart, sizeof kPngStart - 1), "image/png"},
        type_row{"pdf", "a", "%PDF-1.7\n", "application/pdf"},
        type_row{"plain_text", "a.html", "plain words\n", "text/plain"},
        type_row{"empty", "index.html", "", "application/x-zerosize"},
        type_row{"binary", "a", std::string("\x00\x01\x02\xff\xfe", 5), "application/octet-stream"},
        // an .svg path takes its extension's type
        type_row{"svg_path", "logo.svg", kFallback, "image/svg+xml"},
        type_row{"svg_in_folder", "img/logo.svg", std::string(kPngStart, sizeof kPngStart - 1),
                 "image/svg+xml"},
        type_row{"svg_only_at_the_end", "logo.svg.html", kFallback, "text/html"}),
    [](const testing::TestParamInfo<type_row>& info) { return info.param.name; });

TEST(asset_protocol_test, every_path_of_the_shipped_store_gets_the_fallback_page) {
  const result<context::app_context> built = context::build_context();
  ASSERT_TRUE(built.ok()) << built.message();
  // This reference points into the built context, which therefore has to live until the end of the
  // test.
  const asset_store& store = built.value().assets();
  // None of these paths is a key of the store, apart from index.html once its slash, query and
  // fragment are gone. Parent segments and an escape that is not valid UTF-8 (%FF) end at the
  // fallback page too, not at an error.
  for (const char* uri :
       {"tarvisk://localhost/", "tarvisk://localhost/reports/daily",
        "tarvisk://localhost/index.html/", "tarvisk://localhost/index.html?x=1#top",
        "tarvisk://localhost/../../etc/passwd", "tarvisk://localhost/a%FF"}) {
    const scheme_response response = answer_asset_request(store, uri, kDashboard);
    EXPECT_EQ(response.status, 200u) << uri;
    EXPECT_EQ(response.content_type, "text/html") << uri;
    EXPECT_EQ(text_of(response), kFallback) << uri;
    EXPECT_EQ(response.headers, (header_list{{"Access-Control-Allow-Origin", kDashboard}})) << uri;
  }
  // The type follows the requested path, not the key that answered: the body is the HTML page, yet
  // it is labelled as SVG.
  const scheme_response svg =
      answer_asset_request(store, "tarvisk://localhost/logo.svg", kDashboard);
  EXPECT_EQ(svg.status, 200u);
  EXPECT_EQ(svg.content_type, "image/svg+xml");
  EXPECT_EQ(text_of(svg), kFallback);
}

// Pins the order of candidates. For reports/daily both /reports/daily.html and
// /reports/daily/index.html are held, and the .html key wins; the folder's index answers only when
// asked for by name or when the .html key is missing or unreadable. The root /index.html comes
// last, as reports/weekly shows.
TEST(asset_protocol_test, first_candidate_held_wins) {
  const asset_store store({{"/index.html", compress("root")},
                           {"/reports.html", compress("reports page")},
                           {"/reports/daily/index.html", compress("daily index")},
                           {"/reports/daily.html", compress("daily page")},
                           {"/broken.html", {1, 2, 3}},
                           {"/broken/index.html", compress("broken's index")}});
  const auto body = [&](const char* uri) {
    return text_of(answer_asset_request(store, uri, kDashboard));
  };
  EXPECT_EQ(body("tarvisk://localhost/reports"), "reports page");
  EXPECT_EQ(body("tarvisk://localhost/reports/daily"), "daily page");
  EXPECT_EQ(body("tarvisk://localhost/reports/daily/index.html"), "daily index");
  EXPECT_EQ(body("tarvisk://localhost/reports/weekly"), "root");
  // A stored stream that does not decompress counts as absent: the next candidate answers.
  EXPECT_EQ(body("tarvisk://localhost/broken"), "broken's index");
}

// With no /index.html to fall back on, the error names the path as it was understood: without
// leading or trailing slash, without the query and percent-decoded, so a%20b/ reads "a b". An
// empty path is reported as index.html.
TEST(asset_protocol_test, store_without_index_answers_500_with_the_path) {
  const asset_store store({{"/app.html", compress("app")}});
  for (const auto& [uri, text] : std::vector<std::pair<const char*, const char*>>{
           {"tarvisk://localhost/", "asset not found: index.html"},
           {"tarvisk://localhost/reports/daily?x=1", "asset not found: reports/daily"},
           {"tarvisk://localhost/a%20b/", "asset not found: a b"}}) {
    const scheme_response response = answer_asset_request(store, uri, kDashboard);
    EXPECT_EQ(response.status, 500u) << uri;
    EXPECT_EQ(response.content_type, "text/plain") << uri;
    EXPECT_EQ(text_of(response), text) << uri;
  }
  // The same store still answers a path it can match, here through /app.html, so the 500 comes
  // from the missing asset and not from the missing index alone.
  EXPECT_EQ(text_of(answer_asset_request(store, "tarvisk://localhost/app", kDashboard)), "app");
}

TEST(asset_protocol_test, configured_headers_follow_the_allowed_origin) {
  const asset_store store({{"/index.html", compress("root")}});
  const scheme_response response = answer_asset_request(
      store, "tarvisk://localhost/", "https://other.example", {{"X-Frame-Options", "DENY"}});
  // The lists are compared in order: the origin header comes first with the value passed in, then
  // the configured ones.
  EXPECT_EQ(response.headers, (header_list{{"Access-Control-Allow-Origin", "https://other.example"},
                                           {"X-Frame-Options", "DENY"}}));
}

}  // namespace
}  // namespace tarvisk::framework
