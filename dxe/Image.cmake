# setup-browser.efi: the x86-64 boot-service driver image, once per board
# profile. The profiles differ only in build-time values, chosen by
# SB_BOARD_PROFILE:
#   setup-browser           profile 1 -> setup-browser.efi
#   setup-browser-profile2  profile 2 -> setup-browser-profile2.efi
# Each image carries the driver's HII string package list as a resource of
# type "HII" (the firmware's image loader publishes it on the image handle as
# EFI_HII_PACKAGE_LIST_PROTOCOL), has base relocations (a loader refuses an
# image without .reloc), and is checked by pecheck after every link.

sb_host_tool(SB_HIIRES hiires)

# ---- The HII package list and its resource file -----------------------------
# The package list is the one dxe/strings builds (target driver_strings_package).
set(SB_HII_DIR ${CMAKE_CURRENT_BINARY_DIR}/hii)
set(SB_HII_PACKAGE ${CMAKE_CURRENT_BINARY_DIR}/strings/DriverStrings.bin)
set(SB_HII_RES ${SB_HII_DIR}/DriverStrings.res)
file(MAKE_DIRECTORY ${SB_HII_DIR})
add_custom_command(OUTPUT ${SB_HII_RES}
                   COMMAND ${SB_HIIRES} ${SB_HII_PACKAGE} ${SB_HII_RES}
                   DEPENDS ${SB_HII_PACKAGE} ${SB_HIIRES}
                   COMMENT "hiires DriverStrings.res" VERBATIM)
add_custom_target(setup-browser-hii DEPENDS ${SB_HII_RES})
add_dependencies(setup-browser-hii driver_strings_package)

# ---- Per-profile driver libraries ---------------------------------------------
# setup_browser_driver (filled by the subsystem folders) is profile 1; profile 2
# compiles the same sources with the same settings and SB_BOARD_PROFILE=2.
target_compile_definitions(setup_browser_driver PRIVATE SB_BOARD_PROFILE=1)
get_target_property(_sb_driver_sources setup_browser_driver SOURCES)
add_library(setup_browser_driver_profile2 STATIC ${_sb_driver_sources})
foreach(_sb_prop INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_FEATURES LINK_LIBRARIES INTERFACE_INCLUDE_DIRECTORIES
                 INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_LIBRARIES)
  get_target_property(_sb_value setup_browser_driver ${_sb_prop})
  if(_sb_value)
    set_property(TARGET setup_browser_driver_profile2 PROPERTY ${_sb_prop} "${_sb_value}")
  endif()
endforeach()
get_target_property(_sb_defs setup_browser_driver COMPILE_DEFINITIONS)
list(REMOVE_ITEM _sb_defs SB_BOARD_PROFILE=1)
set_property(TARGET setup_browser_driver_profile2 PROPERTY COMPILE_DEFINITIONS ${_sb_defs} SB_BOARD_PROFILE=2)
get_target_property(_sb_deps setup_browser_driver MANUALLY_ADDED_DEPENDENCIES)
if(_sb_deps)
  add_dependencies(setup_browser_driver_profile2 ${_sb_deps})
endif()

# ---- The images -----------------------------------------------------------------
function(sb_setup_browser_image target library profile)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/core/ImageEntry.cpp)
  target_compile_definitions(${target} PRIVATE SB_BOARD_PROFILE=${profile})
  target_link_libraries(${target} PRIVATE ${library} support)
  sb_efi_image(${target} SUBSYSTEM efi_boot_service_driver ENTRY DriverEntry)
  # ImageEntry.cpp holds one absolute address, so .reloc is never empty.
  target_link_options(${target} PRIVATE /fixed:no /include:SbImageRelocationAnchor ${SB_HII_RES})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SB_HII_RES})
  add_dependencies(${target} setup-browser-hii)
  sb_pecheck(${target} --expect-machine x64 --expect-subsystem 11 --expect-relocs --expect-resource HII)
endfunction()

sb_setup_browser_image(setup-browser setup_browser_driver 1)
sb_setup_browser_image(setup-browser-profile2 setup_browser_driver_profile2 2)
