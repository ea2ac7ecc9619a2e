/*
 * Computes SHA-256 through a BCrypt provider and hash object, and base64 through CryptoAPI. In
 * `sha256` the first failing call is noted in `failed` and the later hashing steps are skipped, so
 * that the handles opened so far are still closed before the error is returned.
 */
#include "context/services/digest.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>

namespace tarvisk::context::services {
namespace {

error bcrypt_error(const char* call, NTSTATUS status) {
  char code[16];
  // Ten characters and the terminating zero, which fit in 16.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return error{std::string("SHA-256 is not available: ") + call + " " + code};
}

}  // namespace

result<sha256_digest> sha256(std::string_view data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  // Negative NTSTATUS values are failures; nothing is open yet, so returning at once leaks
  // nothing.
  if (status < 0) return bcrypt_error("BCryptOpenAlgorithmProvider", status);
  BCRYPT_HASH_HANDLE hash = nullptr;
  sha256_digest digest{};
  const char* failed = nullptr;
  status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (status < 0) {
    failed = "BCryptCreateHash";
  } else {
    // BCryptHashData takes no const input; it does not write to it.
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    status = BCryptHashData(hash, bytes, static_cast<ULONG>(data.size()), 0);
    if (status < 0) failed = "BCryptHashData";
    if (!failed) {
      status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      if (status < 0) failed = "BCryptFinishHash";
    }
    // The hash goes before the provider it was created from.
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  // `status` still holds the failing call's code, as the results of the two closing calls are not
  // stored in it.
  if (failed) return bcrypt_error(failed, status);
  return digest;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  // With no buffer the call only measures, counting the terminating zero; the second call sets
  // `length` to the characters without it. For a 32-byte digest that is 45, then 44.
  if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), kFlags, nullptr,
                            &length))
    return {};
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), kFlags, text.data(),
                            &length))
    return {};
  text.resize(length);  // without the terminating zero
  return text;
}

}  // namespace tarvisk::context::services
