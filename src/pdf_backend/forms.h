#pragma once

#include "pdf_backend/geometry.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <utility>

namespace pdf_backend {

class Page;

// One form widget of a page as an immutable record.
struct FormField {
  int xref;          // the widget record's: its object number, or for a direct one its place (WidgetRecord)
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

// A text that the form's field tree stores outside any page's widgets (a tooltip, an export
// name, the value or options of a field that no page shows) and that a matcher found.
struct StoredFieldHit {
  QString kind;      // "value", "default value", "rich text", "option", "tooltip", "export name"
  QString type_key;  // as the matcher gave it
  QString matched;
  int page = -1;     // the first page showing the field through a widget; -1 for none

  friend bool operator==(const StoredFieldHit&, const StoredFieldHit&) = default;
};

// How deep the field tree is read: a field this many levels down has its /Kids unread.
inline constexpr int MAX_FIELD_TREE_DEPTH = 64;
// How far up a widget's /Parent chain what it inherits is read (and its field cleared): the
// widget and this many ancestors (WidgetRecord::inheritance_cut).
inline constexpr int MAX_FIELD_ANCESTORS = 64;

struct StoredFieldsReading {
  QList<StoredFieldHit> hits;
  int cut_subtrees = 0;  // fields whose /Kids lay past the walk's depth bound, unread
  int unread_entries = 0;  // stored entries that could not be read whole (a stream that cannot be decoded)
};

// (type key, matched value) for every value a stored text holds.
using StoredTextMatcher = std::function<QList<std::pair<QString, QString>>(const QString& text)>;

}  // namespace pdf_backend
