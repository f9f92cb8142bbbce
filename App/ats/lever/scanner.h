// The Lever scanner: the shared scan with Lever's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::lever {

const ScannerDescription& scanner_description();

// Worker entry of "ats.lever.scanner".
void main();

}  // namespace bw::ats::lever
