# The installation (cmake --install, and the Debian package CPack makes from it):
#   bin/                 the programs
#   lib/harmolith/       the suite's libraries, servers, filters, the MP3 encoder library, the
#                        registration helpers and, once registered, the machine registry
#                        (registry/HKEY_LOCAL_MACHINE.hive)
#   lib/vst/             the three VST 2 plug-ins, where Linux hosts look
#   share/applications, share/mime/packages, share/icons/hicolor: the desktop integration
# Every binary finds the suite's libraries through a RUNPATH relative to itself, so the
# installation names no folder of the build and works wherever it is put (DESTDIR too).
# Included last by the top-level CMakeLists.txt, once every target exists; a target that has
# not landed yet is left out.
include_guard(GLOBAL)

set(HARMOLITH_VERSION 6.0.0)
set(HARMOLITH_INSTALL_LIBDIR lib/harmolith)

# A prefix that cannot be written fails before anything is copied, with a message that says so.
install(CODE [[
  set(harmolith_target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(harmolith_probe "${harmolith_target}")
  while(NOT EXISTS "${harmolith_probe}")
    get_filename_component(harmolith_probe "${harmolith_probe}" DIRECTORY)
  endwhile()
  execute_process(COMMAND test -w "${harmolith_probe}" -a -d "${harmolith_probe}" RESULT_VARIABLE harmolith_writable)
  if(NOT harmolith_writable EQUAL 0)
    message(FATAL_ERROR "Harmolith cannot be installed into ${harmolith_target}: ${harmolith_probe} is not a writable folder")
  endif()
  # Installed binaries carry no debugging information: it names the folders they were built in.
  if(NOT DEFINED CMAKE_INSTALL_DO_STRIP AND "$ENV{HARMOLITH_INSTALL_KEEP_SYMBOLS}" STREQUAL "")
    set(CMAKE_INSTALL_DO_STRIP 1)
  endif()
]])

set(harmolith_programs harmolith ostrand wendmoor jacketry)
set(harmolith_tools regsvr write_import_filters write_install_settings)
# platform_registry_installed is the registry library that finds its machine hive beside itself.
set(harmolith_libraries
  platform_win platform_registry_installed platform_com_runtime platform_gdi platform_afx platform_controls
  platform_mme platform_net mf lame_enc
  dshow_system dshow_ladspa vsthost jackasio quillon fernlace diduzizuro pellmark)
set(harmolith_plugins Hushline Tonebend Snapfree)
# A library that lands later joins with one line in its own CMakeLists.txt:
#   set_property(GLOBAL APPEND PROPERTY HARMOLITH_INSTALL_LIBRARIES <target>)
# (the engine's UI module, quillon_ui, loaded by the engine on first use, is one). The cover designer's
# program is `jacketry` above; its desktop entry goes beside packaging/harmolith.desktop.
get_property(harmolith_more_libraries GLOBAL PROPERTY HARMOLITH_INSTALL_LIBRARIES)
list(APPEND harmolith_libraries ${harmolith_more_libraries})

foreach(t IN LISTS harmolith_programs)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${HARMOLITH_INSTALL_LIBDIR}")
    install(TARGETS ${t} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(t IN LISTS harmolith_tools)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} RUNTIME DESTINATION ${HARMOLITH_INSTALL_LIBDIR})
  endif()
endforeach()
foreach(t IN LISTS harmolith_libraries)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} LIBRARY DESTINATION ${HARMOLITH_INSTALL_LIBDIR} NAMELINK_SKIP)
  endif()
endforeach()
# The plug-ins need nothing of the suite and carry no RUNPATH.
foreach(t IN LISTS harmolith_plugins)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION lib/vst)
  endif()
endforeach()
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/harmolith-register.sh
        DESTINATION ${HARMOLITH_INSTALL_LIBDIR} RENAME harmolith-register)

