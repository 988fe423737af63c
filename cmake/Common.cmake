# Settings shared by every build of the project.
set(SB_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(NOT SB_FIRMWARE)
  # The driver code keeps the firmware's rules on the host too.
  set(SB_DRIVER_HOST_FLAGS -fno-exceptions -fno-rtti)
  if(SB_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(SB_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# so that each area owns its own list of targets.
macro(sb_add_subfolders)
  file(GLOB _sb_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _sb_children)
  foreach(_sb_child ${_sb_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_sb_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_sb_child}/CMakeLists.txt)
      add_subdirectory(${_sb_child})
    endif()
  endforeach()
endmacro()

# sb_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest executable registered with CTest (host, asan builds only).
function(sb_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(SB_FIRMWARE OR SB_FUZZ)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${SB_WARNINGS})
  add_test(NAME ${name} COMMAND ${name})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# sb_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer harness (fuzz build only). Its seed corpus lives in
# fuzz/<name>/corpus and scripts/run-fuzzers.sh runs it briefly.
function(sb_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SB_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  # `all_fuzzers` builds the harnesses and nothing else of the fuzz build.
  if(NOT TARGET all_fuzzers)
    add_custom_target(all_fuzzers)
  endif()
  add_dependencies(all_fuzzers fuzz_${name})
endfunction()
