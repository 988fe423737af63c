# setup-browser.ffs: the driver's firmware file, once per board profile
# (setup-browser.ffs, setup-browser-profile2.ffs). A DRIVER file with the
# driver's name GUID and three sections: the PE32 image, the user-interface
# name, and the freeform section (subtype GUID) carrying the setup data image
# that the driver reads from its own file at entry.

sb_host_tool(SB_FFSPACK ffspack)
sb_host_tool(SB_SETUPDATA setupdata)

set(SB_DRIVER_FILE_GUID 5c6f7bd2-8a31-4f0e-b6b3-1f2d0c9e4a71)
set(SB_SETUP_DATA_GUID fe612b72-203c-47b1-8560-a66d946eb371)
set(SB_BOARD_VARIABLES ${CMAKE_SOURCE_DIR}/platform/board/setupdata/Variables.txt)
set(SB_FFS_DIR ${CMAKE_CURRENT_BINARY_DIR}/ffs)
file(MAKE_DIRECTORY ${SB_FFS_DIR})

# The image holds the pages of the board's compiled forms.
include(${CMAKE_SOURCE_DIR}/platform/board/forms/Forms.cmake)
set(SB_BOARD_FORMS_HII ${SB_FFS_DIR}/BoardSetup.hii)
sb_board_forms(${SB_BOARD_FORMS_HII})

set(SB_SETUP_DATA_IMAGE ${SB_FFS_DIR}/setup-data.bin)
add_custom_command(OUTPUT ${SB_SETUP_DATA_IMAGE}
                   COMMAND ${SB_SETUPDATA} --variables ${SB_BOARD_VARIABLES} --forms ${SB_BOARD_FORMS_HII}
                           --out ${SB_SETUP_DATA_IMAGE}
                   DEPENDS ${SB_BOARD_VARIABLES} ${SB_BOARD_FORMS_HII} ${SB_SETUPDATA}
                   COMMENT "setupdata board setup data image" VERBATIM)

set(SB_SETUP_DATA_SECTION ${SB_FFS_DIR}/setup-data.sec)
set(SB_UI_SECTION ${SB_FFS_DIR}/setup-browser-ui.sec)
add_custom_command(OUTPUT ${SB_SETUP_DATA_SECTION}
                   COMMAND ${SB_FFSPACK} section --type freeform --guid ${SB_SETUP_DATA_GUID}
                           --in ${SB_SETUP_DATA_IMAGE} --out ${SB_SETUP_DATA_SECTION}
                   DEPENDS ${SB_SETUP_DATA_IMAGE} ${SB_FFSPACK} VERBATIM)
add_custom_command(OUTPUT ${SB_UI_SECTION}
                   COMMAND ${SB_FFSPACK} section --type ui --text setup-browser --out ${SB_UI_SECTION}
                   DEPENDS ${SB_FFSPACK} VERBATIM)

# sb_driver_ffs(<image target>): <image target>.ffs next to the image.
function(sb_driver_ffs image)
  set(pe32 ${SB_FFS_DIR}/${image}-pe32.sec)
  set(ffs ${CMAKE_CURRENT_BINARY_DIR}/${image}.ffs)
  add_custom_command(OUTPUT ${pe32}
                     COMMAND ${SB_FFSPACK} section --type pe32 --in $<TARGET_FILE:${image}> --out ${pe32}
                     DEPENDS ${image} ${SB_FFSPACK} VERBATIM)
  add_custom_command(OUTPUT ${ffs}
                     COMMAND ${SB_FFSPACK} file --name ${SB_DRIVER_FILE_GUID} --type driver --out ${ffs}
                             ${pe32} ${SB_UI_SECTION} ${SB_SETUP_DATA_SECTION}
                     DEPENDS ${pe32} ${SB_UI_SECTION} ${SB_SETUP_DATA_SECTION} ${SB_FFSPACK}
                     COMMENT "ffspack ${image}.ffs" VERBATIM)
  add_custom_target(${image}-ffs ALL DEPENDS ${ffs})
endfunction()

sb_driver_ffs(setup-browser)
sb_driver_ffs(setup-browser-profile2)
