// The Workable scanner: the shared scan with Workable's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::workable {

const ScannerDescription& scanner_description();

// Worker entry of "ats.workable.scanner".
void main();

}  // namespace bw::ats::workable
