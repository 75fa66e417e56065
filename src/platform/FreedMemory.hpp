#pragma once

namespace qv {

// Gives the memory a closed window freed back to the system a moment later. The C library keeps
// freed heap pages for later allocations, so a closed history or settings window of a large
// state would go on counting in the program's memory. Calls close together trim once, off the
// main thread (trimming walks the whole heap).
void returnFreedMemorySoon();

}  // namespace qv
