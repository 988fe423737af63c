# Makes the host_hii and host_hii_testing targets available to a folder that
# needs them, whether or not platform/host has added platform/host/hii yet.
if(NOT TARGET host_hii)
  add_subdirectory(${CMAKE_SOURCE_DIR}/platform/host/hii ${CMAKE_BINARY_DIR}/platform/host/hii)
endif()
