#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <utility>

// The texts a form's field tree stores beside what its widgets show: a field's tooltip
// (/TU) and export name (/TM), and the value, default value, rich-text value and options of
// a field that no page shows through a widget. Viewers list them and copy them out, so they
// are read and cleared like the values on the pages.
namespace sablepage {

// One stored text that a matcher found: what it stood in, the type key the matcher gave and
// the matched value; `page` is the first page showing the field through a widget, -1 for none.
struct StoredFieldHit {
  QString kind;  // "value", "default value", "rich text", "option", "tooltip", "export name"
  QString type_key;
  QString matched;
  int page = -1;

  friend bool operator==(const StoredFieldHit&, const StoredFieldHit&) = default;
};

struct StoredFieldsReading {
  QList<StoredFieldHit> hits;
  // Fields whose /Kids lie deeper than MAX_WALK_DEPTH levels: their subtrees were not read.
  int cut_subtrees = 0;
  // Stored entries that could not be read whole (held_texts was not complete).
  int unread_entries = 0;
};

// (type key, matched value) for every value `text` holds.
using StoredTextMatcher = std::function<QList<std::pair<QString, QString>>(const QString& text)>;

// Walks /AcroForm /Fields (every node once, MAX_WALK_DEPTH levels at most, without
// recursion) and asks `match` about the stored texts of each field, whatever type the file
// gave them (held_texts). With `clear`, a field with a hit loses what holds the matched value:
// a tooltip or export name is removed, options that hold it are removed or replaced (see
// remove_stored_texts), state names that hold it are renamed, and a value, default value or
// rich-text value empties the field as Document::clear_form_field does; subtrees below the
// bound are cut off, so that nothing unread reaches the output. Errors of single fields are
// passed over; the walk never throws.
StoredFieldsReading read_stored_field_texts(QPDF& pdf, const StoredTextMatcher& match, bool clear);

}  // namespace sablepage
