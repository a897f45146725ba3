# The packages people install: a Debian package built by CPack from the same
# install rules as `cmake --install`, and for Windows an installer (.msi,
# built by wixl from msitools) and a portable zip. scripts/package.sh builds
# them all; tests/pkg installs each one and looks at the result.
#
# Why CPack rather than a debian/ directory: the build already says what goes
# where, and a second list in debian/*.install would drift from it. CPack
# hands the binary to dpkg-shlibdeps, so Depends follows whatever the program
# links when it is built, and the few things only a Debian package carries
# (copyright, a Debian changelog, a compressed man page) are install rules
# like any other.
#
# Included last from the top-level file, when every target exists.

if(CMAKE_CROSSCOMPILING OR WIN32)
    if(NOT WIN32)
        return()
    endif()
    # The installer and the zip. Both are built with the program (ALL), so
    # that any Windows build, the tests' included, has them beside it.
    set(win ${PROJECT_SOURCE_DIR}/res/windows)
    set(zip_dir ${CMAKE_BINARY_DIR}/zip)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/sveglo.zip
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_dir}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sveglo> ${win}/LEGGIMI.txt ${zip_dir}
        # A fixed date, so that the same program gives the same zip.
        COMMAND ${CMAKE_COMMAND} -E chdir ${zip_dir} ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/sveglo.zip
                --format=zip --mtime=2026-12-15 sveglo.exe LEGGIMI.txt
        DEPENDS sveglo ${win}/LEGGIMI.txt
        COMMENT "Packing the portable zip" VERBATIM)
    add_custom_target(sveglo-zip ALL DEPENDS ${CMAKE_BINARY_DIR}/sveglo.zip)

    find_program(SVEGLO_WIXL wixl)
    find_program(SVEGLO_MSIBUILD msibuild)
    find_program(SVEGLO_MSIINFO msiinfo)
    if(SVEGLO_WIXL AND SVEGLO_MSIBUILD AND SVEGLO_MSIINFO)
        add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/sveglo.msi
            COMMAND ${CMAKE_COMMAND} -DWIXL=${SVEGLO_WIXL} -DMSIBUILD=${SVEGLO_MSIBUILD} -DMSIINFO=${SVEGLO_MSIINFO}
                    -DSOURCE=${win}/sveglo.wxs -DEXE=$<TARGET_FILE:sveglo> -DICON=${PROJECT_SOURCE_DIR}/res/sveglo.ico
                    -DVERSION=${PROJECT_VERSION} -DWORK=${CMAKE_BINARY_DIR}/msi -DOUT=${CMAKE_BINARY_DIR}/sveglo.msi
                    -P ${PROJECT_SOURCE_DIR}/cmake/wixl_msi.cmake
            DEPENDS sveglo ${win}/sveglo.wxs ${PROJECT_SOURCE_DIR}/res/sveglo.ico ${PROJECT_SOURCE_DIR}/cmake/wixl_msi.cmake
            COMMENT "Building the installer with wixl" VERBATIM)
        add_custom_target(sveglo-msi ALL DEPENDS ${CMAKE_BINARY_DIR}/sveglo.msi)
    else()
        message(STATUS "wixl, msibuild or msiinfo (msitools) not found: no Windows installer")
    endif()
    return()
endif()

include(GNUInstallDirs)

# What only an installed system needs: the manual page and the package's
# documents, compressed as Debian wants them (gzip -9n: no name, no date,
# so the same text gives the same bytes).
set(pkg_dir ${CMAKE_BINARY_DIR}/packaging)
find_program(SVEGLO_GZIP gzip REQUIRED)
set(pkg_gz)
foreach(pair "res/sveglo.1|sveglo.1.gz" "res/deb/changelog|changelog.gz")
    string(REPLACE "|" ";" pair ${pair})
    list(GET pair 0 in)
    list(GET pair 1 out)
    add_custom_command(OUTPUT ${pkg_dir}/${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_dir}
        COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${SVEGLO_GZIP} ${PROJECT_SOURCE_DIR}/${in} ${pkg_dir}/${out}
        DEPENDS ${PROJECT_SOURCE_DIR}/${in}
        COMMENT "Compressing ${out}" VERBATIM)
    list(APPEND pkg_gz ${pkg_dir}/${out})
endforeach()
add_custom_target(sveglo-docs ALL DEPENDS ${pkg_gz})
install(FILES ${pkg_dir}/sveglo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/res/deb/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sveglo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Sveglo developers <maintainers@sveglo.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep the desktop from going idle")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Sveglo keeps the screen saver, the screen lock and power saving from
starting while you are away. Once a minute it nudges the session: the
pointer moves one pixel and back under X11 and on wlroots compositors
(sway, Hyprland, labwc), and on GNOME and KDE Wayland sessions it holds an
idle inhibition instead.
.
It shows a short splash at start and then lives as a tray icon
(StatusNotifierItem or XEmbed) whose menu ends it. The texts are in
Italian.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the program loads only when the session needs them
# (kit/platform/linux/lazy_libs.h) are not linked, so dpkg-shlibdeps does not
# see them: they are named here, at the versions whose functions it calls
# (sd-bus's vtable format of 243, wl_proxy_marshal_flags of 1.20,
# XSetIOErrorExitHandler of Xlib 1.7; the X libraries' as dpkg-shlibdeps
# gives them when they are linked).
if(SVEGLO_LAZY_LIBS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libsystemd0 (>= 243), libwayland-client0 (>= 1.20.0), libwayland-cursor0 (>= 1.20.0), \
libx11-6 (>= 2:1.7.0), libxft2 (>> 2.1.1), libxrandr2 (>= 2:1.5.0), libxrender1, libxtst6")
endif()
# Tahoma, the font the splash and the menu are laid out for; without it a
# similar face stands in, so the program does not depend on it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wine)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SVEGLO_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_strip.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
