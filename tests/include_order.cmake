# The include order, checked: cmake -DSOURCE_DIR=<tree> -P include_order.cmake
# fails, naming the file and line, on an include that climbs.
#
# The product's folders, lowest first; src/main.cpp stands for "main". A
# file may include its own folder and those below it. src/testing/ (the
# doubles of the platform) sits on the platform and is never included by
# the product. tools/ (the fixture builder and the two other programs) may
# include any product folder and each other, never src/testing/. A unit test
# beside the code may include, besides what its folder may, src/testing/,
# tools/ and the helpers in tests/. tests/, fuzz/ and bench/ stand above
# everything and are not checked.
set(order support platform ezycom fido host export run main)

# Headers a folder's product files may not include although the order lets
# them, as folder:header. The scan and its exporters report what happens
# (export/scan_report.h) and the scan screen in run/ draws it: export/ makes
# no screen of its own.
set(barred export:platform/console.h)

cmake_policy(VERSION 3.20)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<the source tree>")
endif()

file(GLOB tool_dirs LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/tools ${SOURCE_DIR}/tools/*)
set(tool_folders)
foreach(t ${tool_dirs})
  if(IS_DIRECTORY ${SOURCE_DIR}/tools/${t})
    list(APPEND tool_folders ${t})
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp)
set(problems 0)
foreach(file ${files})
  string(REGEX MATCH "_test\\.cpp$" is_test ${file})
  string(REPLACE "/" ";" parts ${file})
  list(GET parts 0 top)
  list(GET parts 1 folder)
  if(file STREQUAL "src/main.cpp")
    set(folder main)
  endif()
  # What this file may include.
  set(allowed)
  if(top STREQUAL "tools")
    set(allowed ${order} ${tool_folders})
    list(REMOVE_ITEM allowed main)
  elseif(folder STREQUAL "testing")
    set(allowed support platform testing)
  else()
    list(FIND order ${folder} rank)
    if(rank LESS 0)
      message(SEND_ERROR "${file}: src/${folder}/ has no place in the include order (tests/include_order.cmake)")
      math(EXPR problems "${problems} + 1")
      continue()
    endif()
    list(SUBLIST order 0 ${rank} allowed)
    list(APPEND allowed ${folder})
  endif()
  if(is_test)
    list(APPEND allowed testing ${tool_folders})
  endif()

  set(line_number 0)
  file(STRINGS ${SOURCE_DIR}/${file} lines)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(included ${CMAKE_MATCH_1})
    if(NOT included MATCHES "/")
      # A helper from tests/, for a unit test only.
      if(is_test AND EXISTS ${SOURCE_DIR}/tests/${included})
        continue()
      endif()
      message(SEND_ERROR "${file}:${line_number}: includes \"${included}\", which is in no folder of the order")
      math(EXPR problems "${problems} + 1")
      continue()
    endif()
    if(NOT is_test AND "${folder}:${included}" IN_LIST barred)
      message(SEND_ERROR "${file}:${line_number}: includes \"${included}\", which ${folder} may not include")
      math(EXPR problems "${problems} + 1")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" included_folder ${included})
    list(FIND allowed ${included_folder} found)
    if(found LESS 0)
      string(REPLACE ";" ", " allowed_text "${allowed}")
      message(SEND_ERROR
              "${file}:${line_number}: includes \"${included}\" out of order: ${folder} may include ${allowed_text}")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files checked)
if(problems GREATER 0)
  message(FATAL_ERROR "${problems} include(s) out of order in ${checked} files")
endif()
message(STATUS "The include order holds in ${checked} files")
