/* Addresses and sizes that the flash writer, its linker script and the host-side image builder
 * and emulator agree on. Plain numbers only: the linker script is run through the C
 * preprocessor with this header, and both C and C++ include it. */
#ifndef QX_FLASH_WRITER_LAYOUT_H
#define QX_FLASH_WRITER_LAYOUT_H

/* Where the boot loader loads the program and where it starts it. */
#define QX_FW_LOAD_ADDRESS 0x94030000
#define QX_FW_ENTRY_ADDRESS 0x94030650
#define QX_FW_STUB_AREA_SIZE 2420

/* The two variables the image builder knows by address. */
#define QX_FW_WRITE_PERMISSION_ADDRESS 0x94030950
#define QX_FW_RANGE_TEXT_ADDRESS 0x94030954
#define QX_FW_RANGE_TEXT_SIZE 22

/* The firmware bytes follow the stub area. */
#define QX_FW_DATA_AREA_ADDRESS 0x94030974
#define QX_FW_DATA_AREA_SIZE 0x330000

/* Cleared at start; holds the scratch word of a byte program and the stack. */
#define QX_FW_CLEAR_FIRST 0x94360980
#define QX_FW_CLEAR_LAST 0x94365A10
#define QX_FW_SCRATCH_ADDRESS 0x94360980
#define QX_FW_STACK_TOP 0x94365A00
#define QX_FW_GLOBAL_POINTER 0x94368970

/* Coprocessor-0 Status values written at start (interrupts stay disabled). */
#define QX_FW_STATUS_FIRST 0x241000E0
#define QX_FW_STATUS_SECOND 0x041000E0

/* Boot loader services. */
#define QX_BOOT_PRINT_ADDRESS 0x90000480
#define QX_BOOT_PRINT_T2 0
#define QX_BOOT_PRINT_T3 7
#define QX_BOOT_RETURN_VECTOR 0x90000520

/* The NOR flash window, its uncached alias and the boot loader at its start. */
#define QX_FLASH_CACHED_BASE 0x90000000
#define QX_FLASH_UNCACHED_BASE 0xB0000000
#define QX_FLASH_SIZE 0x800000
#define QX_BOOT_LOADER_SIZE 0x10000

/* Bit 1 of this word doubles every sector size. */
#define QX_SECTOR_DOUBLE_REGISTER 0xA8610810
#define QX_SECTOR_DOUBLE_BIT 0x2

#endif
