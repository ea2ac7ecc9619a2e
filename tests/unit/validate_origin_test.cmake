# Checks tarvisk_validate_origin against a table of origins and the exact reason for each.
# Run as `cmake -P validate_origin_test.cmake`; stops at the first mismatch.
# The same policies as the project, under which the function runs at configure time.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/validate_origin.cmake)

set(checked 0)
macro(expect origin expected)
  tarvisk_validate_origin("${origin}" reason)
  if(NOT reason STREQUAL "${expected}")
    message(FATAL_ERROR "origin \"${origin}\": expected reason \"${expected}\", got \"${reason}\"")
  endif()
  math(EXPR checked "${checked} + 1")
endmacro()

string(REPEAT "a" 63 label_63)
string(REPEAT "a" 64 label_64)

# accepted
expect("https://dashboard.test" "")
expect("https://a-b.example.co" "")
expect("https://10.0.0.1" "")
expect("https://${label_63}.example" "")

# refused
expect("http://x" "the scheme must be https")
expect("ftp://x" "the scheme must be https")
expect("https://" "the host name is missing")
expect("https://x/" "it must not end with a slash")
expect("https://x/path" "it must not have a path")
expect("https://x?q" "it must not have a query or fragment")
expect("https://x#f" "it must not have a query or fragment")
expect("https://user@x" "it must not have user information")
expect("https://x:443" "it must not have a port")
expect("https://Upper.Case" "the host name may hold only lower-case letters, digits, '-' and '.'")
expect("https://a_b.example" "the host name may hold only lower-case letters, digits, '-' and '.'")
expect("https://a..b" "the host name has an empty label")
expect("https://.a" "the host name has an empty label")
expect("https://a." "the host name has an empty label")
expect("https://-a.b" "the host name label \"-a\" begins or ends with '-'")
expect("https://a.b-" "the host name label \"b-\" begins or ends with '-'")
expect("https://${label_63}.${label_63}.${label_63}.${label_63}"
       "the host name is longer than 253 characters")
expect("https://${label_64}.example"
       "the host name label \"${label_64}\" is longer than 63 characters")

message(STATUS "validate_origin: ${checked} origins checked, all as expected")
