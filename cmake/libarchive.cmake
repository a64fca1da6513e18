# libarchive, as res/7z links it on both systems: a static library built
# from Debian 13's source with the patches of third_party/libarchive/patches
# (scripts/build-libarchive.sh: build/libarchive/linux on Linux, the Windows
# libraries' prefix ARKVANE_WIN_DEPS when cross-building). The target keeps
# the name the archiver has always linked, PkgConfig::LIBARCHIVE.
if(WIN32)
  set(default_dir ${ARKVANE_WIN_DEPS})
else()
  set(default_dir ${CMAKE_SOURCE_DIR}/build/libarchive/linux)
endif()
set(ARKVANE_LIBARCHIVE_DIR "${default_dir}" CACHE PATH
    "Prefix holding the static libarchive (lib/libarchive.a, include/archive.h)")
if(NOT EXISTS ${ARKVANE_LIBARCHIVE_DIR}/lib/libarchive.a OR NOT EXISTS ${ARKVANE_LIBARCHIVE_DIR}/include/archive.h)
  message(FATAL_ERROR "No libarchive built in ${ARKVANE_LIBARCHIVE_DIR}: scripts/build-libarchive.sh builds it "
                      "(scripts/setup.sh and scripts/windows.sh run it)")
endif()

add_library(arkvane_libarchive STATIC IMPORTED)
set_target_properties(arkvane_libarchive PROPERTIES
  IMPORTED_LOCATION ${ARKVANE_LIBARCHIVE_DIR}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${ARKVANE_LIBARCHIVE_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
if(WIN32)
  # Its random numbers come from BCryptGenRandom.
  set_target_properties(arkvane_libarchive PROPERTIES INTERFACE_LINK_LIBRARIES bcrypt)
else()
  # Built against Debian's zlib (CRC32) and libb2 (RAR5's BLAKE2sp), as
  # res/7z's own checks are.
  set_target_properties(arkvane_libarchive PROPERTIES INTERFACE_LINK_LIBRARIES "z;b2")
endif()
add_library(PkgConfig::LIBARCHIVE ALIAS arkvane_libarchive)
