# The board's boot images in its firmware volume: the quiet-boot logo and the
# text POST screen's banner (the files the driver looks for), and the badge
# the board's badging service reads. The images are drawn at build time by
# make_images.py; each becomes a freeform file with one raw section.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_logo_dir ${CMAKE_CURRENT_BINARY_DIR}/logo)
set(_logo_images ${_logo_dir}/logo.bmp ${_logo_dir}/banner.bmp ${_logo_dir}/badge.bmp)
add_custom_command(
  OUTPUT ${_logo_images}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_images.py ${_logo_dir}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_images.py
  COMMENT "Drawing the board's boot images")

# name, file GUID (logo and banner: the GUIDs the driver reads; badge: the
# board's badging service)
foreach(_image logo:7bb28b99-61bb-11d5-9a5d-0090273fc14d banner:63819805-67bb-46ef-aa8d-1524a19a01e4
               badge:3c1f5e2a-7d84-4b6e-9a21-5e0c4f8b13d7)
  string(REPLACE ":" ";" _parts ${_image})
  list(GET _parts 0 _name)
  list(GET _parts 1 _guid)
  add_custom_command(
    OUTPUT ${_logo_dir}/${_name}.ffs
    COMMAND ${_ffspack} file --name ${_guid} --type freeform --section raw:${_logo_dir}/${_name}.bmp
            --out ${_logo_dir}/${_name}.ffs
    DEPENDS ${_logo_dir}/${_name}.bmp ${_ffspack}
    COMMENT "Packing the board's ${_name} file")
  list(APPEND _logo_files ${_logo_dir}/${_name}.ffs)
endforeach()
# The volume is packed in another directory: a target carries the files there.
add_custom_target(board-images DEPENDS ${_logo_files})
foreach(_file ${_logo_files})
  sb_board_volume_file(${_file} DEPENDS board-images)
endforeach()
