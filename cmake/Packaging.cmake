# The Debian package: both programs and both manual pages, as installed by
# the install rules (binaries in ${CMAKE_INSTALL_BINDIR}, pages in
# ${CMAKE_INSTALL_MANDIR}/man1), under /usr. Built from a configured build
# directory with
#   cpack -G DEB
# (packaging/test-deb.sh builds it in a directory of its own and tests that
# it installs and removes cleanly.)

set(CPACK_PACKAGE_NAME "purgdir")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "purgdir maintainers")
set(CPACK_PACKAGE_CONTACT
    "Seed 4b647e26 maintainers <maintainers@users.noreply.c-seed-4b647e26.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "purge a directory tree, deepest first: DOS and OS/2 editions")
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

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time dependencies (libc, libstdc++, libgcc) come from
# dpkg-shlibdeps (package dpkg-dev), which reads the programs' ELF files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package description's long text; CPack puts the summary line before
# it and indents it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"purgdir-dos and purgdir-os2 empty the directory they are started in:
every file of every subdirectory and every subdirectory is removed,
deepest first, and on request the starting directory's own files; the
starting directory itself always stays. They ask before they touch
anything, report each step in verbose mode, honour the DOS read-only,
hidden and system attributes (kept in the user.DOSATTRIB extended
attribute, as Samba and Wine do), never follow symbolic links, and end
with an exact message and exit code.

The package is version ${PROJECT_VERSION}; the programs report their own
version numbers. purgdir-dos is the DOS edition, version 2.02, with a
configuration file, a turbo mode and a statistics report before it
deletes. purgdir-os2 is the OS/2 edition, version 1.2, with a single
question and failure reports.")

include(CPack)
