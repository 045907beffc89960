/* Added to the default linker script of the stub: drops the sections that
   nothing in a running stub reads (build notes, unwind tables, compiler
   identification), with their program headers; and puts the read-only data
   before the code, right after the program headers, each piece in the
   order of its alignment, the most aligned first and the texts last:
   little padding inside the data and none between the data and the code. */
SECTIONS {
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note.gnu.property) *(.note.ABI-tag) }
}
INSERT AFTER .bss;
SECTIONS {
  .rodata : { *(SORT_BY_ALIGNMENT(.rodata*)) }
}
INSERT BEFORE .text;
