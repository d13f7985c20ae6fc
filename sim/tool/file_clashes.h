#pragma once
// Before anything is read, opened or created: no output may be an input (the image, the edge list,
// the recording) or another output, by file identity (device and inode, links followed, and for a
// file still to be made its directory and name), and the two listeners may not ask for one port.
// Any number of outputs may name a character device (/dev/null, a terminal).
#include "sim/tool/options.h"

namespace brindle::sim::tool {

// Throws InputError naming the two options and the file, or why an output cannot be written at all
// (a directory, an existing file the user may not write).
void check_file_clashes(const Options& opt);

}  // namespace brindle::sim::tool
