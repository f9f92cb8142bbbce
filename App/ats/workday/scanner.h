// The Workday scanner: the shared scan with Workday's board parameters,
// paced detail requests and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::workday {

const ScannerDescription& scanner_description();

// Worker entry of "ats.workday.scanner".
void main();

}  // namespace bw::ats::workday
