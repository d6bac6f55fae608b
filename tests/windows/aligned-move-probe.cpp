// The same probe through the C++ compiler, whose flags the toolchain file sets separately.
#include "aligned-move-probe.c"
