# Toolchain for the firmware images: clang emitting COFF objects for the UEFI
# x64 target, linked into PE32+ images with lld-link. IA-32 targets (the PEI
# module) switch the target per target with sb_ia32_target() in Firmware.cmake.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)


find_program(LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(LLVM_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
set(CMAKE_AR ${LLVM_AR} CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${LLVM_RANLIB} CACHE FILEPATH "" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(SB_FREESTANDING_FLAGS
    "--target=x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -mno-red-zone -fshort-wchar -fno-stack-protector -fno-threadsafe-statics -mno-stack-arg-probe -fno-asynchronous-unwind-tables -fno-unwind-tables -Wno-microsoft-cast")
set(CMAKE_C_FLAGS_INIT "${SB_FREESTANDING_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SB_FREESTANDING_FLAGS}")
# The optimisation level is not a build-type flag here: Firmware.cmake adds
# its size optimisation to every target whatever the build type (and whatever an older cache
# holds), and checks that no target overrides it.

# lld-link takes objects and static archives directly; every image supplies
# its subsystem and entry point through target link options.
set(CMAKE_C_LINK_EXECUTABLE "${LLD_LINK} /nologo /nodefaultlib <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_CXX_LINK_EXECUTABLE "${LLD_LINK} /nologo /nodefaultlib <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")

set(SB_FIRMWARE ON CACHE BOOL "" FORCE)

# The Generic platform gives this target no depfile flags; without them objects
# are not rebuilt when a header they include changes.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_C_DEPFILE_FORMAT gcc)
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
