# How `cmake --install` lays the program out, as a distribution would:
#   bin/                         telvanta, telvanta-desktop, telvanta-phone
#   share/telvanta/              Language/, Skins/, Help/
#   lib/telvanta/plugin/         the plug-ins shipped with the program
#   share/applications/, share/icons/hicolor/, share/man/man1/, lib/systemd/user/
#   share/doc/telvanta/          copyright, changelog.gz
# The installed program finds its shipped parts from its own folder
# (bin/../share/telvanta), so the layout is fixed here and the prefix can
# move; the user's settings and logs go to a program folder of the user's.

set(TELVANTA_INSTALL_BINDIR bin)
set(TELVANTA_INSTALL_SHAREDIR share/telvanta)
set(TELVANTA_INSTALL_PLUGINDIR lib/telvanta/plugin)

# For a plug-in library the program ships, called where its target is made.
function(telvanta_install_plugin target)
  install(TARGETS ${target} LIBRARY DESTINATION ${TELVANTA_INSTALL_PLUGINDIR})
endfunction()

# For the program's executables, called where their targets are made.
function(telvanta_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${TELVANTA_INSTALL_BINDIR})
endfunction()

# The shipped, read-only parts of the program folder, as the build copies
# them into program/.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/Language/ DESTINATION ${TELVANTA_INSTALL_SHAREDIR}/Language
        FILES_MATCHING PATTERN "*.lng")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/Skins/ DESTINATION ${TELVANTA_INSTALL_SHAREDIR}/Skins
        FILES_MATCHING PATTERN "*.bmp")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/web/ DESTINATION ${TELVANTA_INSTALL_SHAREDIR}/web)
install(FILES ${CMAKE_SOURCE_DIR}/resources/Help/Telvanta_en.html ${CMAKE_SOURCE_DIR}/resources/Help/Telvanta_pl.html
        DESTINATION ${TELVANTA_INSTALL_SHAREDIR}/Help)
# The page the program opens starts as the English one, as in the build.
install(FILES ${CMAKE_SOURCE_DIR}/resources/Help/Telvanta_en.html
        DESTINATION ${TELVANTA_INSTALL_SHAREDIR}/Help RENAME Telvanta.html)

# The menu entry and the icons in the hicolor theme are installed where
# resources/CMakeLists.txt lists them.

# The manual page compressed, as man finds it and a Debian package must
# carry it; beside it the copyright notice and the change log.
set(TELVANTA_MAN_PAGE ${CMAKE_BINARY_DIR}/install/telvanta.1.gz)
set(TELVANTA_CHANGELOG ${CMAKE_BINARY_DIR}/install/changelog.gz)
install(CODE "
  file(MAKE_DIRECTORY \"${CMAKE_BINARY_DIR}/install\")
  execute_process(COMMAND gzip -9 -n -c \"${CMAKE_SOURCE_DIR}/docs/telvanta.1\"
                  OUTPUT_FILE \"${TELVANTA_MAN_PAGE}\" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND gzip -9 -n -c \"${CMAKE_SOURCE_DIR}/resources/debian/changelog\"
                  OUTPUT_FILE \"${TELVANTA_CHANGELOG}\" COMMAND_ERROR_IS_FATAL ANY)
")
install(FILES ${TELVANTA_MAN_PAGE} DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/resources/debian/copyright ${TELVANTA_CHANGELOG}
        DESTINATION share/doc/telvanta)

# The user unit names the installed executable, so it is written when the
# prefix is known: at install time (`cmake --install --prefix P`), not when
# the build is configured. Its documentation is the man page by name where
# man looks by itself (/usr, /usr/local); in any other prefix the page is
# named by its path, so `systemctl --user help` and `systemd-analyze verify`
# find it without a MANPATH.
set(TELVANTA_SERVICE_FILE ${CMAKE_BINARY_DIR}/install/telvanta.service)
install(CODE "
  set(TELVANTA_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${TELVANTA_INSTALL_BINDIR}\")
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?$\")
    set(TELVANTA_UNIT_DOCUMENTATION \"man:telvanta(1)\")
  else()
    set(TELVANTA_UNIT_DOCUMENTATION \"man:\${CMAKE_INSTALL_PREFIX}/share/man/man1/telvanta.1.gz\")
  endif()
  configure_file(\"${CMAKE_SOURCE_DIR}/resources/telvanta.service.in\" \"${TELVANTA_SERVICE_FILE}\" @ONLY)
")
install(FILES ${TELVANTA_SERVICE_FILE} DESTINATION lib/systemd/user)
