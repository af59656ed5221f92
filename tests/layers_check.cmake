# The floors of src/: a folder includes only its own folder and the folders on the floors below
# it, and a camera family no other family's folder. Run as a test:
#   cmake -DKAVRIN_SOURCE_DIR=<source tree> -P tests/layers_check.cmake
# It fails with one line for every include that breaks a rule.
#
# The floors from the ground up. Folders of one floor stand beside each other and include none
# of each other: usb2 (the bases several USB2 families derive from) beside usb3 (the USB3 base
# and its family scheme); the families of cameras/ beside each other (what two of them share
# lives below them).
cmake_minimum_required(VERSION 3.25)
set(floors
  "core"
  "transport"
  "camera"
  "usb2,usb3"
  "cameras"
  "array"
  "discovery"
  "api")

if(NOT KAVRIN_SOURCE_DIR)
  message(FATAL_ERROR "KAVRIN_SOURCE_DIR is not set")
endif()
set(src ${KAVRIN_SOURCE_DIR}/src)

set(level 0)
foreach(floor ${floors})
  string(REPLACE "," ";" floor "${floor}")
  foreach(folder ${floor})
    set(floor_of_${folder} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

# _place(<path below src> <folder var> <family var>): the top folder of a path below src/ and,
# for cameras/, its family; an empty folder for a path outside the floors.
function(_place rel folder_var family_var)
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  set(family "")
  if(folder STREQUAL "cameras")
    string(REGEX MATCH "^cameras/([^/]+)/" match "${rel}")
    set(family "${CMAKE_MATCH_1}")
  endif()
  if(NOT DEFINED floor_of_${folder})
    set(folder "")
  endif()
  set(${folder_var} "${folder}" PARENT_SCOPE)
  set(${family_var} "${family}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${src} ${src}/*.h ${src}/*.hpp ${src}/*.c ${src}/*.cpp)
list(SORT files)
set(broken)
set(checked 0)
foreach(rel ${files})
  _place("${rel}" folder family)
  if(folder STREQUAL "")
    continue()
  endif()
  get_filename_component(dir ${src}/${rel} DIRECTORY)
  file(STRINGS ${src}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
    # A path relative to the including file's folder (a neighbour, or one that climbs out of
    # it) is taken as it resolves; any other names a path below src/.
    if(EXISTS ${dir}/${inc})
      get_filename_component(target ${dir}/${inc} ABSOLUTE)
    else()
      get_filename_component(target ${src}/${inc} ABSOLUTE)
    endif()
    file(RELATIVE_PATH target_rel ${src} ${target})
    _place("${target_rel}" to to_family)
    if(to STREQUAL "" OR target_rel MATCHES "^\\.\\.")
      continue()  # the public header, a generated one or a system header: no floor
    endif()
    math(EXPR checked "${checked} + 1")
    set(why "")
    if(folder STREQUAL "cameras" AND to STREQUAL "cameras")
      if(NOT family STREQUAL to_family)
        set(why "a camera family includes another family's folder")
      endif()
    elseif(to STREQUAL folder)
      continue()
    elseif(NOT floor_of_${to} LESS floor_of_${folder})
      if(floor_of_${to} EQUAL floor_of_${folder})
        set(why "${folder} includes ${to}, which stands beside it")
      else()
        set(why "${folder} includes ${to}, which stands above it")
      endif()
    endif()
    if(why)
      list(APPEND broken "src/${rel} includes \"${inc}\": ${why}")
    endif()
  endforeach()
endforeach()

# A check that reads no include checks nothing: the folders moved, or the pattern went stale.
if(checked EQUAL 0)
  message(FATAL_ERROR "no include of a floor's folder found below ${src}")
endif()
if(broken)
  list(LENGTH broken count)
  string(REPLACE ";" "\n  " text "${broken}")
  message(FATAL_ERROR "${count} include(s) against the floors of src/:\n  ${text}")
endif()
message(STATUS "${checked} includes of the floors' folders below src/, none against the floors")
