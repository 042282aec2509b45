# The Debian package built by CPack: everything the install rules install,
# under /usr, and the lintian overrides. Built from a configured build
# directory with
#   cpack -G DEB
# The same package comes from the Debian source directory debian/ with
# dpkg-buildpackage -us -uc -b (packaging/test-deb.sh builds it both ways,
# compares them, and tests that each installs and removes cleanly); what
# the package says of itself is kept alike in both: debian/control, and
# the postrm script, which this package carries too.

set(CPACK_PACKAGE_NAME "purgdir")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "purgdir maintainers")
set(CPACK_PACKAGE_CONTACT
    "Seed 4b647e26 maintainers <maintainers@users.noreply.c-seed-4b647e26.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# A stripped install (the package's) also drops the sections that only
# name the compiler (.comment) and old notes (.note), as Debian's dh_strip
# does; they are of no use in the installed programs.
find_program(PURGDIR_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
if(PURGDIR_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program purgdir-dos purgdir-os2)
        execute_process(COMMAND \"${PURGDIR_OBJCOPY}\" --remove-section=.comment
                                --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# One package of everything installed and of the lintian overrides, which
# cmake --install leaves out (a component of their own outside the full
# installation, packaging/CMakeLists.txt).
set(CPACK_COMPONENTS_ALL Unspecified package_only)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time dependencies (libc, libstdc++, libgcc) come from
# dpkg-shlibdeps (package dpkg-dev), which reads the programs' ELF files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A purge takes away the configuration file that purgdir-dos -w, run as
# root, writes beside the program.
# The script is debian/postrm without the place where debhelper puts its
# own snippets (it has none to add here).
file(READ ${PROJECT_SOURCE_DIR}/debian/postrm postrm)
string(REPLACE "#DEBHELPER#\n" "" postrm "${postrm}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/postrm CONTENT "${postrm}" @ONLY)
file(CHMOD ${PROJECT_BINARY_DIR}/debian/postrm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The description, summary and long text, as debian/control gives it to
# the Debian build: its lines after "Description:", one space and the
# " ." of an empty line taken off (CPack puts them back).
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/control control)
set(in_description FALSE)
set(description "")
foreach(line IN LISTS control)
  if(line MATCHES "^Description: (.*)$")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
    set(in_description TRUE)
  elseif(in_description AND line MATCHES "^ (.*)$")
    set(text "${CMAKE_MATCH_1}")
    if(text STREQUAL ".")
      set(text "")
    endif()
    string(APPEND description "${text}\n")
  else()
    set(in_description FALSE)
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/control)

include(CPack)
