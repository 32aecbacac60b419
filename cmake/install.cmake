# What `cmake --install` puts beside the programs, and the Debian package made of it all.
# Included at the end of the top-level CMakeLists, once the programs' targets exist.

# One folder for everything the programs share, the web page included (share/tinselqz/web).
set(TQ_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/tinselqz)

# The sample question bank, built from its source by the bank tool of this build.
set(sample_bank ${CMAKE_BINARY_DIR}/data/TINSELQZ.DAT)
add_custom_command(OUTPUT ${sample_bank}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data
                   COMMAND $<TARGET_FILE:tinselqz-bank> build ${CMAKE_SOURCE_DIR}/data/questions.txt
                           ${sample_bank}
                   DEPENDS tinselqz-bank ${CMAKE_SOURCE_DIR}/data/questions.txt
                   COMMENT "Sample question bank")
add_custom_target(sample_bank ALL DEPENDS ${sample_bank})

install(FILES ${sample_bank} ${CMAKE_SOURCE_DIR}/data/questions.txt
              ${CMAKE_SOURCE_DIR}/data/TINSELQZ.LMT
        DESTINATION ${TQ_SHARE_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/standalone/VLDOORS.DAT DESTINATION ${TQ_SHARE_DIR}/standalone)

# The sysop guide and its chapters.
file(GLOB docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The sample systemd units, in systemd's search path under the prefix (/usr/lib/systemd/system,
# /usr/local/lib/systemd/system). They name the programs as /usr/local/bin/...: that becomes the
# prefix the installation is made for, decided when it is installed (a package is made for /usr).
file(GLOB units CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/standalone/*.service
     ${CMAKE_SOURCE_DIR}/data/standalone/*.socket)
foreach(unit ${units})
  get_filename_component(name ${unit} NAME)
  install(CODE "
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${bindir}\")
      set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
    endif()
    file(READ \"${unit}\" text)
    string(REPLACE \"/usr/local/bin/\" \"\${bindir}/\" text \"\${text}\")
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${name}\")
    message(STATUS \"Installing: \${target}\")
    file(WRITE \"\${target}\" \"\${text}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${target}\")")
endforeach()

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tinselquiz)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiple-choice holiday quiz door for bulletin-board systems")
set(CPACK_PACKAGE_DESCRIPTION
    "Tinselquiz is a BBS door: a multiple-choice holiday quiz that a bulletin-board system starts
for a caller on line, with a top-ten bulletin. It takes the caller over a socket or descriptor a
BBS hands over, standard input and output (inetd, socket activation), TCP or a real modem on a
serial device. The package holds the door, the question-bank tool, a sample bank and play-time
table, hardened sample systemd units for a stand-alone telnet game, manual pages and the sysop
guide.")
set(CPACK_PACKAGE_CONTACT "Tinselquiz developers <tinselquiz@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from what the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed through DESTDIR, so that the prefix the units are made for is /usr, not the folder
# the package is staged in.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The tests of all this run the built programs, pages and package.
if(TARGET install_tests)
  add_dependencies(install_tests tinselqz tinselqz-bank tinselqz-watch sample_bank)
  if(TARGET man)
    add_dependencies(install_tests man)
  endif()
  target_compile_definitions(install_tests PRIVATE TQ_CPACK="${CMAKE_CPACK_COMMAND}"
                             $<$<BOOL:${TQ_SANITIZE}>:TQ_SANITIZED>)
endif()
