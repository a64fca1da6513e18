# The libraries of the Windows build (scripts/windows.sh fetches their
# Debian sources and builds Tcl/Tk and libarchive into ARKVANE_WIN_DEPS).
# libdeflate, libb2 and minizip are small enough to be compiled here from
# their sources; zlib is Debian's MinGW build.
set(ARKVANE_WIN_DEPS "" CACHE PATH "Prefix holding the cross-built Tcl/Tk and libarchive")
set(ARKVANE_DEFLATE_SRC "" CACHE PATH "libdeflate's source folder")
set(ARKVANE_B2_SRC "" CACHE PATH "libb2's source folder")
set(ARKVANE_MINIZIP_SRC "" CACHE PATH "minizip's source folder")
foreach(dir ARKVANE_WIN_DEPS ARKVANE_DEFLATE_SRC ARKVANE_B2_SRC ARKVANE_MINIZIP_SRC)
  if(NOT IS_DIRECTORY "${${dir}}")
    message(FATAL_ERROR "${dir} is not set to a folder; scripts/windows.sh sets it")
  endif()
endforeach()

# zlib linked in statically: res\7z.exe lives in a folder of its own, where
# Windows would not find the program folder's zlib1.dll (which stays for
# tcl86.dll, whose imports Windows looks for beside arkvane.exe).
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)

file(GLOB deflate_sources ${ARKVANE_DEFLATE_SRC}/lib/*.c ${ARKVANE_DEFLATE_SRC}/lib/x86/*.c)
add_library(win_deflate STATIC ${deflate_sources})
target_include_directories(win_deflate PUBLIC ${ARKVANE_DEFLATE_SRC})
target_compile_options(win_deflate PRIVATE -w)
add_library(PkgConfig::LIBDEFLATE ALIAS win_deflate)

# BLAKE2s(p) with the SSE code every x86-64 processor runs.
add_library(win_b2 STATIC ${ARKVANE_B2_SRC}/src/blake2s.c ${ARKVANE_B2_SRC}/src/blake2sp.c)
target_compile_definitions(win_b2 PRIVATE SUFFIX= HAVE_SSE2)
target_include_directories(win_b2 PUBLIC ${ARKVANE_B2_SRC}/src)
# Its sources include the config.h its configure script writes; the SSE
# build needs none of its answers.
file(WRITE ${CMAKE_BINARY_DIR}/win_b2/config.h "")
target_include_directories(win_b2 PRIVATE ${CMAKE_BINARY_DIR}/win_b2)
target_compile_options(win_b2 PRIVATE -w -fopenmp-simd)
set(LIBB2 win_b2)

add_library(win_minizip STATIC ${ARKVANE_MINIZIP_SRC}/zip.c ${ARKVANE_MINIZIP_SRC}/unzip.c
            ${ARKVANE_MINIZIP_SRC}/ioapi.c)
target_include_directories(win_minizip PUBLIC ${ARKVANE_MINIZIP_SRC})
target_compile_options(win_minizip PRIVATE -w)
target_link_libraries(win_minizip PUBLIC ZLIB::ZLIB)
add_library(PkgConfig::MINIZIP ALIAS win_minizip)

include(${CMAKE_CURRENT_LIST_DIR}/libarchive.cmake)

add_library(win_tcltk INTERFACE)
target_include_directories(win_tcltk INTERFACE ${ARKVANE_WIN_DEPS}/include)
target_link_libraries(win_tcltk INTERFACE ${ARKVANE_WIN_DEPS}/lib/libtk86.dll.a
                      ${ARKVANE_WIN_DEPS}/lib/libtcl86.dll.a)
add_library(PkgConfig::TK ALIAS win_tcltk)
