# make install and the Debian package (make package). Programs that another
# branch may not have yet are installed only when their target exists.
include(GNUInstallDirs)

if(QV64K_CLI_ONLY)
  # The Windows build: the program alone.
  if(TARGET qv64k-cli)
    install(TARGETS qv64k-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  return()
endif()

# Sanitizer and fuzz builds are never installed; their icon renderer would
# stop the build on Qt's exit-time leaks.
if(QV64K_SANITIZE OR QV64K_FUZZ)
  return()
endif()

add_subdirectory(packaging)

install(TARGETS qv64k qv64k-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/qv64k.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QV64K_MAN_DIR}/qv64k.1.gz ${QV64K_MAN_DIR}/qv64k-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET qv64k-cli)
  install(TARGETS qv64k-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QV64K_MAN_DIR}/qv64k-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QV64K_MAN_DIR}/zh_CN/qv64k-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
endif()
# The PDF renderer, in the package's own folder (not the multiarch one):
# qv64k-cli opens it as lib/qv64k beside the folder of its programs.
if(TARGET qv64k-pdf)
  install(TARGETS qv64k-pdf LIBRARY DESTINATION lib/qv64k)
endif()
if(TARGET qv64k-serve)
  install(TARGETS qv64k-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QV64K_MAN_DIR}/qv64k-serve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/systemd/qv64k-serve@.service DESTINATION lib/systemd/system)
  install(FILES packaging/systemd/qv64k-serve.sysusers DESTINATION lib/sysusers.d RENAME qv64k-serve.conf)
  install(FILES docs/serve.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst)
endif()
if(TARGET qv64k-monitor)
  install(TARGETS qv64k-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/qv64k-monitor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QV64K_MAN_DIR}/qv64k-monitor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QV64K_MAN_DIR}/zh_CN/qv64k-monitor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
endif()
install(DIRECTORY ${QV64K_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Beside the READMEs as in the source, so their link holds.
install(FILES docs/register-map.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
if(EXISTS ${CMAKE_SOURCE_DIR}/README.zh-CN.md)
  install(FILES README.zh-CN.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(QV64K_MAINTAINER "qv64k developers <qv64k@localhost>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qv64k)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration and test tools for QV64K/P/M temperature modules")
# The synopsis comes first by itself; the lines below become the long part.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tools for technicians who set up and test the QV64K/P/M line of 16-channel
temperature transmitter modules over a serial line (Modbus RTU):

 * qv64k: the configuration window (Chinese user interface);
 * qv64k-cli: every read and write from a shell, configurations saved,
   restored and cloned, bus scans, temperature logs;
 * qv64k-monitor: all 16 channels live, trend chart, CSV log;
 * qv64k-sim: a virtual module on a pseudo-terminal;
 * qv64k-serve: a service that owns the lines, shares them over Modbus TCP
   and publishes every reading to an MQTT broker (qv64k-serve@.service).

Users of real serial ports need to be in the dialout group.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV64K_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries come from dpkg-shlibdeps; what is loaded at run time without
# being linked is named here: Qt's window-system plugins, its Chinese
# translations (file dialogs, message-box buttons) and a CJK font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-noto-cjk | fonts-wqy-zenhei, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
