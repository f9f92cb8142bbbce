# The Debian package (scripts/package runs CPack): the programs and their
# shipped files under lib/brindlewick/, laid out as packaged mode expects, with
# the package marker beside the launcher so the very binaries of this build run
# in packaged mode once installed.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)  # packaging never rebuilds; set-up does
set(BW_PACKAGE_DIR lib/brindlewick)
set(BW_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging/linux)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS Brindlewick DESTINATION ${BW_PACKAGE_DIR})
install(TARGETS BrindlewickServer BrindlewickResumeReader DESTINATION ${BW_PACKAGE_DIR}/server)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/brindlewick-package
     "Brindlewick ${PROJECT_VERSION}: this folder is an installed package; user data lives in the user's folder.\n")
install(FILES ${CMAKE_BINARY_DIR}/packaging/brindlewick-package DESTINATION ${BW_PACKAGE_DIR})

# Shipped files, generated data included; endpoints.json is for development
# trees only.
set(BW_CONFIG ${BW_APP_DIR}/config)
install(FILES
  ${BW_CONFIG}/app.default.json ${BW_CONFIG}/companies.default.json ${BW_CONFIG}/profile.default.json
  ${BW_CONFIG}/sources.default.json ${BW_CONFIG}/resources.json
  ${BW_CONFIG}/iso_3166-1.json ${BW_CONFIG}/iso_3166-2.json ${BW_CONFIG}/geonames_index.bin
  DESTINATION ${BW_PACKAGE_DIR}/App/config)
install(DIRECTORY ${BW_APP_DIR}/icons DESTINATION ${BW_PACKAGE_DIR}/App)
install(DIRECTORY ${BW_APP_DIR}/web/templates ${BW_APP_DIR}/web/static DESTINATION ${BW_PACKAGE_DIR}/App/web)

# The command users type, the menu entry and its icon.
install(CODE "
  set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin_dir}\")
  file(CREATE_LINK ../${BW_PACKAGE_DIR}/Brindlewick \"\${bin_dir}/brindlewick\" SYMBOLIC)
")
install(FILES ${BW_PACKAGING_SOURCE}/brindlewick.desktop DESTINATION share/applications)
install(FILES ${BW_APP_DIR}/icons/brand/brindlewick.svg DESTINATION share/icons/hicolor/scalable/apps)
# Bitmap sizes are drawn from the brand SVG at packaging time only.
install(CODE "
  find_program(BW_RSVG_CONVERT rsvg-convert)
  if(NOT BW_RSVG_CONVERT)
    message(FATAL_ERROR \"rsvg-convert (Debian package librsvg2-bin) is needed to draw the package icons\")
  endif()
  foreach(size 16 24 32 48 64 128 256)
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/\${size}x\${size}/apps\")
    file(MAKE_DIRECTORY \"\${dir}\")
    execute_process(COMMAND \${BW_RSVG_CONVERT} -w \${size} -h \${size}
                            -o \"\${dir}/brindlewick.png\" \"${BW_APP_DIR}/icons/brand/brindlewick.svg\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"Could not draw the \${size}px icon\")
    endif()
  endforeach()
")

# Documentation Debian asks of every package: copyright, changelog, manual page
# (compressed reproducibly, without a time stamp).
string(TIMESTAMP BW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${BW_PACKAGING_SOURCE}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
configure_file(${BW_PACKAGING_SOURCE}/brindlewick.1 ${CMAKE_BINARY_DIR}/packaging/brindlewick.1 @ONLY)
install(FILES ${BW_PACKAGING_SOURCE}/copyright DESTINATION share/doc/brindlewick)
install(FILES ${BW_PACKAGING_SOURCE}/lintian-overrides DESTINATION share/lintian/overrides RENAME brindlewick)
install(CODE "
  foreach(pair \"changelog;share/doc/brindlewick\" \"brindlewick.1;share/man/man1\")
    list(GET pair 0 name)
    list(GET pair 1 dir)
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    file(MAKE_DIRECTORY \"\${target}\")
    execute_process(COMMAND gzip -9nc \"${CMAKE_BINARY_DIR}/packaging/\${name}\"
                    OUTPUT_FILE \"\${target}/\${name}.gz\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"Could not compress \${name}\")
    endif()
  endforeach()
")

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE BW_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT BW_DEB_ARCH)
  set(BW_DEB_ARCH amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlewick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME brindlewick_${PROJECT_VERSION}_${BW_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME brindlewick_${PROJECT_VERSION}_${BW_DEB_ARCH}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BW_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brindlewick developers <maintainers@brindlewick.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://brindlewick.app)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "job-search assistant in your web browser")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brindlewick scans the public job boards of a catalog of companies, holds back
the postings that fail your hard constraints, has an AI provider score the
others against your resume and lets you decide Apply, Save or Pass in your
web browser. Everything runs on your own computer; your data stays in your
home folder.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read at run time besides the libraries: the CA certificates for HTTPS,
# xdg-open to open the browser, and libsecret, which the server loads only
# when a key is first used (so the binaries do not name it). The API key
# store needs a Secret Service.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, xdg-utils, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_THREADS 0)
include(CPack)
