# The dashboard origin is fixed at build time: an https origin with a host name and nothing else.
set(TARVISK_DEMO_ORIGIN "https://dashboard.test")
set(TARVISK_DASHBOARD_ORIGIN "" CACHE STRING
    "Origin of the remote dashboard, for example https://dashboard.example.com")

if(TARVISK_DASHBOARD_ORIGIN STREQUAL "")
  message(WARNING "TARVISK_DASHBOARD_ORIGIN is not set: building for the demo dashboard at "
                  "${TARVISK_DEMO_ORIGIN}. Pass -DTARVISK_DASHBOARD_ORIGIN=https://<host> "
                  "for a real deployment.")
  set(tarvisk_origin "${TARVISK_DEMO_ORIGIN}")
else()
  set(tarvisk_origin "${TARVISK_DASHBOARD_ORIGIN}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/validate_origin.cmake)
tarvisk_validate_origin("${tarvisk_origin}" tarvisk_origin_error)
if(tarvisk_origin_error)
  message(FATAL_ERROR "TARVISK_DASHBOARD_ORIGIN \"${tarvisk_origin}\" is not a valid dashboard "
                      "origin: ${tarvisk_origin_error}. Expected https://<host name>, with no "
                      "port, path or trailing slash.")
endif()
set(TARVISK_ORIGIN "${tarvisk_origin}")
