/* Start-up of the flash writer and the thunk into the boot loader's console routine. The C part
 * never touches coprocessor 0, the stack pointer or the boot loader's calling convention. */
#include "flash_writer_layout.h"

    .set noreorder
    .set noat

/* BootPrint(format, a1, a2, a3): the boot loader's routine expects t2 = 0 and t3 = 7 besides the
 * o32 arguments, and returns straight to our caller through ra, so this is a jump, not a call. */
    .text
    .globl BootPrint
    .type BootPrint, @function
BootPrint:
    li $10, QX_BOOT_PRINT_T2
    li $11, QX_BOOT_PRINT_T3
    li $8, QX_BOOT_PRINT_ADDRESS
    jr $8
    nop
    .size BootPrint, . - BootPrint

/* The linker script puts this section at the entry address the image's end record names. */
    .section .entry, "ax", @progbits
    .globl FlashWriterStart
    .type FlashWriterStart, @function
FlashWriterStart:
    move $16, $0
    move $17, $0
    move $18, $0
    move $19, $0
    move $20, $0
    move $21, $0
    move $22, $0
    move $23, $0

    /* Both Status values keep interrupts off; Cause is cleared in between. */
    li $8, QX_FW_STATUS_FIRST
    mtc0 $8, $12
    nop
    mtc0 $0, $13
    nop
    li $8, QX_FW_STATUS_SECOND
    mtc0 $8, $12
    nop

    /* The stack top is already a multiple of 16. */
    li $sp, QX_FW_STACK_TOP
    move $fp, $sp

    /* Clear the scratch word and the stack, both bounds included. */
    li $8, QX_FW_CLEAR_FIRST
    li $9, QX_FW_CLEAR_LAST
1:  sw $0, 0($8)
    bne $8, $9, 1b
    addiu $8, $8, 4

    li $gp, QX_FW_GLOBAL_POINTER
    jal FlashWriterMain
    nop

    /* Hand back to the boot loader with the result in a0. */
    li $8, QX_BOOT_RETURN_VECTOR
    lw $8, 0($8)
    move $4, $2
    jr $8
    nop
    .size FlashWriterStart, . - FlashWriterStart
