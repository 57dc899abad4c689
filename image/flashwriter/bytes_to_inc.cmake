# cmake -DINPUT=<flash_writer.bin> -DOUTPUT=<flash_writer_bytes.inc> -P bytes_to_inc.cmake
# Writes the program's bytes as a C initialiser list, twelve to a line.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
set(lines "")
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} 24 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
  string(STRIP "${chunk}" chunk)
  string(APPEND lines "    ${chunk}\n")
  math(EXPR at "${at} + 24")
endwhile()
file(WRITE "${OUTPUT}"
"// Generated file, do not edit: the flash writer's ${size} bytes as loaded at 0x94030000.
// Made from image/flashwriter/{start.S,flash_writer.c,flash_writer.ld.in} by Debian's
// gcc-mipsel-linux-gnu (-march=mips32 -EL -Os -ffreestanding -fno-pic -mno-abicalls -G0
// -nostdlib), objcopy -O binary and bytes_to_inc.cmake. Refresh it with
// `cmake --build <build> --target flashwriter_update`; a test compares it with a fresh build.
${lines}")
