# The sanitizer builds' configurations, sourced by scripts/test-sanitizers and scripts/fuzz so
# that both configure a folder alike and neither rebuilds what the other built. Needs $root.
#   build-asan  AddressSanitizer and UBSan: the program, its tests and the fuzz targets;
#   build-tsan  ThreadSanitizer: the unit tests of the threaded paths.
# Both with clang: it builds them in about 60 % of GCC's processor time, and libFuzzer needs it.

# configure_sanitizer_build FOLDER CMAKE-ARGS...: configures FOLDER with clang and ARGS. A
# folder configured before with another compiler starts afresh: CMake keeps a folder's compiler.
configure_sanitizer_build() {
  local folder=$1 fresh=()
  shift
  if [ -f "$folder/CMakeCache.txt" ] &&
     ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$folder/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  cmake "${fresh[@]}" -S "$root" -B "$folder" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTARVISK_DASHBOARD_ORIGIN=https://dashboard.test "$@"
}

configure_asan() {
  configure_sanitizer_build "$root/build-asan" -DTARVISK_SANITIZE=ON -DTARVISK_FUZZ=ON
}

configure_tsan() {
  configure_sanitizer_build "$root/build-tsan" -DTARVISK_SANITIZE_THREAD=ON
}
