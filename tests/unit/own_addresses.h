// The shell's own addresses on the system the tests run on: the asset store's origin, a page of
// it, and the IPC endpoint's origin and base; and the asset store's origin as the other system
// writes it, which is nobody's here. Also the dashboard that the tests are built for, and a page of it.
#pragma once

namespace tarvisk::test {

inline constexpr char kDashboard[] = "https://dashboard.test";
inline constexpr char kDashboardPage[] = "https://dashboard.test/fleet?car=1";

#if defined(_WIN32)
inline constexpr char kAssetOrigin[] = "http://tarvisk.localhost";
inline constexpr char kAssetPage[] = "http://tarvisk.localhost/index.html";
inline constexpr char kIpcOrigin[] = "http://ipc.localhost";
inline constexpr char kIpcBase[] = "http://ipc.localhost/";
inline constexpr char kForeignAssetOrigin[] = "tarvisk://localhost";
#else
inline constexpr char kAssetOrigin[] = "tarvisk://localhost";
inline constexpr char kAssetPage[] = "tarvisk://localhost/index.html";
inline constexpr char kIpcOrigin[] = "ipc://localhost";
inline constexpr char kIpcBase[] = "ipc://localhost/";
inline constexpr char kForeignAssetOrigin[] = "http://tarvisk.localhost";
#endif

}  // namespace tarvisk::test
