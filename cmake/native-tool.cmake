# A build-time tool of a cross build: built for the machine that runs the build,
# as a separate native project from the tool's own folder, and used through an
# imported executable target of the tool's name.
function(perlo_native_tool name)
  include(ExternalProject)
  set(PERLO_HOST_CXX "c++" CACHE STRING "Native C++ compiler for build-time tools in a cross build")
  set(_bin ${CMAKE_CURRENT_BINARY_DIR}/native/${name})
  ExternalProject_Add(${name}_native
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/native
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${PERLO_HOST_CXX}
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${_bin})
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${_bin})
  add_dependencies(${name} ${name}_native)
endfunction()
