/* The static stub's machine-level pieces (aarch64 Linux): the entry point,
   the signal return trampoline and the memory routines the compiler may
   call. Written here, outside the link-time optimised code, so that LTO
   cannot drop them before its own code generation asks for them. */
#ifndef __aarch64__
#error "This entry code is written for aarch64 Linux."
#endif

/* Entry: the kernel leaves argc, the arguments and the environment on the
   stack. main's result goes to host_exit (a C name), so the
   exit procedure runs on every way out. */
        .section .text._start,"ax",%progbits
        .globl _start
        .type _start,%function
_start:
        mov x29, #0
        mov x30, #0
        ldr x0, [sp]
        add x1, sp, #8
        add x2, x1, x0, lsl #3
        add x2, x2, #8
        adrp x3, kernel_environment
        str x2, [x3, :lo12:kernel_environment]
        bl main
        bl host_exit
        brk #0

/* Where a signal handler returns to: back into the kernel (rt_sigreturn). */
        .section .text.kernel_signal_return,"ax",%progbits
        .globl kernel_signal_return
        .type kernel_signal_return,%function
kernel_signal_return:
        mov x8, #139
        svc #0
        brk #0

        .section .text.memcpy,"ax",%progbits
        .globl memcpy
        .type memcpy,%function
memcpy:
        mov x3, x0
        cbz x2, 2f
1:      ldrb w4, [x1], #1
        strb w4, [x3], #1
        subs x2, x2, #1
        b.ne 1b
2:      ret

        .section .text.memmove,"ax",%progbits
        .globl memmove
        .type memmove,%function
memmove:
        cmp x0, x1
        b.ls memcpy
        cbz x2, 2f
1:      subs x2, x2, #1
        ldrb w4, [x1, x2]
        strb w4, [x0, x2]
        b.ne 1b
2:      ret

        .section .text.memset,"ax",%progbits
        .globl memset
        .type memset,%function
memset:
        mov x3, x0
        cbz x2, 2f
1:      strb w1, [x3], #1
        subs x2, x2, #1
        b.ne 1b
2:      ret

        .section .text.memcmp,"ax",%progbits
        .globl memcmp
        .type memcmp,%function
memcmp:
        mov x3, x0
        mov w0, #0
        cbz x2, 2f
1:      ldrb w4, [x3], #1
        ldrb w5, [x1], #1
        subs w0, w4, w5
        b.ne 2f
        subs x2, x2, #1
        b.ne 1b
2:      ret

        .section .text.strlen,"ax",%progbits
        .globl strlen
        .type strlen,%function
strlen:
        mov x1, x0
1:      ldrb w2, [x1], #1
        cbnz w2, 1b
        sub x0, x1, x0
        sub x0, x0, #1
        ret

        .section .note.GNU-stack,"",%progbits
