/* Added to the default linker script of the stub: drops the sections that
   nothing in a running stub reads (build notes, unwind tables, compiler
   identification), with their program headers; and puts the read-only data
   before the code, right after the program headers, so that only those
   headers' end is padded to the data's 16-byte alignment, not the code's end. */
SECTIONS {
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note.gnu.property) *(.note.ABI-tag) }
}
INSERT AFTER .bss;
SECTIONS {
  .rodata : { *(.rodata .rodata.*) }
}
INSERT BEFORE .text;
