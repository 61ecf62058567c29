#pragma once

#include "pdf_backend/geometry.h"

#include <QList>
#include <QString>

#include <cstddef>

namespace pdf_backend {

class Page;

// One form widget of a page as an immutable record.
struct FormField {
  int xref;          // object number of the widget's annotation, 0 when it is direct
  int field_type;    // the widget record's code: 7 is a text field
  QString value;     // the value without surrounding white space; empty when there is none
  Rect rect;         // top-down page coordinates
  int page_num;      // 0-based

  friend bool operator==(const FormField&, const FormField&) = default;
};

std::size_t qHash(const FormField& field, std::size_t seed = 0) noexcept;

// One record per widget of `page`, in the order Page::widgets() gives them: no filter and
// no de-duplication (two widgets of one field give two records). Failures of widgets()
// reach the caller.
QList<FormField> detect_form_fields(const Page& page);

}  // namespace pdf_backend
