/*
 * Measures replacement text by handing it unchanged to the library's fitted-text measure.
 */
#include "pdf_backend/helvetica_metrics.h"

#include "sablepage/_core/page.h"

namespace pdf_backend {

double text_width(const QString& text, double font_size) { return sablepage::fitted_text_width(text, font_size); }

}  // namespace pdf_backend
