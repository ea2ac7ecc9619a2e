// The embedded asset store: the frontend folder's files, each kept as a brotli stream.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvisk::context {

// One hash source of a content security policy, such as "'sha256-…'".
using csp_hash = std::string;

// Read-only once built, so any thread may look up without a lock.
class asset_store {
 public:
  using bytes = std::vector<unsigned char>;

  asset_store() = default;
  // `entries` maps path keys ("/index.html") to brotli streams.
  explicit asset_store(std::map<std::string, bytes> entries,
                       std::vector<csp_hash> global_hashes = {},
                       std::map<std::string, std::vector<csp_hash>> page_hashes = {});

  // Called once when the shell starts, before the start-up hook; this store needs no work.
  void startup() const {}
  // The entry's bytes, decompressed into a fresh buffer; nullopt when the key is absent or its
  // stream does not decompress.
  std::optional<bytes> lookup(const std::string& key) const;
  // Every key with its stored (compressed) bytes.
  const std::map<std::string, bytes>& list() const { return entries_; }
  // The store-wide hashes followed by those of `page_key`.
  std::vector<csp_hash> hashes_for(const std::string& page_key) const;

 private:
  std::map<std::string, bytes> entries_;
  std::vector<csp_hash> global_hashes_;
  std::map<std::string, std::vector<csp_hash>> page_hashes_;
};

// Decompresses one whole brotli stream; nullopt when it is corrupt, truncated or followed by
// more bytes.
std::optional<asset_store::bytes> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace tarvisk::context
