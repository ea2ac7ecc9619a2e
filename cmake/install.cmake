# What `cmake --install` puts where, and the Debian package that CPack makes from it.
#
#   <prefix>/libexec/tarvisk/tarvisk, libtarvisk-webkit.so   side by side: the executable loads
#                                                           the engine module from its own folder
#   <prefix>/libexec/tarvisk/tarvisk-web-extensions/        the web process extension
#   <prefix>/bin/tarvisk                                    a link to the executable
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/com.quenda.mirola.png, the desktop entry and the
#   AppStream metainfo, named after the identifier, which is also the windows' class.
include(GNUInstallDirs)

set(tarvisk_app_id ${TARVISK_IDENTIFIER})
set(tarvisk_private_dir ${CMAKE_INSTALL_LIBEXECDIR}/tarvisk)

install(TARGETS tarvisk RUNTIME DESTINATION ${tarvisk_private_dir})
install(TARGETS tarvisk-webkit LIBRARY DESTINATION ${tarvisk_private_dir}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The engine's web processes load every module of this folder beside the engine module.
install(TARGETS tarvisk-web-extension
        LIBRARY DESTINATION ${tarvisk_private_dir}/tarvisk-web-extensions
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RELATIVE_PATH tarvisk_link_target ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_BINARY_DIR}/${tarvisk_private_dir}/tarvisk)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install)
file(CREATE_LINK ${tarvisk_link_target} ${PROJECT_BINARY_DIR}/install/tarvisk SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install/tarvisk DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(size 16 24 32 48 64 256)
  install(FILES resources/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${tarvisk_app_id}.png)
endforeach()
install(FILES resources/${tarvisk_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The files that name the version get it from project().
foreach(source resources/${tarvisk_app_id}.metainfo.xml resources/tarvisk.1 resources/debian/changelog)
  get_filename_component(name ${source} NAME)
  configure_file(${source}.in ${PROJECT_BINARY_DIR}/install/${name} @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/install/${tarvisk_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, and Debian's copyright and changelog in the package's doc folder; Debian
# wants them compressed, reproducibly.
set(tarvisk_gzipped)
foreach(name tarvisk.1 changelog)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/install/${name}.gz
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/install/${name} > ${PROJECT_BINARY_DIR}/install/${name}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/install/${name})
  list(APPEND tarvisk_gzipped ${PROJECT_BINARY_DIR}/install/${name}.gz)
endforeach()
add_custom_target(tarvisk-gzipped-docs ALL DEPENDS ${tarvisk_gzipped})
install(FILES ${PROJECT_BINARY_DIR}/install/tarvisk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/debian/copyright ${PROJECT_BINARY_DIR}/install/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvisk)
set(CPACK_PACKAGE_VENDOR quenda)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell of the Corvenna maintenance dashboard")
set(CPACK_PACKAGE_DESCRIPTION "Tarvisk shows the Corvenna freight-car maintenance dashboard, a web
application, in a window of its own and opens its report forms in windows
beside it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(TARVISK_PACKAGE_MAINTAINER "quenda <tarvisk@quenda.com>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVISK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries come from the binaries; the rest is what the engine needs at run time: the version
# the shell checks for at start-up, its web process sandbox, the media plug-ins, and the MIME
# database that types the asset store's answers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS
       "libwebkit2gtk-4.1-0 (>= 2.40)" bubblewrap xdg-dbus-proxy gstreamer1.0-plugins-base
       gstreamer1.0-plugins-good shared-mime-info)
# Form fields are spell checked in the user's languages, American English when the locale names
# none: the engine's checker (enchant with hunspell) and that dictionary.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS "libenchant-2-2" "hunspell-en-us")
include(CPack)
