# The warnings this project's code is kept free of. They are errors only
# where PURGDIR_WERROR is on (every preset and CI turn it on): a packager
# who builds the sources with another compiler version should get a
# program, not a build stopped by a warning that version adds.
option(PURGDIR_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(PURGDIR_WERROR)
  add_compile_options(-Werror)
endif()
