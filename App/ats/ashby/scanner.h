// The Ashby scanner: the shared scan with Ashby's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::ashby {

const ScannerDescription& scanner_description();

// Worker entry of "ats.ashby.scanner".
void main();

}  // namespace bw::ats::ashby
