# setup-browser.efi: the x86-64 boot-service driver image.
add_executable(setup-browser ${CMAKE_CURRENT_SOURCE_DIR}/core/ImageEntry.cpp)
target_link_libraries(setup-browser PRIVATE setup_browser_driver support)
sb_efi_image(setup-browser SUBSYSTEM efi_boot_service_driver ENTRY DriverEntry)
