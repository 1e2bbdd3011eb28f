# Builds one setup program: the file list of the staging folder, then makensis.
#   cmake -DSTAGING=folder -DVERSION=x.y.z -DIDENTIFIER=id -DOUTPUT=file.exe
#         [-DDESCRIPTION=text] [-DICON=file.ico] [-DDEFINES=NAME=value;...]
#         [-DLIST=file.nsh (the file list; beside OUTPUT by default)] -P kur.cmake
foreach(_v STAGING VERSION IDENTIFIER OUTPUT)
  if(NOT ${_v})
    message(FATAL_ERROR "${_v} must be given")
  endif()
endforeach()
if(NOT ICON)
  get_filename_component(ICON "${CMAKE_CURRENT_LIST_DIR}/../../simgeler/icon.ico" ABSOLUTE)
endif()
find_program(_makensis NAMES makensis REQUIRED)
set(STAGING_LIST "${OUTPUT}.dosyalar.nsh")
if(LIST)
  set(STAGING_LIST "${LIST}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/dosya_listesi.cmake)
set(_defines)
foreach(_d IN LISTS DEFINES)
  list(APPEND _defines "-D${_d}")
endforeach()
execute_process(
  COMMAND ${_makensis} -V2 -INPUTCHARSET UTF8 -DPERLO_VERSION=${VERSION} -DPERLO_IDENTIFIER=${IDENTIFIER}
          "-DPERLO_DESCRIPTION=${DESCRIPTION}" -DPERLO_FILES=${STAGING_LIST} -DPERLO_ICON=${ICON}
          -DPERLO_OUTFILE=${OUTPUT} ${_defines} ${CMAKE_CURRENT_LIST_DIR}/perlo.nsi
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "makensis failed (${_rc}) for ${OUTPUT}")
endif()
