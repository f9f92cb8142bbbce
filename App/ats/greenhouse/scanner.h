// The Greenhouse scanner: the shared scan with Greenhouse's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::greenhouse {

const ScannerDescription& scanner_description();

// Worker entry of "ats.greenhouse.scanner".
void main();

}  // namespace bw::ats::greenhouse
