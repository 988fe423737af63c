# Settings shared by every build of the project.
set(SB_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(NOT SB_FIRMWARE)
  # The driver code keeps the firmware's rules on the host too.
  set(SB_DRIVER_HOST_FLAGS -fno-exceptions -fno-rtti)
  if(SB_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(SB_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()
