/* The static stub's machine-level pieces (i386 Linux): the entry point,
   the signal return trampoline and the memory routines the compiler may
   call. Written here, outside the link-time optimised code, so that LTO
   cannot drop them before its own code generation asks for them. */
#ifndef __i386__
#error "This entry code is written for i386 Linux."
#endif

/* Entry: the kernel leaves argc, the arguments and the environment on the
   stack. main(argc, argv) on a 16-byte aligned stack; its result goes to
   host_exit (a C name), so the exit procedure runs on every
   way out. */
        .section .text._start,"ax",@progbits
        .globl _start
        .type _start,@function
_start:
        xor %ebp, %ebp
        mov (%esp), %eax
        lea 4(%esp), %ecx
        lea 8(%esp,%eax,4), %edx
        mov %edx, kernel_environment
        and $-16, %esp
        sub $8, %esp
        push %ecx
        push %eax
        call main
        mov %eax, (%esp)
        call host_exit
        hlt

/* Where a signal handler returns to. The handler is installed without
   SA_SIGINFO, so the kernel built the old signal frame: its signal number
   is dropped and the frame goes back through sigreturn (119), not
   rt_sigreturn, which would read the wrong frame and crash. */
        .section .text.kernel_signal_return,"ax",@progbits
        .globl kernel_signal_return
        .type kernel_signal_return,@function
kernel_signal_return:
        pop %eax
        mov $119, %eax
        int $0x80
        hlt

/* The memory routines take their arguments on the stack (cdecl). */
        .section .text.memcpy,"ax",@progbits
        .globl memcpy
        .type memcpy,@function
memcpy:
        push %edi
        push %esi
        mov 12(%esp), %edi
        mov 16(%esp), %esi
        mov 20(%esp), %ecx
        mov %edi, %eax
        rep movsb
        pop %esi
        pop %edi
        ret

/* A copy that starts below its source is memcpy's forward copy. */
        .section .text.memmove,"ax",@progbits
        .globl memmove
        .type memmove,@function
memmove:
        mov 4(%esp), %eax
        cmp 8(%esp), %eax
        jbe memcpy
        push %edi
        push %esi
        mov 12(%esp), %edi
        mov 16(%esp), %esi
        mov 20(%esp), %ecx
        mov %edi, %eax
        lea -1(%esi,%ecx), %esi
        lea -1(%edi,%ecx), %edi
        std
        rep movsb
        cld
        pop %esi
        pop %edi
        ret

        .section .text.memset,"ax",@progbits
        .globl memset
        .type memset,@function
memset:
        push %edi
        mov 8(%esp), %edi
        mov 12(%esp), %eax
        mov 16(%esp), %ecx
        mov %edi, %edx
        rep stosb
        mov %edx, %eax
        pop %edi
        ret

        .section .text.memcmp,"ax",@progbits
        .globl memcmp
        .type memcmp,@function
memcmp:
        push %esi
        push %edi
        mov 12(%esp), %esi
        mov 16(%esp), %edi
        mov 20(%esp), %ecx
        xor %eax, %eax
        jecxz 2f
1:      movzbl (%esi), %eax
        movzbl (%edi), %edx
        sub %edx, %eax
        jnz 2f
        inc %esi
        inc %edi
        dec %ecx
        jnz 1b
2:      pop %edi
        pop %esi
        ret

        .section .text.strlen,"ax",@progbits
        .globl strlen
        .type strlen,@function
strlen:
        mov 4(%esp), %edx
        xor %eax, %eax
1:      cmpb $0, (%edx,%eax)
        je 2f
        inc %eax
        jmp 1b
2:      ret

        .section .note.GNU-stack,"",@progbits
