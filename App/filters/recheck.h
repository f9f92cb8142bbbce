// Re-applying the hard filters to the stored jobs nobody has decided on, after
// the profile changed: failing jobs are held with their reason, passing held
// jobs are released for evaluation. Decided jobs are never touched.
#pragma once

#include "foundation/json_text.h"

namespace bw {

// Configures the hard filters from profile and rechecks in one write
// transaction; an error rolls every change back and propagates.
void recheck_jobs(const ordered_json& profile);

}  // namespace bw
