/* Aligned 32-byte moves to and from stack slots, written out as such: the toolchain's flags
   must have the assembler encode them as unaligned moves, as it does every compiled one. */
__asm__ (".text\n"
         "tavelin_aligned_move_probe:\n"
         "    vmovaps %ymm0, 0x20(%rsp)\n"
         "    vmovdqa 0x40(%rbp), %ymm1\n"
         "    ret\n");
