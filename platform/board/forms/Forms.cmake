# The board's setup forms, compiled by formc (a host tool) from
# BoardSetup.form with the store list ../setupdata/Variables.txt.
#
# sb_board_forms(<package list out> [CPP <source out>])
#   the HII package list; with CPP also a C++ source defining
#   kBoardFormsPackageList and kBoardFormsPackageListSize.
set(SB_BOARD_FORMS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/BoardSetup.form)
set(SB_BOARD_VARIABLES_LIST ${CMAKE_CURRENT_LIST_DIR}/../setupdata/Variables.txt)

function(sb_board_forms hii)
  cmake_parse_arguments(ARG "" "CPP" "" ${ARGN})
  if(SB_FIRMWARE)
    sb_host_tool(_formc formc)
    set(_formc_dep ${_formc})
  else()
    set(_formc $<TARGET_FILE:formc>)
    set(_formc_dep formc)
  endif()
  set(_outputs ${hii})
  set(_extra)
  if(ARG_CPP)
    list(APPEND _outputs ${ARG_CPP})
    set(_extra --cpp ${ARG_CPP} --symbol kBoardFormsPackageList)
  endif()
  add_custom_command(OUTPUT ${_outputs}
                     COMMAND ${_formc} ${SB_BOARD_FORMS_SOURCE} --variables ${SB_BOARD_VARIABLES_LIST}
                             --out ${hii} ${_extra}
                     DEPENDS ${SB_BOARD_FORMS_SOURCE} ${SB_BOARD_VARIABLES_LIST} ${_formc_dep}
                     COMMENT "formc BoardSetup.form" VERBATIM)
endfunction()
