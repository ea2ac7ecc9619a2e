// The shell's own addresses on the system the tests run on: the asset store's origin, a page of
// it, and the IPC endpoint's base.
#pragma once

namespace tarvisk::test {

#if defined(_WIN32)
inline constexpr char kAssetOrigin[] = "http://tarvisk.localhost";
inline constexpr char kAssetPage[] = "http://tarvisk.localhost/index.html";
inline constexpr char kIpcBase[] = "http://ipc.localhost/";
#else
inline constexpr char kAssetOrigin[] = "tarvisk://localhost";
inline constexpr char kAssetPage[] = "tarvisk://localhost/index.html";
inline constexpr char kIpcBase[] = "ipc://localhost/";
#endif

}  // namespace tarvisk::test
