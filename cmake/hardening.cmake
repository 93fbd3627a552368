# The hardening that Debian builds its packages with, as dpkg-buildflags
# gives it (with hardening=+all for bindnow and PIE): stack protector, format
# checks, fortified C library calls where optimising, read-only relocations
# bound at start-up, and position-independent programs.
#
# _FORTIFY_SOURCE needs optimisation, and is left out of the sanitizer build,
# whose interceptors take the place of the fortified calls.
option(PIXSCOPE_HARDEN "Build with Debian's hardening flags" ON)

if(PIXSCOPE_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  if(NOT PIXSCOPE_SANITIZE)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
