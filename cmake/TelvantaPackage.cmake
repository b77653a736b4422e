# A Debian package of what `cmake --install` lays out, under /usr:
#   cmake -S . -B build-install -DCMAKE_BUILD_TYPE=Release -DTELVANTA_TESTS=OFF
#   cmake --build build-install -j"$(nproc)"
#   (cd build-install && cpack -G DEB)
# The library dependencies come from dpkg-shlibdeps over the packaged
# executables and plug-ins, so the package asks for exactly the libraries
# the build linked against, at the versions the build machine has.

set(CPACK_PACKAGE_NAME telvanta)
set(CPACK_PACKAGE_VENDOR "Telvanta developers")
set(CPACK_PACKAGE_CONTACT "Telvanta developers <telvanta@users.noreply.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control this computer from a mobile phone")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped executables and plug-ins, as a distribution ships them.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The media plug-in speaks to players over their D-Bus interface; a player
# is a suggestion, not a need.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mpv, mpv-mpris")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Telvanta is the computer's side of a phone remote control. The phone
reaches the computer over a serial link (Bluetooth serial port, a USB
cable or a serial port) and sends a short frame for every key; Telvanta
turns the frames into key presses, mouse movement, window switching and
system actions, as its key tables say, and extends them with plug-ins.

The package holds the desktop program with its tray icon and dialogs, the
headless program with its systemd user unit, the phone emulator
telvanta-phone, the language files, skins, help pages and the media
player plug-in.")

# The package's copyright notice and change log go in with every
# installation (cmake/TelvantaInstall.cmake), as does the compressed manual
# page, so a package is exactly what `cmake --install` lays out.

include(CPack)
