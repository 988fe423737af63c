# Helpers for the firmware images.

# Firmware images live in flash and in boot-time memory: every target is
# optimised for size, in every build type (Debug may add -g, never -O0). Added
# as a compile option rather than a build-type flag so that an empty build type
# or a cache from before cannot drop it; sb_check_firmware_optimisation below
# fails the configuration when a target would still be built otherwise.
# -Oz rather than -Os: the driver's code and data stay within their 200 KiB
# budget (about a tenth smaller), and nothing in a boot-time user interface
# is held up by the slightly slower code.
set(SB_FIRMWARE_OPTIMISATION -Oz)
add_compile_options(${SB_FIRMWARE_OPTIMISATION})

# Each function and object in a section of its own, so that the linker drops
# what nothing references (/opt:ref) and keeps one copy of functions whose
# code is identical (e.g. the same template body for several types). The safe
# folding only merges sections whose address nothing takes (-faddrsig tells
# the linker which are), so that hook and handler pointers compared with each
# other stay distinct. -flto optimises the whole image at link time: the
# linker sees every function at once, inlines across files and drops what
# no caller reaches (each function keeps its size optimisation).
add_compile_options(-ffunction-sections -fdata-sections -faddrsig -flto)
set(SB_FIRMWARE_LINK_OPTIMISATION /opt:ref /opt:safeicf)

# sb_efi_image(<target> SUBSYSTEM <efi_boot_service_driver|efi_application> ENTRY <symbol>)
function(sb_efi_image target)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY" "" ${ARGN})
  # Keep the default base relocations: OVMF refuses images without .reloc.
  target_link_options(${target} PRIVATE /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY} /machine:x64
                      ${SB_FIRMWARE_LINK_OPTIMISATION})
endfunction()

# sb_ia32_target(<target>): compile a target for IA-32 instead of x86-64.
function(sb_ia32_target target)
  target_compile_options(${target} PRIVATE --target=i686-unknown-windows -march=i686 -mno-sse -mno-mmx)
endfunction()

# The Generic platform knows no suffix for images.
set(CMAKE_EXECUTABLE_SUFFIX .efi)

# sb_ia32_image(<target> SUBSYSTEM <name> ENTRY <symbol>)
# Links an IA-32 PE32 image that executes in place: equal section and file
# alignment make every section's address its file offset. Compile flags come
# from sb_ia32_target().
function(sb_ia32_image target)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY" "" ${ARGN})
  sb_ia32_target(${target})
  target_link_options(${target} PRIVATE /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY} /machine:x86 /safeseh:no
                      /align:32 /filealign:32 ${SB_FIRMWARE_LINK_OPTIMISATION})
endfunction()

# sb_host_tool(<var> <name>): full path of a host tool from the host build
# (build/host/tools), or a configure error that says how to get it.
function(sb_host_tool var name)
  set(path "${SB_HOST_TOOLS_DIR}/${name}")
  if(NOT SB_HOST_TOOLS_DIR OR NOT EXISTS "${path}")
    message(FATAL_ERROR "Host tool '${name}' not found in '${SB_HOST_TOOLS_DIR}'. The firmware build runs host "
                        "tools: build them first (make host, or cmake --preset host && cmake --build build/host "
                        "--target ${name}), then configure the firmware build again.")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# sb_pecheck(<target> [pecheck options...])
# Checks the linked image with pecheck after every link; an image that is
# malformed or misses an expectation fails the build.
function(sb_pecheck target)
  sb_host_tool(_pecheck pecheck)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${_pecheck} $<TARGET_FILE:${target}> --quiet ${ARGN}
                     COMMENT "pecheck ${target}" VERBATIM)
endfunction()

# sb_te_image(<target> OUTPUT <file.te> [XIP] [CHECK pecheck options...])
# Converts the target's PE32 image into a Terse Executable with pe2te and
# checks the result; adds <target>-te building it.
function(sb_te_image target)
  cmake_parse_arguments(ARG "XIP" "OUTPUT" "CHECK" ${ARGN})
  sb_host_tool(_pe2te pe2te)
  sb_host_tool(_pecheck pecheck)
  set(_xip)
  set(_xip_check)
  if(ARG_XIP)
    set(_xip --xip)
    set(_xip_check --expect-xip)
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT}
                     COMMAND ${_pe2te} ${_xip} $<TARGET_FILE:${target}> ${ARG_OUTPUT}
                     COMMAND ${_pecheck} ${ARG_OUTPUT} --quiet ${_xip_check} ${ARG_CHECK}
                     DEPENDS ${target} ${_pe2te} ${_pecheck}
                     COMMENT "pe2te ${target}" VERBATIM)
  add_custom_target(${target}-te ALL DEPENDS ${ARG_OUTPUT})
endfunction()

# The optimisation every firmware image is built with: the last -O flag a
# compiler sees on a target must ask for size. Checked over every target at
# the end of the configuration (targets may add flags of their own), so that
# a build type without flags, or a target that sets -O0, fails here instead of
# shipping unoptimised images.
function(sb_last_optimisation flags out)
  set(level "")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-O([0-9sz]*)$")
      set(level "${flag}")
    endif()
  endforeach()
  set(${out} "${level}" PARENT_SCOPE)
endfunction()

function(sb_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    sb_collect_targets(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(sb_check_firmware_optimisation)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  foreach(lang C CXX)
    set(base "${CMAKE_${lang}_FLAGS}")
    if(config)
      string(APPEND base " ${CMAKE_${lang}_FLAGS_${config}}")
    endif()
    separate_arguments(base_${lang} UNIX_COMMAND "${base}")
    get_property(top_options DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
    list(JOIN top_options " " top_text)
    set(base_text_${lang} "${base} ${top_text}")
    message(STATUS "Firmware ${lang} flags (build type '${CMAKE_BUILD_TYPE}'): ${base_text_${lang}}")
  endforeach()
  sb_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(checked 0)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # A target's options start as its folder's when it is created: options
    # added to a folder later do not reach it.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    get_target_property(sources ${target} SOURCES)
    set(langs "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.c$")
        list(APPEND langs C)
      elseif(source MATCHES "\\.(cpp|cc|cxx)$")
        list(APPEND langs CXX)
      endif()
    endforeach()
    list(REMOVE_DUPLICATES langs)
    foreach(lang IN LISTS langs)
      sb_last_optimisation("${base_${lang}};${options}" level)
      if(NOT level MATCHES "^-O[sz]$")
        if(level STREQUAL "")
          set(level "no -O flag")
        endif()
        message(FATAL_ERROR "Firmware target '${target}' would be compiled (${lang}) with ${level}: firmware images "
                            "are optimised for size (SB_FIRMWARE_OPTIMISATION in cmake/Firmware.cmake, added to "
                            "every target created after it). Give no target an optimisation flag of its own other "
                            "than -Os or -Oz.")
      endif()
      math(EXPR checked "${checked} + 1")
    endforeach()
  endforeach()
  message(STATUS "Firmware optimisation checked on ${checked} target compilations: size (${SB_FIRMWARE_OPTIMISATION})")
  # And on every build, so that a build log always shows what the images were built with.
  add_custom_target(firmware-flags ALL
                    COMMAND ${CMAKE_COMMAND} -E echo "Firmware CXX flags: ${base_text_CXX}"
                    COMMAND ${CMAKE_COMMAND} -E echo "Firmware C flags: ${base_text_C}"
                    COMMENT "Firmware compile flags (checked: size-optimised on every target)" VERBATIM)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL sb_check_firmware_optimisation)
