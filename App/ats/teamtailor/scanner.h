// The Teamtailor scanner: the shared scan with Teamtailor's board parameters,
// list and detail operations and mapping.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::teamtailor {

const ScannerDescription& scanner_description();

// Worker entry of "ats.teamtailor.scanner".
void main();

}  // namespace bw::ats::teamtailor
