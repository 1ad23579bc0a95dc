# One static library per folder of src/. A module names the modules it
# includes (DEPS) and its third-party libraries: PUBLIC when its headers need
# them, PRIVATE otherwise. The arrows are also written to module_deps.txt,
# which scripts/check-module-deps holds the includes against.
set(DV_MODULE_DEPS_FILE "${CMAKE_BINARY_DIR}/module_deps.txt")
file(WRITE "${DV_MODULE_DEPS_FILE}" "")

function(dv_module name)
  cmake_parse_arguments(M "" "" "DEPS;PUBLIC_LIBS;PRIVATE_LIBS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp")
  add_library(${name} STATIC ${srcs} ${M_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
  string(REPLACE ";" " " deps "${M_DEPS}")
  file(APPEND "${DV_MODULE_DEPS_FILE}" "${name}: ${deps}\n")
endfunction()

# Links `target` with the modules whose headers `src` includes
# (and with SQLCipher when it uses the SQLite API itself).
function(dv_link_used_modules target src)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(STRINGS ${src} includes REGEX "^#include [\"<]([a-z_]+/|sqlite3\\.h)")
  set(libs "")
  foreach(line IN LISTS includes)
    if(line MATCHES "^#include <sqlite3\\.h>")
      list(APPEND libs sqlcipher)
    elseif(line MATCHES "^#include \"([a-z_]+)/")
      set(module "${CMAKE_MATCH_1}")
      if(TARGET ${module})
        list(APPEND libs ${module})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# The window module: a shared object beside the executables, linked with its
# platform libraries but not with the modules it uses. Their symbols come from
# the executable that loads it (dv_window_host), so both share one copy of
# every module's state.
function(dv_window_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp")
  add_library(${name} MODULE ${srcs})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME duradavuzida-window PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::EPOXY fmt::fmt
    nlohmann_json::nlohmann_json Boost::headers Threads::Threads)
  string(REPLACE ";" " " deps "${M_DEPS}")
  file(APPEND "${DV_MODULE_DEPS_FILE}" "${name}: ${deps}\n")
endfunction()

# An executable that loads the window module: it holds and exports the
# modules' symbols the module takes, and the module is built with it. The
# module is looked for beside the executable.
function(dv_window_host target)
  # Every object of the desktop module, whether the executable itself uses it or not.
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:desktop>" "LINKER:--no-whole-archive"
    "LINKER:--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/window_module.exports")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/window_module.exports")
  add_dependencies(${target} desktop_window)
endfunction()
