#pragma once

#include "redactor/audit_log.h"

namespace ocr_helper {

// The detected values the helper hands back, as the engine declares them.
using DetectedMatch = redactor::DetectedMatch;
using DetectedMatches = redactor::DetectedMatches;

}  // namespace ocr_helper
