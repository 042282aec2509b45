# The hardening that Debian builds its packages with: fortified libc calls,
# stack protector, position-independent executables, and relocations made
# read-only at start (full RELRO with immediate binding). On by default;
# the sanitizer and fuzzing presets turn it off, since their runtimes
# bring checks of their own.
option(PURGDIR_HARDENING "Build with the distribution hardening flags" ON)

if(PURGDIR_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong)
  # _FORTIFY_SOURCE needs the optimiser: without it glibc warns and checks
  # nothing, so a Debug build goes without. A value that the flags of the
  # build already set (dpkg-buildflags gives one) is left as it is.
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CPP_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
