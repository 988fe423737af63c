# LibTomMath as target `tommath` on every build. It is installed, never kept in
# the repository: the host links Debian's libtommath-dev; the firmware compiles
# the library's C sources (unpacked by scripts/install-deps.sh) freestanding,
# with its allocator pointed at the boot-services pool port in
# support/TomMathPort.cpp and its platform random source supplied there too.

if(NOT SB_FIRMWARE)
  find_path(SB_TOMMATH_INCLUDE_DIR tommath.h)
  find_library(SB_TOMMATH_LIBRARY NAMES tommath)
  if(NOT SB_TOMMATH_INCLUDE_DIR OR NOT SB_TOMMATH_LIBRARY)
    message(FATAL_ERROR "LibTomMath not found: run scripts/install-deps.sh (package libtommath-dev)")
  endif()
  add_library(tommath INTERFACE)
  target_include_directories(tommath SYSTEM INTERFACE ${SB_TOMMATH_INCLUDE_DIR})
  target_link_libraries(tommath INTERFACE ${SB_TOMMATH_LIBRARY})
  return()
endif()

set(SB_TOMMATH_SOURCE_DIR ${SB_THIRD_PARTY_DIR}/libtommath)
if(NOT EXISTS ${SB_TOMMATH_SOURCE_DIR}/tommath.h)
  message(FATAL_ERROR "LibTomMath sources not found in ${SB_TOMMATH_SOURCE_DIR}: run scripts/install-deps.sh")
endif()
file(GLOB SB_TOMMATH_SOURCES ${SB_TOMMATH_SOURCE_DIR}/*.c)
# The platform random source reads OS facilities; the port supplies it.
list(FILTER SB_TOMMATH_SOURCES EXCLUDE REGEX "/bn_s_mp_rand_platform\\.c$")

add_library(tommath STATIC ${SB_TOMMATH_SOURCES})
target_include_directories(tommath SYSTEM PUBLIC ${SB_TOMMATH_SOURCE_DIR})
# On this (MSVC-style) target tommath.h itself picks 32-bit digits with 64-bit
# words, so no 128-bit division helpers are needed in a /nodefaultlib image.
target_compile_definitions(tommath PUBLIC MP_NO_FILE)
target_compile_definitions(tommath PRIVATE MP_MALLOC=TomMathMalloc MP_REALLOC=TomMathRealloc
                                           MP_CALLOC=TomMathCalloc MP_FREE=TomMathFree)
target_compile_options(tommath PRIVATE -std=c99 -w)