# Desktop integration: the menu entry, the suite's own file types and the icon.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/harmolith.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/harmolith-mime.xml DESTINATION share/mime/packages RENAME harmolith.xml)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/harmolith.svg DESTINATION share/icons/hicolor/scalable/apps)
find_program(HARMOLITH_RSVG_CONVERT rsvg-convert)
if(HARMOLITH_RSVG_CONVERT)
  set(harmolith_icons)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}/harmolith.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}
      COMMAND ${HARMOLITH_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/packaging/harmolith.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/harmolith.svg
      VERBATIM)
    list(APPEND harmolith_icons ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(harmolith_icons ALL DEPENDS ${harmolith_icons})
else()
  message(STATUS "rsvg-convert not found (librsvg2-bin): only the scalable icon is installed")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/harmolith)
set(harmolith_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${harmolith_changelog}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/debian/changelog > ${harmolith_changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog)
install(FILES ${harmolith_changelog} DESTINATION share/doc/harmolith)
set(harmolith_docs ${harmolith_changelog})
foreach(page harmolith ostrand wendmoor)
  set(gz ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/man/${page}.1 > ${gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/${page}.1)
  list(APPEND harmolith_docs ${gz})
  install(FILES ${gz} DESTINATION share/man/man1)
endforeach()
add_custom_target(harmolith_docs ALL DEPENDS ${harmolith_docs})

# The last step: registration into the installed registry, with the paths the files have
# there. The Debian package leaves it to its postinst, which runs on the machine it is
# installed on (cpack sets HARMOLITH_INSTALL_NO_REGISTER through the project config file).
install(CODE [[
  if("$ENV{HARMOLITH_INSTALL_NO_REGISTER}" STREQUAL "")
    set(harmolith_register "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/harmolith/harmolith-register")
    message(STATUS "Registering: ${harmolith_register}")
    execute_process(COMMAND "${harmolith_register}" RESULT_VARIABLE harmolith_registered)
    if(NOT harmolith_registered EQUAL 0)
      message(FATAL_ERROR "Registering the installed servers failed (${harmolith_registered})")
    endif()
  endif()
]])

# The Debian package: harmolith_<version>_amd64.deb, installed under /usr, its library
# dependencies computed by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME harmolith)
set(CPACK_PACKAGE_VERSION ${HARMOLITH_VERSION})
set(CPACK_PACKAGE_VENDOR Vornwerk)
set(CPACK_PACKAGE_CONTACT "Harmolith developers <harmolith@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiple-document audio editor with effects and plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "Harmolith opens, records, edits and saves audio files and applies
its effect library, LADSPA plug-ins and VST 2 plug-ins. It comes with its
plug-in test host, its MP3 codec registrar and three VST 2 plug-ins
(Hushline, Tonebend, Snapfree), installed for other hosts too.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/harmolith")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the computed ones: what is read at run time by path (the tool bars' pictures).
set(CPACK_DEBIAN_PACKAGE_DEPENDS adwaita-icon-theme)
# Relative to the staged package root, where dpkg-shlibdeps runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/lib/harmolith)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
  ${CMAKE_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/CPackConfig.cmake)
include(CPack)

# The installation's tests: into a staging folder, the desktop files, the package. They judge
# the normal build: the sanitized builds' programs need their runtime's options to run at all.
if(HARMOLITH_BUILD_TESTS AND NOT HARMOLITH_SANITIZE AND NOT HARMOLITH_FUZZ)
  add_executable(install_class_probe ${CMAKE_SOURCE_DIR}/packaging/tests/class_probe.cpp)
  target_link_libraries(install_class_probe PRIVATE platform_com platform_registry platform_win)
  add_test(NAME install_tests
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
            $<TARGET_FILE:install_class_probe>)
  add_test(NAME install_desktop_tests
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/desktop_test.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME install_package_tests
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/package_test.sh ${CMAKE_BINARY_DIR})
  # Both copy and strip the whole installation; cpack's staging lives in the build tree.
  set_tests_properties(install_tests install_package_tests PROPERTIES TIMEOUT 600 RESOURCE_LOCK harmolith_install
                       LABELS gui)
endif()
