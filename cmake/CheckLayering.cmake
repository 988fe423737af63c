# Fails when a driver source includes the header of a subsystem its library
# may not use. Run by the build (dxe/CMakeLists.txt), not by hand:
#   cmake -DDXE_DIR=<dxe folder> -DRULES="core=core;ui=ui,core;..."
#         -DSUBSYSTEMS="core;bootflow;..." -DSTAMP=<file> -P CheckLayering.cmake
# RULES lists, per library, the subsystems whose headers its folder may
# include. A subsystem's folder is dxe/<subsystem>; a folder of a library is
# checked with that library's rule.
cmake_minimum_required(VERSION 3.25)

foreach(var DXE_DIR RULES SUBSYSTEMS STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckLayering: ${var} is not set")
  endif()
endforeach()

set(_errors "")
foreach(rule ${RULES})
  string(REPLACE "=" ";" rule "${rule}")
  list(GET rule 0 library)
  list(LENGTH rule parts)
  set(allowed "")
  if(parts GREATER 1)
    list(GET rule 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
  endif()
  file(GLOB_RECURSE files ${DXE_DIR}/${library}/*.h ${DXE_DIR}/${library}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]dxe/")
    foreach(line ${includes})
      string(REGEX MATCH "dxe/([A-Za-z0-9_]+)/" _ "${line}")
      set(used ${CMAKE_MATCH_1})
      if(used AND used IN_LIST SUBSYSTEMS AND NOT used IN_LIST allowed)
        file(RELATIVE_PATH shown ${DXE_DIR}/.. ${file})
        string(STRIP "${line}" line)
        if(library STREQUAL "core")
          set(why "core includes no subsystem; declare what core needs in a core header and let the subsystem define or register it")
        else()
          set(why "add ${used} to the DEPENDS of sb_driver_library(${library}) if the dependency is intended")
        endif()
        string(APPEND _errors "  ${shown}: ${line}\n    ${library} may not include ${used}: ${why}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_errors)
  message(FATAL_ERROR "Driver layering broken:\n${_errors}")
endif()
file(TOUCH ${STAMP})
