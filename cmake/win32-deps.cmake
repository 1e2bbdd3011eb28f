# Third-party libraries of the Windows build. zlib comes from Debian's mingw-w64
# package (libz-mingw-w64-dev); Brotli, libsodium and libpng, which Debian ships
# for mingw-w64 only as source, are compiled here from the Debian source packages
# that tools/install-deps.sh unpacks under PERLO_WIN32_SOURCES. Nothing of them
# is kept in this repository. The targets carry the names the Linux build gets
# from pkg-config, so the rest of the build does not tell the two apart.
set(PERLO_WIN32_SOURCES "/usr/local/src/perlo-win32" CACHE PATH "Unpacked Debian source packages for the Windows build")
foreach(_p brotli libsodium libpng1.6)
  if(NOT EXISTS "${PERLO_WIN32_SOURCES}/${_p}/.perlo-unpacked")
    message(FATAL_ERROR "The source package ${_p} is missing under ${PERLO_WIN32_SOURCES}: run tools/install-deps.sh")
  endif()
endforeach()

# Third-party code is compiled with its own settings, without our warnings.
function(perlo_third_party target)
  set_target_properties(${target} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -w)
endfunction()

# zlib
find_library(PERLO_WIN32_ZLIB NAMES libz.a z REQUIRED)
find_path(PERLO_WIN32_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(PkgConfig::ZLIB INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::ZLIB INTERFACE ${PERLO_WIN32_ZLIB})
target_include_directories(PkgConfig::ZLIB INTERFACE ${PERLO_WIN32_ZLIB_INCLUDE})

# Brotli: the decoder serves the program, the encoder only the tests.
set(_br ${PERLO_WIN32_SOURCES}/brotli/c)
file(GLOB _br_common ${_br}/common/*.c)
file(GLOB _br_dec ${_br}/dec/*.c)
file(GLOB _br_enc ${_br}/enc/*.c)
add_library(perlo_w32_brotli STATIC ${_br_common} ${_br_dec} ${_br_enc})
target_include_directories(perlo_w32_brotli PUBLIC ${_br}/include)
perlo_third_party(perlo_w32_brotli)
add_library(PkgConfig::BROTLI INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::BROTLI INTERFACE perlo_w32_brotli)

# libsodium: every source file; the vectorised variants compile to nothing
# without their HAVE_* switches, and the portable code remains.
set(_na ${PERLO_WIN32_SOURCES}/libsodium)
file(GLOB_RECURSE _na_sources ${_na}/src/libsodium/*.c)
add_library(perlo_w32_sodium STATIC ${_na_sources})
# The version header as the Windows project files of the source ship it.
set(_na_gen ${CMAKE_BINARY_DIR}/third_party/libsodium)
configure_file(${_na}/builds/msvc/version.h ${_na_gen}/sodium/version.h COPYONLY)
configure_file(${_na}/src/libsodium/include/sodium/export.h ${_na_gen}/sodium/export.h COPYONLY)
target_include_directories(perlo_w32_sodium PUBLIC ${_na}/src/libsodium/include ${_na_gen}
                           PRIVATE ${_na}/src/libsodium/include/sodium ${_na_gen}/sodium)
target_compile_definitions(perlo_w32_sodium PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN CONFIGURED=1)
perlo_third_party(perlo_w32_sodium)
add_library(PkgConfig::SODIUM INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::SODIUM INTERFACE perlo_w32_sodium advapi32)

# libpng with its prebuilt default configuration.
set(_png ${PERLO_WIN32_SOURCES}/libpng1.6)
set(_png_gen ${CMAKE_BINARY_DIR}/third_party/libpng)
file(MAKE_DIRECTORY ${_png_gen})
configure_file(${_png}/scripts/pnglibconf.h.prebuilt ${_png_gen}/pnglibconf.h COPYONLY)
set(_png_sources)
foreach(_f png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil)
  list(APPEND _png_sources ${_png}/${_f}.c)
endforeach()
add_library(perlo_w32_png STATIC ${_png_sources})
target_include_directories(perlo_w32_png PUBLIC ${_png} ${_png_gen})
target_compile_definitions(perlo_w32_png PRIVATE PNG_ARM_NEON_OPT=0 PNG_INTEL_SSE_OPT=0)
target_link_libraries(perlo_w32_png PUBLIC PkgConfig::ZLIB)
perlo_third_party(perlo_w32_png)
add_library(PkgConfig::PNG INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::PNG INTERFACE perlo_w32_png)

# JSON is header-only: Debian's headers, without the rest of the host's include tree.
set(_js ${CMAKE_BINARY_DIR}/third_party/json)
file(MAKE_DIRECTORY ${_js})
file(CREATE_LINK /usr/include/nlohmann ${_js}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${_js})

# GoogleTest from the sources Debian ships in /usr/src/googletest.
if(PERLO_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
  foreach(_t gtest gtest_main gmock gmock_main)
    target_compile_options(${_t} PRIVATE -w)
  endforeach()
endif()

