/* Added to the default linker script of the stub: drops the sections that
   nothing in a running stub reads (build notes, unwind tables, compiler
   identification), with their program headers. */
SECTIONS {
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note.gnu.property) *(.note.ABI-tag) }
}
INSERT AFTER .bss;
