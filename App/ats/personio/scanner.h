// The Personio scanner: the shared scan over each company's feed, with the
// German feed read once per board when English descriptions are missing.
#pragma once

#include "ats/common/scan.h"

namespace bw::ats::personio {

const ScannerDescription& scanner_description();

// Worker entry of "ats.personio.scanner".
void main();

}  // namespace bw::ats::personio
