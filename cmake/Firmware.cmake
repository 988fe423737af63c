# Helpers for the firmware images.

# sb_efi_image(<target> SUBSYSTEM <efi_boot_service_driver|efi_application> ENTRY <symbol>)
function(sb_efi_image target)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY" "" ${ARGN})
  # Keep the default base relocations: OVMF refuses images without .reloc.
  target_link_options(${target} PRIVATE /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY} /machine:x64
                      /opt:ref)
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
                      /align:32 /filealign:32 /opt:ref)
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
