# cmake --install: the desktop program and the headless runner, the icon and a
# launcher where the desktop looks for them, and the help pages. The ".zlv"
# type itself is registered per user by the program (at its first start, or
# from the editor's menu), with the program's own path.
include(GNUInstallDirs)

foreach(program zelvane zelvane-run)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/data/icons/zelvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/applications/zelvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/help/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvane/html
        FILES_MATCHING PATTERN "*.html" PATTERN "*.css" PATTERN "*.png" PATTERN "*.svg")

# System-wide .zlv type for packages: the MIME package and the entries that
# run a set and edit it. No mimeapps.list names a default system-wide, so the
# desktops take the first entry by name: the run entry, before zelvane-set-editer.
install(FILES ${PROJECT_SOURCE_DIR}/data/mime/zelvane.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/data/applications/zelvane-executer.desktop
              ${PROJECT_SOURCE_DIR}/data/applications/zelvane-set-editer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# What software centres show of the program.
install(FILES ${PROJECT_SOURCE_DIR}/data/metainfo/fr.morvek.zelvane.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvane)

# The messages of an unwatched run: a notification's action starts this
# D-Bus service (zelvane-run --messages-service) when it is clicked.
# Its Exec= is written at install time, from the prefix being installed to:
# cpack installs under /usr what was configured for /usr/local.
install(CODE "
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  set(CMAKE_INSTALL_FULL_BINDIR \"\${bindir}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/dbus/fr.morvek.Zelvane.Messages.service.in\"
                 \"${CMAKE_BINARY_DIR}/data/dbus/installed/fr.morvek.Zelvane.Messages.service\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/data/dbus/installed/fr.morvek.Zelvane.Messages.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES ${PROJECT_SOURCE_DIR}/data/applications/fr.morvek.Zelvane.Messages.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Manual pages and the changelog, compressed as Debian wants them.
set(compressed)
foreach(source man/zelvane.1 man/zelvane-run.1 man/fr/zelvane.1 man/fr/zelvane-run.1 data/debian/changelog)
  set(output ${CMAKE_BINARY_DIR}/${source}.gz)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${CMAKE_BINARY_DIR}/${source}
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/${source}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/man/zelvane.1.gz ${CMAKE_BINARY_DIR}/man/zelvane-run.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/man/fr/zelvane.1.gz ${CMAKE_BINARY_DIR}/man/fr/zelvane-run.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/fr/man1)
install(FILES ${CMAKE_BINARY_DIR}/data/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvane)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
