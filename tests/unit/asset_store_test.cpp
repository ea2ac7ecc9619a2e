/*
 * Exercises the in-memory store that keeps assets compressed and decompresses them on lookup,
 * together with the store and the default window icon that build_context ships. Entries are made
 * by compressing text, and lookups are compared with the plain bytes. Damaged entries are checked
 * next to an intact one, which shows that the damage is what makes them absent.
 */
#include "context/asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "context/app_context.h"

namespace tarvisk::context {
namespace {

using bytes = asset_store::bytes;

// The size is the capacity on the way in and the written length on the way out, hence the resize
// before returning.
bytes compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

bytes of(const std::string& text) { return bytes(text.begin(), text.end()); }

TEST(asset_store_test, decompresses_every_look_up_afresh) {
  const asset_store store({{"/index.html", compress("<p>hi</p>")}});
  const auto first = store.lookup("/index.html");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, of("<p>hi</p>"));
  // The second lookup must equal the first: reading an entry neither consumes nor alters what is
  // stored.
  EXPECT_EQ(store.lookup("/index.html"), first);
  EXPECT_EQ(store.lookup("/missing"), std::nullopt);
  // Keys compare exactly.
  EXPECT_EQ(store.lookup("index.html"), std::nullopt);
  EXPECT_EQ(store.lookup("/INDEX.html"), std::nullopt);
}

TEST(asset_store_test, an_entry_that_does_not_decompress_is_absent) {
  // The repeated letter makes the stream much shorter than its text. Cutting two bytes leaves it
  // without its end, and the decoder must reject it even if it has already produced output; one
  // extra byte after a complete stream is rejected as well.
  const bytes good = compress(std::string(300, 'x') + "tail");
  bytes truncated(good.begin(), good.end() - 2);
  bytes trailing = good;
  trailing.push_back(0x00);
  const asset_store store({{"/empty", {}},
                           {"/garbage", of("not a brotli stream")},
                           {"/truncated", truncated},
                           {"/trailing", trailing},
                           {"/good", good}});
  for (const char* key : {"/empty", "/garbage", "/truncated", "/trailing"})
    EXPECT_EQ(store.lookup(key), std::nullopt) << key;
  EXPECT_EQ(store.lookup("/good"), of(std::string(300, 'x') + "tail"));
}

TEST(asset_store_test, lists_stored_bytes_and_hashes_page_after_store) {
  const bytes stored = compress("a");
  // The second argument holds hashes that apply to all keys, the third those of single pages.
  const asset_store store({{"/a.html", stored}}, {"'sha256-store'"},
                          {{"/a.html", {"'sha256-page'"}}});
  ASSERT_EQ(store.list().size(), 1u);
  // The listing hands out the compressed bytes as stored, unlike lookup.
  EXPECT_EQ(store.list().at("/a.html"), stored);
  // Order matters in this comparison: the store's hashes precede the page's. A key without hashes
  // of its own, even one that is not stored, still gets the store's.
  EXPECT_EQ(store.hashes_for("/a.html"),
            (std::vector<csp_hash>{"'sha256-store'", "'sha256-page'"}));
  EXPECT_EQ(store.hashes_for("/b.html"), (std::vector<csp_hash>{"'sha256-store'"}));
}

TEST(asset_store_test, shipped_store_holds_the_fallback_page) {
  const result<app_context> built = build_context();
  ASSERT_TRUE(built.ok()) << built.message();
  const asset_store& store = built.value().assets();
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.lookup("/index.html"),
            of("<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Tarvisk</title>"
               "</head><body></body></html>\r\n"));
  EXPECT_TRUE(store.hashes_for("/index.html").empty());
}

TEST(window_icon_test, default_icon_is_32_pixels_square_on_a_transparent_background) {
  const result<app_context> built = build_context();
  ASSERT_TRUE(built.ok()) << built.message();
  const std::optional<window_icon>& icon = built.value().default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // 32 x 32 pixels of 4 bytes each make 4096. This has to be an ASSERT, since the indexing below
  // relies on that length.
  ASSERT_EQ(icon->rgba.size(), 4096u);
  // Alpha of the four corners' pixels: the artwork leaves them clear.
  for (std::size_t pixel : {0u, 31u, 32u * 31u, 32u * 32u - 1})
    EXPECT_EQ(icon->rgba[pixel * 4 + 3], 0) << pixel;
  // And it draws something.
  std::size_t opaque = 0;
  // Alpha is the last byte of each pixel, so the walk starts at 3 and steps by 4. Of 1024 pixels,
  // more than a quarter must be fully opaque.
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4) opaque += icon->rgba[i] == 255;
  EXPECT_GT(opaque, 256u);
  EXPECT_EQ(built.value().app_icon(), std::nullopt);
}

}  // namespace
}  // namespace tarvisk::context
