#pragma once

// sablepage: a redaction library for PDF files whose redactions are safe against forensic
// recovery: what is redacted is removed from the file, not merely covered. It detects no
// personal data of its own; callers hand it the rectangles to redact. Built on qpdf, its
// own content-stream interpreter, the Tesseract OCR program and Qt's images.
//
// This header is the library's front door. Its public names, in order:
//
//   Document, Page, Rect,
//   SablepageError, DocumentOpenError, EncryptionError, SaveError, OCRError, TextSearchError,
//   TextSpan, TextLine, TextBox, TextMatch, TextSearch,
//   RedactionAnnotation, Redactor, SafeWriter,
//   MetadataInspector, MetadataStripper, FormField, FormFieldDetector,
//   FormWidget, PixmapData
//
// Everything else (glyph capture, the cache of parsed pages, form flattening, OCR, the
// image codec) is reached through its own header.

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/page.h"
#include "sablepage/_core/rect.h"
#include "sablepage/forms/detector.h"
#include "sablepage/forms/fields.h"
#include "sablepage/metadata/inspector.h"
#include "sablepage/metadata/stripper.h"
#include "sablepage/_core/annotation.h"
#include "sablepage/redaction/pipeline.h"
#include "sablepage/redaction/writer.h"
#include "sablepage/text/extraction/extraction.h"
#include "sablepage/text/extraction/search.h"

#include <array>
#include <string_view>

namespace sablepage {

inline constexpr const char* VERSION = "0.1.0";

// The public names of the library, in the order above.
inline constexpr std::array<std::string_view, 23> PUBLIC_NAMES{
    "Document",          "Page",                "Rect",       "SablepageError",    "DocumentOpenError",
    "EncryptionError",   "SaveError",           "OCRError",   "TextSearchError",   "TextSpan",
    "TextLine",          "TextBox",             "TextMatch",  "TextSearch",        "RedactionAnnotation",
    "Redactor",          "SafeWriter",          "MetadataInspector", "MetadataStripper", "FormField",
    "FormFieldDetector", "FormWidget",          "PixmapData"};

}  // namespace sablepage
