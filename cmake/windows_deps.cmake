# Libraries of the Windows build. Debian has no GLib, GTK or WebKitGTK for mingw: libbrotli and
# GoogleTest are built from Debian's sources into a prefix by scripts/windows-deps, and
# nlohmann-json is the header-only Debian package, as on Linux. The targets keep the names the
# Linux build gets, so the layers' CMake files name them once.
set(TARVISK_WINDOWS_DEPS "${PROJECT_BINARY_DIR}/deps/prefix" CACHE PATH
    "Prefix holding libbrotli and GoogleTest built for Windows (scripts/windows-deps)")

# Searched in the prefix alone: the toolchain file limits every other search to the mingw root.
find_library(TARVISK_BROTLIDEC brotlidec-static PATHS "${TARVISK_WINDOWS_DEPS}/lib"
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(TARVISK_BROTLIENC brotlienc-static PATHS "${TARVISK_WINDOWS_DEPS}/lib"
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(TARVISK_BROTLICOMMON brotlicommon-static PATHS "${TARVISK_WINDOWS_DEPS}/lib"
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARVISK_BROTLIDEC OR NOT TARVISK_BROTLIENC OR NOT TARVISK_BROTLICOMMON)
  message(FATAL_ERROR "libbrotli for Windows is not in ${TARVISK_WINDOWS_DEPS}: run scripts/windows-deps")
endif()
add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
target_include_directories(PkgConfig::BROTLI INTERFACE "${TARVISK_WINDOWS_DEPS}/include")
target_link_libraries(PkgConfig::BROTLI INTERFACE
  ${TARVISK_BROTLIENC} ${TARVISK_BROTLIDEC} ${TARVISK_BROTLICOMMON})

if(TARVISK_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED PATHS "${TARVISK_WINDOWS_DEPS}" NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
endif()

# Only the library's own folder: the rest of /usr/include is the build machine's C library.
find_path(TARVISK_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARVISK_NLOHMANN_JSON)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install Debian's nlohmann-json3-dev")
endif()
set(nlohmann_include "${PROJECT_BINARY_DIR}/nlohmann-json-include")
file(MAKE_DIRECTORY "${nlohmann_include}")
file(CREATE_LINK "${TARVISK_NLOHMANN_JSON}/nlohmann" "${nlohmann_include}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${nlohmann_include}")
