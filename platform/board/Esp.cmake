# Firmware build of the demo board: the board application, the demo loader,
# the board firmware volume and the ESP tree build/firmware/esp/:
#
#   EFI/BOOT/BOOTX64.EFI   the board application
#   EFI/board/board.fv     the board firmware volume (the driver's file, the
#                          logo, banner and badge files)
#   EFI/demo/os-a.efi      demo OS loader "Demo OS A"
#   EFI/demo/os-b.efi      demo OS loader "Demo OS B" (the same image)
#   EFI/tools/hii-export.efi  writes the firmware's HII package lists to
#                          EFI/hii-export/ (platform/board/hii-export/)

add_executable(board
  ${CMAKE_CURRENT_LIST_DIR}/app/BoardMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/BoardBootOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/BoardDiagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/BoardPopups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/BoardVolume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/DriverLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DebugLog.cpp)
target_link_libraries(board PRIVATE board_services board_forms support)
target_compile_options(board PRIVATE ${SB_WARNINGS})
sb_efi_image(board SUBSYSTEM efi_application ENTRY BoardEntry)

add_executable(demo-loader ${CMAKE_CURRENT_LIST_DIR}/demo-loader/DemoLoader.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/demo-loader/BgrtReport.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/DebugLog.cpp)
target_link_libraries(demo-loader PRIVATE board_services support)
target_compile_options(demo-loader PRIVATE ${SB_WARNINGS})
sb_efi_image(demo-loader SUBSYSTEM efi_application ENTRY DemoLoaderEntry)

add_executable(hii-export ${CMAKE_CURRENT_LIST_DIR}/hii-export/HiiExport.cpp)
target_link_libraries(hii-export PRIVATE board_services support)
target_compile_options(hii-export PRIVATE ${SB_WARNINGS})
sb_efi_image(hii-export SUBSYSTEM efi_application ENTRY HiiExportEntry)

# The board volume's contents.
set(SB_BOARD_DRIVER_FILE_GUID 5c6f7bd2-8a31-4f0e-b6b3-1f2d0c9e4a71)
set(SB_BOARD_VOLUME_GUID 816c1795-2a29-47b7-90ad-20abddac2bcc)
sb_host_tool(_ffspack ffspack)
set(_board_dir ${CMAKE_CURRENT_BINARY_DIR})

# The driver's firmware file (dxe/Ffs.cmake): PE32, UI and the setup data
# section, name GUID ${SB_BOARD_DRIVER_FILE_GUID}.
set(_driver_ffs ${CMAKE_BINARY_DIR}/dxe/setup-browser.ffs)
set(_driver_ffs_dep setup-browser-ffs)

# sb_board_volume_file(<ffs file> [DEPENDS <targets or files>...])
# Puts a firmware file into the board volume (after the driver's file, in
# call order). Any folder may call it during configuration; the volume is
# packed once every folder has been read.
function(sb_board_volume_file file)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY SB_BOARD_VOLUME_FILES ${file})
  set_property(GLOBAL APPEND PROPERTY SB_BOARD_VOLUME_DEPENDS ${file} ${ARG_DEPENDS})
endfunction()

sb_board_volume_file(${_driver_ffs} DEPENDS ${_driver_ffs_dep})
include(${CMAKE_CURRENT_LIST_DIR}/logo/Logo.cmake)

set(_board_fv ${_board_dir}/board.fv)
function(sb_pack_board_volume volume ffspack name)
  get_property(_files GLOBAL PROPERTY SB_BOARD_VOLUME_FILES)
  get_property(_depends GLOBAL PROPERTY SB_BOARD_VOLUME_DEPENDS)
  add_custom_command(
    OUTPUT ${volume}
    COMMAND ${ffspack} fv --name ${name} --out ${volume} ${_files}
    DEPENDS ${_depends} ${ffspack}
    COMMENT "Packing the board firmware volume")
  add_custom_target(board-volume DEPENDS ${volume})
  add_dependencies(esp board-volume)
endfunction()
# At the end of the whole configuration, with the values of now.
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL sb_pack_board_volume
  [[${_board_fv}]] [[${_ffspack}]] [[${SB_BOARD_VOLUME_GUID}]])")

set(SB_ESP_DIR ${CMAKE_BINARY_DIR}/esp)
add_custom_target(esp ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${SB_ESP_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SB_ESP_DIR}/EFI/BOOT ${SB_ESP_DIR}/EFI/board ${SB_ESP_DIR}/EFI/demo
          ${SB_ESP_DIR}/EFI/tools
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:board> ${SB_ESP_DIR}/EFI/BOOT/BOOTX64.EFI
  COMMAND ${CMAKE_COMMAND} -E copy ${_board_fv} ${SB_ESP_DIR}/EFI/board/board.fv
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:demo-loader> ${SB_ESP_DIR}/EFI/demo/os-a.efi
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:demo-loader> ${SB_ESP_DIR}/EFI/demo/os-b.efi
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hii-export> ${SB_ESP_DIR}/EFI/tools/hii-export.efi
  DEPENDS board demo-loader hii-export
  COMMENT "Assembling the ESP tree in ${SB_ESP_DIR}"
  VERBATIM)
