# Checks that includes run one way through the program's layers:
#   src -> config -> backends (host/gtk, host/win32, host/mock)
#       -> host/ipc, host/plugins -> host/core
# and that no platform header (GTK, GLib, WebKit, X11, Win32) is included
# outside the backends. Each folder below names what its files may include of
# the tree's own folders; every include against that is printed, and the check
# fails. Usage: cmake -DROOT=<source tree> -P check_layers.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(_backend_may "host/core|host/ipc|host/plugins|host/scripts")
set(_layers
  "host/core=host/core"
  "host/ipc=host/core|host/ipc"
  "host/plugins=host/core|host/ipc|host/plugins"
  "host/scripts=host/scripts"
  "host/gtk=${_backend_may}|host/gtk"
  "host/win32=${_backend_may}|host/win32"
  "host/mock=${_backend_may}|host/mock"
  "config=host/[a-z0-9_]+|config|arayuz|simgeler"
  "src=host/[a-z0-9_]+|config|arayuz|simgeler|src")
# Folders whose files may include platform headers.
set(_platform_folders "^host/(gtk|win32)/")
set(_platform_headers
  "^(gtk|gdk|gdk-pixbuf|glib|gio|webkit|webkit2|libsoup|X11|cairo|pango|dbus)(-[0-9.]+)?/|^(glib|gio|gtk|windows|winuser|winhttp|wincodec|shellapi|shlobj|shlwapi|shobjidl|objbase|ole2|oleauto|combaseapi|roapi|bcrypt|dwmapi|propsys|wrl|commctrl|winreg|knownfolders|dbt|uxtheme)(/|\\.h$|$)")

set(_faults "")
foreach(_layer IN LISTS _layers)
  string(REPLACE "=" ";" _pair "${_layer}")
  list(GET _pair 0 _folder)
  list(GET _pair 1 _may)
  file(GLOB_RECURSE _files RELATIVE "${ROOT}" "${ROOT}/${_folder}/*.cpp" "${ROOT}/${_folder}/*.hpp" "${ROOT}/${_folder}/*.h"
       "${ROOT}/${_folder}/*.in")
  foreach(_file IN LISTS _files)
    file(STRINGS "${ROOT}/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(_path "${CMAKE_MATCH_1}")
        # Only the tree's own folders count; generated headers have no folder.
        if(_path MATCHES "^(host/[a-z0-9_]+|config|src|arayuz|simgeler|tests|bench|tools)/")
          if(NOT _path MATCHES "^(${_may})/")
            list(APPEND _faults "${_file}: ${_line}")
          endif()
        endif()
      elseif(_line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(_path "${CMAKE_MATCH_1}")
        if(_path MATCHES "${_platform_headers}" AND NOT _file MATCHES "${_platform_folders}")
          list(APPEND _faults "${_file}: ${_line} (a platform header outside the backends)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "includes against the layer order:\n  ${_text}")
endif()
message(STATUS "includes run one way")
