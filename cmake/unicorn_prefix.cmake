# Unicorn 2.1 or newer: the system's, or the build scripts/unicorn-from-source leaves in .deps/unicorn
# of the checkout where the system's is older. That prefix is searched first; pkg-config then finds
# the newest of the two, and the version check refuses an older one with the way to get the right one.
# Callers set BRINDLE_CHECKOUT to the checkout's top folder before including this.
set(BRINDLE_UNICORN_PREFIX ${BRINDLE_CHECKOUT}/.deps/unicorn)
if(EXISTS ${BRINDLE_UNICORN_PREFIX}/lib/pkgconfig/unicorn.pc)
  list(PREPEND CMAKE_PREFIX_PATH ${BRINDLE_UNICORN_PREFIX})
endif()
find_package(PkgConfig REQUIRED)
# The library's path is cached by the lookup below; a build folder configured before the prefix
# existed would keep linking the system's older library against the newer headers. Look again.
unset(pkgcfg_lib_UNICORN_unicorn CACHE)
pkg_check_modules(UNICORN IMPORTED_TARGET unicorn>=2.1)
if(NOT UNICORN_FOUND)
  message(FATAL_ERROR "Unicorn 2.1 or newer not found: run scripts/install-deps (it builds one into "
                      "${BRINDLE_UNICORN_PREFIX} when the system's is older)")
endif()
