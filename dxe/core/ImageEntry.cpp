// Anchors the image: the linker pulls the driver's entry from the library.
