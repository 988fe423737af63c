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
