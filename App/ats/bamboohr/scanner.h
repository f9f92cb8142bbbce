// The BambooHR scanner: the shared scan with BambooHR's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::bamboohr {

const ScannerDescription& scanner_description();

// Worker entry of "ats.bamboohr.scanner".
void main();

}  // namespace bw::ats::bamboohr
