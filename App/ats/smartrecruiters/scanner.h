// The SmartRecruiters scanner: the shared scan with SmartRecruiters' board
// parameters, detail requests and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::smartrecruiters {

const ScannerDescription& scanner_description();

// Worker entry of "ats.smartrecruiters.scanner".
void main();

}  // namespace bw::ats::smartrecruiters
