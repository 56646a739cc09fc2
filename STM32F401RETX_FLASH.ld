/* Memory layout of quarvel on the STM32F401RE: 512 KiB of flash, 96 KiB of RAM.
 *
 * Flash: vector table, code, constants, the runtime's init/fini tables, then the initial
 * values of the initialised data. RAM: initialised data from its start, zero-initialised
 * data, then the heap growing up from _end and the one stack growing down from _estack.
 */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}

/* Top of RAM: the initial stack pointer. */
_estack = ORIGIN(RAM) + LENGTH(RAM);

/* What must stay free after the static data. The heap may grow up to _estack minus
 * _Min_Stack_Size. The stack reservation covers the deepest call chain that runs (main, the
 * spectrum analyser and the maths library's power function: about 3.4 KiB, plus 108 bytes of
 * exception frame with floating-point context) and also the deepest one the code contains at
 * all (the sine's large-argument reduction, never reached with the analyser's angles: about
 * 4.0 KiB plus the frame), with about 1 KiB to spare. */
_Min_Heap_Size = 0x200;
_Min_Stack_Size = 0x1400;

SECTIONS
{
  /* The processor fetches its vectors from the start of flash (aliased at address 0). */
  .isr_vector :
  {
    KEEP(*(.isr_vector))
  } >FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text .text.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    *(.eh_frame)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } >FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } >FLASH

  /* Unwinding tables of the C++ runtime and libgcc. */
  .ARM.extab :
  {
    *(.ARM.extab .ARM.extab.*)
  } >FLASH

  .ARM :
  {
    __exidx_start = .;
    *(.ARM.exidx .ARM.exidx.*)
    __exidx_end = .;
  } >FLASH

  /* Routines that __libc_init_array runs before main; the fini table never runs. */
  .preinit_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } >FLASH

  .init_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } >FLASH

  .fini_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
    . = ALIGN(4);
  } >FLASH

  /* Initialised data: runs in RAM from _sdata, its initial values follow the tables in flash
   * from _sidata; Reset_Handler copies them word by word. */
  _sidata = LOADADDR(.data);

  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    *(.tm_clone_table)
    . = ALIGN(4);
    _edata = .;
  } >RAM AT>FLASH

  /* Zero-initialised data, cleared word by word by Reset_Handler. */
  .bss : ALIGN(4)
  {
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } >RAM

  /* No contents: a reservation that fails the link unless the minimum heap and stack fit in
   * the RAM left after the static data. */
  ._user_heap_stack (NOLOAD) :
  {
    . = ALIGN(8);
    _end = .;
    . = . + _Min_Heap_Size;
    . = . + _Min_Stack_Size;
    . = ALIGN(8);
  } >RAM

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(_end + _Min_Heap_Size <= _estack - _Min_Stack_Size,
       "quarvel: RAM cannot hold the static data plus _Min_Heap_Size and _Min_Stack_Size; reduce the static data or those reservations")
