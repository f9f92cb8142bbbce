// The Rippling scanner: the shared scan with Rippling's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::rippling {

const ScannerDescription& scanner_description();

// Worker entry of "ats.rippling.scanner".
void main();

}  // namespace bw::ats::rippling
