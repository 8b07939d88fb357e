# Installation into the XDG places and the Debian package. Included from the
# top-level CMakeLists.txt so the CPack settings are in the project's scope.
#
#   cmake --install build --prefix /usr [--strip]      (DESTDIR=... for a staging tree)
#   cmake --build build --target package               (build/velmora_<version>_<arch>.deb)

include(GNUInstallDirs)

find_package(Qt6 REQUIRED COMPONENTS Svg)
find_program(VELMORA_GZIP gzip REQUIRED)

# The version the program shows, so package and About window agree.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/core/version.h VELMORA_VERSION_LINE REGEX "APP_VERSION = \"")
string(REGEX REPLACE ".*APP_VERSION = \"([^\"]+)\".*" "\\1" VELMORA_PACKAGE_VERSION "${VELMORA_VERSION_LINE}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/core/version.h)

# ---- icons: the SVG and PNGs rendered from it in the hicolor sizes ----
add_executable(velmora-render-icon ${CMAKE_CURRENT_LIST_DIR}/render_icon.cpp)
target_link_libraries(velmora-render-icon PRIVATE Qt6::Gui Qt6::Svg)
target_compile_definitions(velmora-render-icon PRIVATE ${VELMORA_QT_DEFINES})
set_target_properties(velmora-render-icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)

set(VELMORA_ICON_SVG ${CMAKE_SOURCE_DIR}/assets/velmora_logo.svg)
set(VELMORA_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(VELMORA_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons/hicolor)
set(VELMORA_ICON_FILES)
foreach(size ${VELMORA_ICON_SIZES})
  set(png ${VELMORA_ICON_DIR}/${size}x${size}/apps/velmora.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_ICON_DIR}/${size}x${size}/apps
    COMMAND velmora-render-icon ${VELMORA_ICON_SVG} ${size} ${png}
    DEPENDS velmora-render-icon ${VELMORA_ICON_SVG}
    COMMENT "Rendering the ${size} px icon" VERBATIM)
  list(APPEND VELMORA_ICON_FILES ${png})
endforeach()

# Debian wants the changelog and manual pages compressed without a time
# stamp; they carry the program's version.
set(VELMORA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${VELMORA_PACKAGING_OUT}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora.1.in ${VELMORA_PACKAGING_OUT}/man/velmora.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora-catalog.1.in ${VELMORA_PACKAGING_OUT}/man/velmora-catalog.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_music_library.py.1 ${VELMORA_PACKAGING_OUT}/man/build_music_library.py.1 COPYONLY)
set(VELMORA_CHANGELOG_GZ ${VELMORA_PACKAGING_OUT}/changelog.gz)
set(VELMORA_MAN_PAGES)
foreach(plain changelog man/velmora.1 man/velmora-catalog.1 man/build_music_library.py.1)
  set(gz ${VELMORA_PACKAGING_OUT}/${plain}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${VELMORA_GZIP} -9nc ${VELMORA_PACKAGING_OUT}/${plain} > ${gz}
    DEPENDS ${VELMORA_PACKAGING_OUT}/${plain}
    COMMENT "Compressing ${plain}")
  if(plain MATCHES "^man/")
    list(APPEND VELMORA_MAN_PAGES ${gz})
  endif()
endforeach()

add_custom_target(velmora_install_files ALL DEPENDS ${VELMORA_ICON_FILES} ${VELMORA_CHANGELOG_GZ} ${VELMORA_MAN_PAGES})

# ---- what goes where ----
install(TARGETS velmora velmora-catalog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The application finds the generator script beside itself; the script finds
# velmora-catalog beside itself.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/generator/build_music_library.py DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/assets/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/app.velmora.Velmora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VELMORA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME velmora.svg)
foreach(size ${VELMORA_ICON_SIZES})
  install(FILES ${VELMORA_ICON_DIR}/${size}x${size}/apps/velmora.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# Window icon and logo of the running program (looked up under share/velmora).
install(FILES ${CMAKE_SOURCE_DIR}/assets/velmora.ico ${CMAKE_SOURCE_DIR}/assets/velmora_logo_64.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/assets)
install(FILES ${VELMORA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${VELMORA_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${VELMORA_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <maintainers@velmora.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local library of freely licensed music")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.app/")
# Libraries from dpkg-shlibdeps; ffplay/ffmpeg/ffprobe and the generator
# script's interpreter are run, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The synopsis is the summary above; CPack indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velmora keeps a local library of freely licensed music: tracks found in
public archives and on your own drives, shown as one sortable table with
analysis columns and licence and quality traffic lights. Tracks play in
full through ffplay with a spectrum display; the catalog generator
(velmora-catalog) searches the archives, analyses what it finds and writes
an HTML page, a database and spreadsheets of the library. Media keys and
the desktop's player controls (MPRIS) work while it runs.")
include(CPack)
