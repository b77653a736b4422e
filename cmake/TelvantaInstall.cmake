# How `cmake --install` lays the program out, as a distribution would:
#   bin/                         telvanta, telvanta-desktop, telvanta-phone
#   share/telvanta/              Language/, Skins/, Help/
#   lib/telvanta/plugin/         the plug-ins shipped with the program
#   share/applications/, share/icons/hicolor/, share/man/man1/, lib/systemd/user/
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
install(FILES ${CMAKE_SOURCE_DIR}/resources/Help/Telvanta_en.html ${CMAKE_SOURCE_DIR}/resources/Help/Telvanta_pl.html
        DESTINATION ${TELVANTA_INSTALL_SHAREDIR}/Help)
# The page the program opens starts as the English one, as in the build.
install(FILES ${CMAKE_SOURCE_DIR}/resources/Help/Telvanta_en.html
        DESTINATION ${TELVANTA_INSTALL_SHAREDIR}/Help RENAME Telvanta.html)

# The menu entry and the icons in the hicolor theme are installed where
# resources/CMakeLists.txt lists them.

install(FILES ${CMAKE_SOURCE_DIR}/docs/telvanta.1 DESTINATION share/man/man1)

# The user unit names the installed executable, so it is written when the
# prefix is known: at install time (`cmake --install --prefix P`), not when
# the build is configured.
set(TELVANTA_SERVICE_FILE ${CMAKE_BINARY_DIR}/install/telvanta.service)
install(CODE "
  set(TELVANTA_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${TELVANTA_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/resources/telvanta.service.in\" \"${TELVANTA_SERVICE_FILE}\" @ONLY)
")
install(FILES ${TELVANTA_SERVICE_FILE} DESTINATION lib/systemd/user)
