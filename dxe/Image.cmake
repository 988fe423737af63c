# setup-browser.efi: the x86-64 boot-service driver image, once per board
# profile. The profiles differ only in build-time values, chosen by
# SB_BOARD_PROFILE:
#   setup-browser           profile 1 -> setup-browser.efi
#   setup-browser-profile2  profile 2 -> setup-browser-profile2.efi
# Each image carries the driver's HII string package list as a resource of
# type "HII" (the firmware's image loader publishes it on the image handle as
# EFI_HII_PACKAGE_LIST_PROTOCOL), has base relocations (a loader refuses an
# image without .reloc), and is checked by pecheck after every link, and
# against its size budget (scripts/image-sizes.py).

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
# dxe/CMakeLists.txt builds every subsystem library once per profile:
# setup_browser_driver is profile 1, setup_browser_driver_profile2 profile 2.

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
  # The size budget: the driver lives in flash beside the rest of the
  # firmware, and each language's strings are loaded whole. The code and
  # data are over it today (about 210 KiB): the build names what is over
  # (SB_SIZE_BUDGET=ENFORCE makes that an error) until savings bring the
  # driver back within it.
  set(SB_SIZE_BUDGET "WARN" CACHE STRING "WARN: name what is over the image size budget; ENFORCE: fail the link")
  set(_budget_mode --warn)
  if(SB_SIZE_BUDGET STREQUAL "ENFORCE")
    set(_budget_mode)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/image-sizes.py $<TARGET_FILE:${target}> --quiet
                             --max-code-data-kib 200 --max-strings-kib 24 ${_budget_mode}
                     COMMENT "size budget ${target}" VERBATIM)
endfunction()

sb_setup_browser_image(setup-browser setup_browser_driver 1)
sb_setup_browser_image(setup-browser-profile2 setup_browser_driver_profile2 2)
