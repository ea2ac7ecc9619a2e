// The path functions of the system the program is built for, chosen here and nowhere else.
#pragma once

#ifdef _WIN32
#include "framework/windows_path.h"
#else
#include "framework/posix_path.h"
#endif

namespace tarvisk::framework {

#ifdef _WIN32
namespace native_path = windows_path;
#else
namespace native_path = posix_path;
#endif

}  // namespace tarvisk::framework
