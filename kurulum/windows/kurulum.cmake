# perlo_setup_program(TARGET name STAGING folder OUTPUT file VERSION x.y.z
#                     [DEFINES NAME=value ...] [DEPENDS ...])
# Builds the Windows setup program with makensis from perlo.nsi: Perlo.exe and
# every file beside it in STAGING (WebView2Loader.dll among them in a real
# package), installed per user.
set(PERLO_SETUP_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "Folder of the setup program's script")
find_program(PERLO_MAKENSIS NAMES makensis)

function(perlo_setup_program)
  cmake_parse_arguments(A "" "TARGET;STAGING;OUTPUT;VERSION" "DEFINES;DEPENDS" ${ARGN})
  if(NOT PERLO_MAKENSIS)
    message(FATAL_ERROR "makensis (Debian package nsis) is needed for ${A_TARGET}")
  endif()
  get_filename_component(_out "${A_OUTPUT}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  string(REPLACE ";" "\\;" _defines "${A_DEFINES}")
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DSTAGING=${A_STAGING} -DVERSION=${A_VERSION} -DIDENTIFIER=${PERLO_IDENTIFIER}
            "-DDESCRIPTION=${PERLO_DESCRIPTION}" -DOUTPUT=${_out} "-DDEFINES=${_defines}"
            -DLIST=${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}.dosyalar.nsh
            -P ${PERLO_SETUP_DIR}/kur.cmake
    DEPENDS ${PERLO_SETUP_DIR}/perlo.nsi ${PERLO_SETUP_DIR}/kur.cmake ${PERLO_SETUP_DIR}/dosya_listesi.cmake
            ${CMAKE_SOURCE_DIR}/simgeler/icon.ico ${A_DEPENDS}
    COMMENT "Setup program ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${A_TARGET} ALL DEPENDS ${_out})
endfunction()
