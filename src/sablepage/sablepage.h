#pragma once

// sablepage: a redaction library for PDF files whose redactions are safe against forensic
// recovery: what is redacted is removed from the file, not merely covered. It detects no
// personal data of its own; callers hand it the rectangles to redact. Built on qpdf.

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/page.h"
#include "sablepage/_core/rect.h"
#include "sablepage/forms/detector.h"
#include "sablepage/forms/fields.h"
#include "sablepage/metadata/inspector.h"
#include "sablepage/metadata/stripper.h"
#include "sablepage/redaction/writer.h"
#include "sablepage/text/extraction.h"

namespace sablepage {

inline constexpr const char* VERSION = "0.1.0";

}  // namespace sablepage
