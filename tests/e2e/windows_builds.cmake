# The test builds of the Windows program that the update cycle under Wine runs: Perlo.exe at
# 0.3.0 and at 0.3.1, each trusting the end-to-end update key and waiting 2 s before its first
# automatic update check (the perlo_e2e target), each with the stand-in web view loader beside it.
#   cmake -DKEY=guncelleme.pub -DLOADER=WebView2Loader.dll -DOUTPUT=folder -DBUILD=folder
#         [-DJOBS=n] -P tests/e2e/windows_builds.cmake
# OUTPUT gets <version>/Perlo.exe and <version>/WebView2Loader.dll. BUILD is one mingw-w64 build
# tree, configured again for each version: between the two only what the version reaches is
# compiled again.
foreach(_v KEY LOADER OUTPUT BUILD)
  if(NOT ${_v})
    message(FATAL_ERROR "${_v} must be given")
  endif()
endforeach()
foreach(_f ${KEY} ${LOADER})
  if(NOT EXISTS ${_f})
    message(FATAL_ERROR "${_f} does not exist")
  endif()
endforeach()
if(NOT JOBS)
  set(JOBS 4)
endif()
get_filename_component(_source "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(_versions 0.3.0 0.3.1)

# The program's key setting is the base64 of the public key file's text.
find_program(_python NAMES python3 REQUIRED)
execute_process(COMMAND ${_python} -c
                  "import base64,sys\nprint(base64.b64encode(open(sys.argv[1],'rb').read()).decode(), end='')" ${KEY}
                OUTPUT_VARIABLE _key RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR _key STREQUAL "")
  message(FATAL_ERROR "cannot read the update key ${KEY}")
endif()

foreach(_version IN LISTS _versions)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${_source} -B ${BUILD} -G Ninja --toolchain ${_source}/cmake/mingw-w64-x86_64.cmake
            -DCMAKE_BUILD_TYPE=Release -DPERLO_TESTS=OFF -DPERLO_BENCH=OFF
            -DPERLO_TEST_VERSION=${_version} -DPERLO_UPDATE_PUBKEY=${_key}
    RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "configuring the ${_version} test build in ${BUILD} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} -j ${JOBS} --target perlo_e2e RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "building the ${_version} test build failed")
  endif()
  set(_dest ${OUTPUT}/${_version})
  file(MAKE_DIRECTORY ${_dest})
  file(COPY_FILE ${BUILD}/bin/e2e/Perlo.exe ${_dest}/Perlo.exe ONLY_IF_DIFFERENT)
  file(COPY_FILE ${LOADER} ${_dest}/WebView2Loader.dll ONLY_IF_DIFFERENT)
  message(STATUS "test build ${_version}: ${_dest}/Perlo.exe")
endforeach()
