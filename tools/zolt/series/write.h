// Pass 2: the input again, every byte as it came, with each row's value in
// the zolt column (added at the end, or replacing the one there).
#ifndef ZOLT_TOOLS_SERIES_WRITE_H
#define ZOLT_TOOLS_SERIES_WRITE_H

#include "output/sink.h"
#include "reader/source.h"
#include "series/compute.h"
#include "series/scan.h"

namespace zolt::host {

// Throws HostError when the input is not the one the first pass read.
void writeRows(ByteSource& input, Scan& scan, const Values& values, Sink& out);

}  // namespace zolt::host

#endif
