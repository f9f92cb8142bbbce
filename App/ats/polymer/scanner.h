// The Polymer scanner: the shared scan with Polymer's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::polymer {

const ScannerDescription& scanner_description();

// Worker entry of "ats.polymer.scanner".
void main();

}  // namespace bw::ats::polymer
