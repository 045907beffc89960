/* The static stub's machine-level pieces (x86-64 Linux): the entry point,
   the signal return trampoline and the memory
   routines the compiler may call. */
#ifndef __x86_64__
#error "The static host backend is written for x86-64 Linux only."
#endif

/* Entry: the kernel leaves argc, the arguments and the environment on the
   stack. main's result goes to host_exit (a C name), so the
   exit procedure runs on every way out. */
        .section .text._start,"ax",@progbits
        .globl _start
        .type _start,@function
_start:
        xor %ebp, %ebp
        mov (%rsp), %edi
        lea 8(%rsp), %rsi
        lea 16(%rsp,%rdi,8), %rdx
        mov %rdx, kernel_environment(%rip)
        and $-16, %rsp
        call main
        mov %eax, %edi
        call host_exit
        hlt

/* Where a signal handler returns to: back into the kernel. */
        .section .text.kernel_signal_return,"ax",@progbits
        .globl kernel_signal_return
        .type kernel_signal_return,@function
kernel_signal_return:
        mov $15, %eax
        syscall
        hlt

        .section .text.memcpy,"ax",@progbits
        .globl memcpy
        .type memcpy,@function
memcpy:
        mov %rdi, %rax
        mov %rdx, %rcx
        rep movsb
        ret

        .section .text.memmove,"ax",@progbits
        .globl memmove
        .type memmove,@function
memmove:
        mov %rdi, %rax
        mov %rdx, %rcx
        cmp %rsi, %rdi
        jbe 1f
        lea -1(%rsi,%rcx), %rsi
        lea -1(%rdi,%rcx), %rdi
        std
        rep movsb
        cld
        ret
1:      rep movsb
        ret

        .section .text.memset,"ax",@progbits
        .globl memset
        .type memset,@function
memset:
        mov %rdi, %r8
        mov %esi, %eax
        mov %rdx, %rcx
        rep stosb
        mov %r8, %rax
        ret

        .section .text.memcmp,"ax",@progbits
        .globl memcmp
        .type memcmp,@function
memcmp:
        xor %eax, %eax
        test %rdx, %rdx
        jz 2f
1:      movzbl (%rdi), %eax
        movzbl (%rsi), %ecx
        sub %ecx, %eax
        jnz 2f
        inc %rdi
        inc %rsi
        dec %rdx
        jnz 1b
2:      ret

        .section .text.strlen,"ax",@progbits
        .globl strlen
        .type strlen,@function
strlen:
        xor %eax, %eax
1:      cmpb $0, (%rdi,%rax)
        je 2f
        inc %rax
        jmp 1b
2:      ret

        .section .note.GNU-stack,"",@progbits
