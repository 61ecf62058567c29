#pragma once

#include "pdf_backend/geometry.h"
#include "pdf_backend/page.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "redactor/ordered_table.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Form widgets and annotations: deciding which PII type a filled text field holds, and
// finding a given text inside widget values and annotation strings, which lie outside the
// page's text layer and which the page search therefore never sees.
//
// Everything here is a stateless function. Page reads go through the backend, under the
// page's document lock.
namespace redactor {

// The field type of a text widget: the only kind whose type is decided from its label.
inline constexpr int WIDGET_TYPE_TEXT = 7;

// Whether a widget's own value is text a person chose or typed: a text field's, or a choice
// field's (code 5 from the direct reading, 3 from the library's list). A button's value is
// the name of a state, a signature's a dictionary.
bool widget_value_is_text(int field_type);

// The texts of a widget that no label decides a type for: its residual values (rich-text
// and default values, options, the text its appearances draw), and the value of a choice
// field. Searched with the patterns alone.
QStringList widget_pattern_texts(const pdf_backend::WidgetRecord& widget);

// Label keywords by type, in the order the label classifier walks them (both orders take
// part in its tie-break). Every key is a PII type key except "account", whose keywords yield
// "routing_number".
const OrderedTable<QStringList>& WIDGET_LABEL_KEYWORDS();

// The white form cells the page draws: filled rectangles wider than 50 pt and taller than
// 15 pt whose fill is exactly white, in drawing order.
QList<pdf_backend::Rect> get_form_cells(const pdf_backend::Page& page);

// The first of `cells` that encloses `widget_rect`, allowing it to stick out by `tolerance`
// on every side.
std::optional<pdf_backend::Rect> find_enclosing_cell(const pdf_backend::Rect& widget_rect,
                                                     const QList<pdf_backend::Rect>& cells, double tolerance = 2.0);

// The lower-cased label text of a widget: the caption in the top 12 pt of its enclosing cell,
// or else the text of a 25 pt band above it (50 pt wider on each side) and a band of up to
// 200 pt left of it, joined by a blank. Empty when none is found. Bands cut off by the page's
// top or left edge are not read.
QString get_label_text(const pdf_backend::Page& page, const pdf_backend::Rect& widget_rect,
                       const QList<pdf_backend::Rect>* cells = nullptr);

// The type named by the keyword of WIDGET_LABEL_KEYWORDS() that starts latest in the label
// (the one nearest the field), among the enabled types; an "account" keyword gives
// "routing_number" when that type is enabled. Plain substring search: "ein" hits "being".
std::optional<QString> infer_type_from_label(const QString& label_text, const QStringList& enabled_types);

// The first enabled type of "ssn", "ein", "phone", "email", "dob", "credit_card" whose
// pattern occurs anywhere in `value` (no checksum test).
std::optional<QString> infer_type_from_value(const QString& value, const QStringList& enabled_types,
                                             int dob_min_age = DEFAULT_DOB_MIN_AGE);

// The first enabled type of "ssn", "ein", "email", "phone", "dob", "credit_card" whose
// pattern matches the whole trimmed `value`.
std::optional<QString> infer_type_from_value_strict(const QString& value, const QStringList& enabled_types,
                                                    int dob_min_age = DEFAULT_DOB_MIN_AGE);

// The type of a filled text field: the value's whole match, else the label, else the value
// search, each among the enabled types.
std::optional<QString> infer_widget_type(const QString& value, const QString& label_text,
                                         const QStringList& enabled_types, int dob_min_age = DEFAULT_DOB_MIN_AGE);

// A value as the person reads it off the page's filled text fields, and the fields it fills.
struct FilledValue {
  QString value;
  QList<pdf_backend::Rect> rects;  // one field's, or each of the fields it is split over
};

// The filled text fields of a page as values, in field order: one value per field, except
// that a row of neighbouring fields holding only digits in the groups of one value (3-2-4 of
// an SSN, 2-7 of an EIN, 3-3-4 of a phone number, 4-4-4-4 of a card, or one digit a cell
// over nine or more cells) is one value, written as it is read ("457-55-5462").
QList<FilledValue> filled_text_values(const QList<pdf_backend::WidgetRecord>& widgets);

// A stand-alone scan of a page's filled text widgets: one match per filled value whose type
// could be decided (whole value, then label, then value search), covering its whole fields.
QList<RedactionMatch> detect_widgets(const pdf_backend::Page& page, const QStringList& enabled_types,
                                     int dob_min_age = DEFAULT_DOB_MIN_AGE);

// The rectangle of every widget whose value (trimmed; text and choice fields only) or one of
// whose residual values contains `text`, both sides trimmed and case-folded; once per widget,
// in widget order. An empty or blank `text` reads nothing. Pass `widgets` when they were read
// already.
QList<pdf_backend::Rect> search_widget_values(const pdf_backend::Page& page, const QString& text,
                                              const QList<pdf_backend::WidgetRecord>* widgets = nullptr);

// (object number, rectangle) of every text annotation one of whose strings (contents, rich
// text, title, link address) contains `text`, compared as above; once per annotation, in
// order. Pass `annotations` when they were read already.
QList<std::pair<int, pdf_backend::Rect>> search_annotation_hits(
    const pdf_backend::Page& page, const QString& text,
    const QList<pdf_backend::TextAnnotation>* annotations = nullptr);

}  // namespace redactor
