# Writes a C++ source that holds a file's bytes as an array with external linkage:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P EmbedFile.cmake
# defines `const unsigned char <name>[]` (8-byte aligned) and
# `const unsigned long <name>Size` (the byte count).
foreach(_var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "EmbedFile.cmake: ${_var} is required")
  endif()
endforeach()

file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
if(_size EQUAL 0)
  # An empty array is not valid C++; keep one byte but report size 0.
  set(_bytes "0x00,")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  # 16 bytes a line keeps the generated file readable in a debugger.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _line)
  string(REGEX REPLACE "(${_line})" "\\1\n  " _bytes "${_bytes}")
endif()

get_filename_component(_name "${INPUT}" NAME)
set(_text "// Generated from ${_name} by cmake/EmbedFile.cmake; do not edit.\n")
string(APPEND _text "extern const unsigned char ${SYMBOL}[];\n")
string(APPEND _text "extern const unsigned long ${SYMBOL}Size;\n")
string(APPEND _text "alignas(8) const unsigned char ${SYMBOL}[] = {\n  ${_bytes}\n};\n")
string(APPEND _text "const unsigned long ${SYMBOL}Size = ${_size};\n")

# Rewrite only on change so that dependants are not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_text}")
