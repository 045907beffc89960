/* The memory routines the compiler may call, for the Windows stub (x64
   calling convention: arguments in rcx, rdx, r8; rdi and rsi belong to the
   caller). Written here, outside the link-time optimised code, so that LTO
   cannot drop them before its own code generation asks for them. */
        .text
        .globl memcpy
memcpy:
        mov %rdi, %r9
        mov %rsi, %r10
        mov %rcx, %rax
        mov %rcx, %rdi
        mov %rdx, %rsi
        mov %r8, %rcx
        rep movsb
        mov %r9, %rdi
        mov %r10, %rsi
        ret

        .globl memmove
memmove:
        cmp %rdx, %rcx
        jbe memcpy
        mov %rdi, %r9
        mov %rsi, %r10
        mov %rcx, %rax
        lea -1(%rcx,%r8), %rdi
        lea -1(%rdx,%r8), %rsi
        mov %r8, %rcx
        std
        rep movsb
        cld
        mov %r9, %rdi
        mov %r10, %rsi
        ret

        .globl memset
memset:
        mov %rdi, %r9
        mov %rcx, %rdi
        mov %rcx, %r10
        mov %edx, %eax
        mov %r8, %rcx
        rep stosb
        mov %r10, %rax
        mov %r9, %rdi
        ret

        .globl memcmp
memcmp:
        xor %eax, %eax
        test %r8, %r8
        jz 2f
1:      movzbl (%rcx), %eax
        movzbl (%rdx), %r9d
        sub %r9d, %eax
        jnz 2f
        inc %rcx
        inc %rdx
        dec %r8
        jnz 1b
2:      ret

        .globl strlen
strlen:
        xor %eax, %eax
1:      cmpb $0, (%rcx,%rax)
        je 2f
        inc %rax
        jmp 1b
2:      ret
