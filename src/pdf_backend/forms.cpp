/*
 * Copies a page's widgets into plain form-field records and hashes such records.
 */
#include "pdf_backend/forms.h"

#include "pdf_backend/page.h"
#include "textutil/text.h"

#include <QHashFunctions>

namespace pdf_backend {

// Covers the same five fields as operator==, so equal records hash alike.
std::size_t qHash(const FormField& field, std::size_t seed) noexcept {
  return qHashMulti(seed, field.xref, field.field_type, field.value, field.rect, field.page_num);
}

QList<FormField> detect_form_fields(const Page& page) {
  QList<FormField> fields;
  const int page_num = page.number();
  for (const WidgetRecord& w : page.widgets()) {
    // A missing value and a blank one both become the empty string.
    fields.append(
        FormField{w.xref, w.field_type, textutil::strip(w.field_value.value_or(QString())), w.rect, page_num});
  }
  return fields;
}

}  // namespace pdf_backend
