# Every header compiles on its own: a generated one-line source per header includes it (twice, so
# that a missing "#pragma once" shows as well). Build the target tellamo_header_check, or run the
# test HeaderCheck.EveryHeaderCompilesOnItsOwn. Warnings count as failures here.
set(_plain_folders runtime filters engine decoder profiles effects cli)
set(_qt_folders app effects/ui effects/render)

# The generated sources for the headers of `folders`, in `out_var`.
function(tellamo_header_check_sources out_var)
  set(_sources)
  foreach(folder IN LISTS ARGN)
    file(GLOB _headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    foreach(header IN LISTS _headers)
      string(MAKE_C_IDENTIFIER "${header}" _name)
      set(_source ${CMAKE_BINARY_DIR}/header_check/${_name}.cpp)
      # Written only when the text changes, so that a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${_source} CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
      list(APPEND _sources ${_source})
    endforeach()
  endforeach()
  set(${out_var} ${_sources} PARENT_SCOPE)
endfunction()

# The plain headers get no Qt include paths, so that Qt stays out of them; the window's headers get
# Qt's. Only the include paths of the libraries are taken, never the project's own libraries, so
# that checking the headers builds nothing else. Unoptimised: only the compiler's verdict counts.
function(tellamo_header_check_library name)
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE PkgConfig::FFMPEG PkgConfig::PUGIXML Threads::Threads)
  target_compile_options(${name} PRIVATE -Werror -O0 -g0)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

add_custom_target(tellamo_header_check)
tellamo_header_check_sources(_plain_sources ${_plain_folders})
tellamo_header_check_library(tellamo_header_check_plain ${_plain_sources})
add_dependencies(tellamo_header_check tellamo_header_check_plain)
if(TELLAMO_BUILD_GUI)
  tellamo_header_check_sources(_qt_sources ${_qt_folders})
  tellamo_header_check_library(tellamo_header_check_qt ${_qt_sources})
  target_link_libraries(tellamo_header_check_qt PRIVATE Qt6::Widgets Qt6::DBus)
  add_dependencies(tellamo_header_check tellamo_header_check_qt)
endif()

if(TELLAMO_BUILD_TESTS)
  add_test(NAME HeaderCheck.EveryHeaderCompilesOnItsOwn
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target tellamo_header_check)
  set_tests_properties(HeaderCheck.EveryHeaderCompilesOnItsOwn PROPERTIES TIMEOUT 1800)
endif()
