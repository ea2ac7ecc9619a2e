/*
 * Holds each entry as a brotli stream and unpacks it when it is looked up, and joins store-wide
 * hashes with those of one page. Look-ups change no member, and every decompression has a decoder
 * and a buffer of its own.
 */
#include "context/asset_store.h"

#include <brotli/decode.h>

#include <memory>
#include <utility>

namespace tarvisk::context {
namespace {

// Lets unique_ptr destroy the decoder on every way out of the function below.
struct decoder_free {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<asset_store::bytes> brotli_decompress(const unsigned char* data, std::size_t size) {
  const std::unique_ptr<BrotliDecoderState, decoder_free> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  asset_store::bytes out;
  const uint8_t* next_in = data;
  std::size_t available_in = size;
  for (;;) {
    unsigned char chunk[16 * 1024];
    uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    const BrotliDecoderResult step = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moved next_out, so this range is just what the round wrote. It is appended
    // before the result is looked at, since the last round brings bytes too.
    out.insert(out.end(), chunk, next_out);
    switch (step) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Goes on with the outer loop: next_in and available_in already stand where the decoder
        // stopped, and the chunk is used afresh.
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // Bytes after the stream's end.
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // Truncated: there is no more.
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

asset_store::asset_store(std::map<std::string, bytes> entries, std::vector<csp_hash> global_hashes,
                         std::map<std::string, std::vector<csp_hash>> page_hashes)
    : entries_(std::move(entries)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<asset_store::bytes> asset_store::lookup(const std::string& key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // Nothing is cached: each look-up pays for its own decompression.
  return brotli_decompress(found->second.data(), found->second.size());
}

// A page without an entry gets just the store-wide hashes; duplicates are kept.
std::vector<csp_hash> asset_store::hashes_for(const std::string& page_key) const {
  std::vector<csp_hash> hashes = global_hashes_;
  if (const auto page = page_hashes_.find(page_key); page != page_hashes_.end())
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  return hashes;
}

}  // namespace tarvisk::context
