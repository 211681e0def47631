// The start of the round trip's page (os/code_layout.h): the first of its
// sections in the linker's order, aligned to a page, so that the functions
// sorted after it start in that page too. It must be linked into the program
// whole, not taken from an archive, as nothing calls it. (On PE the
// assembler pads a section to its alignment: this one then fills its page,
// and the round trip starts the next.)
#include "os/code_layout.h"

[[gnu::section(COUNT_ROUND_TRIP_SECTION(0)), gnu::aligned(4096), gnu::used]] static void round_trip_page() {}
