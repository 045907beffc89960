/* The Windows stub's layout, in place of the linker's default: the code,
   the read-only data and the import tables in one read-only section, the
   zero-filled data in another; each section of the file is padded to 512
   bytes, so fewer sections waste less and the headers fit 512 bytes. The
   loader writes the import address table through its own directory entry,
   as it does where the table lies in read-only data. Sections the stub has
   none of (initialised writable data, relocations) stay in sections of
   their own should they appear. The import lookup table, a copy of the
   import address table, is dropped (8 bytes an import): the directory's
   reference to it comes out as 0, and then the loader, Windows' and
   wine's, reads the names through the address table before it writes
   the addresses there. */
SECTIONS {
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ : {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*))
    /* The import tables in the order the default script keeps. Out of a
       section named .idata, the linker finds the import directory by
       these symbols, which it reads as addresses relative to the image. */
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    /* The end of the directory, by which the linker sizes it. */
    ".idata$4" = ABSOLUTE(. - __image_base__);
    __IAT_start__ = .;
    ".idata$5" = ABSOLUTE(. - __image_base__);
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$6))
    /* The DLL's name. The import library's member for each function
       (named by a five-digit number) adds 4 bytes here that only point at
       the library's head, so that the linker takes the head in; the loader
       never reads them, and they are dropped (4 bytes an import). A member
       named otherwise keeps its 4 bytes. */
    KEEP (SORT(*)(EXCLUDE_FILE (*:*s[0-9][0-9][0-9][0-9][0-9].o) .idata$7))
  }
  .data BLOCK(__section_alignment__) : { *(.data) *(SORT(.data$*)) }
  .bss BLOCK(__section_alignment__) : { *(.bss) *(.bss.*) *(COMMON) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.idata$4) *(.idata$7) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*) }
}
