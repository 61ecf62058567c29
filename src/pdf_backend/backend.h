#pragma once

// The PDF backend: the one way in which everything above this layer reaches the PDF
// library (the Helvetica metrics excepted). Its public names:
//
//   Document, Page                      the façade's documents and pages (spg_backend.h, page.h)
//   Matrix, Pixmap, Rect, Word          geometry and rendered pages (geometry.h)
//   FormField, detect_form_fields       form-field records (forms.h)
//   REDACT_IMAGE_PIXELS, REDACT_IMAGE_NONE, REDACT_LINE_ART_NONE    redaction modes
//   set_backend, get_backend, is_ocr_textpage, ocr_image_text,
//   end_idle_workers                                                below
//
// The library's errors (DocumentOpenError, EncryptionError, SaveError, OCRError) pass
// through the backend unchanged.

#include "pdf_backend/forms.h"
#include "pdf_backend/geometry.h"
#include "pdf_backend/page.h"
#include "pdf_backend/spg_backend.h"
#include "sablepage/_core/ocr_language.h"

#include <QImage>
#include <QString>

namespace pdf_backend {

// Name of the one backend that exists.
inline constexpr const char* DEFAULT_BACKEND = "sablepage";

// Selects the backend by name. Only "sablepage" (in this case) is accepted; any other name
// throws std::invalid_argument "Unknown backend: '<name>' (expected 'sablepage')" and
// changes nothing.
void set_backend(const QString& name);

// The name selected last: at first the environment variable PDF_BACKEND as it was when the
// backend was first asked (any text, the empty one included), else "sablepage". Whatever
// the name, the backend is the one in this library.
QString get_backend();

// Whether `textpage` is an OCR text page (Page::get_textpage_ocr) rather than the text
// layer (null).
bool is_ocr_textpage(const OCRTextPage* textpage);

// The text the OCR program reads in `image`, its lines separated by line feeds, read in the
// orientation the image was scanned in when the upright reading looks like noise (the rule
// of page OCR). Throws the library's OCRError. Takes no lock.
QString ocr_image_text(const QImage& image, const QString& ocr_language = QString(sablepage::DEFAULT_OCR_LANGUAGE));

// Ends the worker processes that earlier prefetches keep warm for a while, and returns
// when they are gone: a run that has ended leaves none behind.
void end_idle_workers();

}  // namespace pdf_backend
