/*
 * Finds typed values in a page's form fields, and finds a given text in its widgets and
 * annotations. detect_widgets gathers the white cells, lets filled_text_values turn text fields
 * into values, fetches a label for the first field of each value and has infer_widget_type choose
 * the type; values without a type yield no match. The two search functions stand apart from that
 * path and compare case-folded text. Nothing is kept between calls but constant tables, whose
 * order decides ties.
 */
#include "redactor/widget_detector.h"

#include "redactor/patterns.h"
#include "redactor/processors/regex_processor.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace redactor {

namespace {

using pdf_backend::Rect;
using textutil::Regex;

// How a value is tested against a type's pattern.
enum class ValueMatch { Anywhere, Whole };

// The first enabled key of `keys` whose pattern matches `value` in the given way. The date
// pattern is built for `dob_min_age` only when "dob" is reached.
std::optional<QString> first_matching_type(const QString& value, const QStringList& keys,
                                           const QStringList& enabled_types, int dob_min_age, ValueMatch how) {
  // The order of keys sets the priority, not that of enabled_types. A key without a pattern in the
  // table is passed over.
  for (const QString& key : keys) {
    if (!enabled_types.contains(key)) continue;
    // Owns the date pattern that the pointer below refers to, so it must outlive the match.
    std::optional<Regex> built;
    const Regex* pattern = nullptr;
    if (key == u"dob") {
      built = build_dob_pattern(dob_min_age);
      pattern = &*built;
    } else {
      pattern = PII_PATTERNS().find(key);
    }
    if (pattern == nullptr) continue;
    const bool hit = how == ValueMatch::Whole ? pattern->full_match(value).has_value()
                                              : pattern->search(value).has_value();
    if (hit) return key;
  }
  return std::nullopt;
}

// The needle of a value search: the text trimmed and case-folded.
QString needle_of(const QString& text) { return textutil::casefold(textutil::strip(text)); }

// The needle must come folded already, as needle_of() gives it. An empty needle would be found in
// any non-empty haystack, which is why the searches return early on one.
bool folded_contains(const QString& haystack, const QString& needle) {
  return !haystack.isEmpty() && textutil::casefold(haystack).contains(needle);
}

}  // namespace

const OrderedTable<QStringList>& WIDGET_LABEL_KEYWORDS() {
  static const OrderedTable<QStringList> table{
      {QStringLiteral("ssn"), {"social security number", "ssn", "ss#"}},
      {QStringLiteral("ein"), {"employer identification", "ein", "tax id", "firm's ein"}},
      {QStringLiteral("email"), {"email"}},
      {QStringLiteral("phone"), {"phone", "telephone"}},
      {QStringLiteral("dob"), {"date of birth", "dob", "birth date"}},
      {QStringLiteral("account"), {"account number", "routing number", "account"}},
      {QStringLiteral("address"),
       {"home address", "mailing address", "street address", "street", "city", "state", "zip code", "apt",
        "p.o. box"}},
      {QStringLiteral("name"), {"first name", "last name", "middle initial", "name"}},
  };
  return table;
}

QList<Rect> get_form_cells(const pdf_backend::Page& page) {
  QList<Rect> cells;
  for (const pdf_backend::Drawing& d : page.get_drawings()) {
    if (d.type != u"f" && d.type != u"fs") continue;
    const Rect& r = d.rect;
    if (r.width() > 50 && r.height() > 15 && d.fill == std::array<double, 3>{1.0, 1.0, 1.0}) cells.append(r);
  }
  return cells;
}

// The first match in list order wins, even if a smaller cell also encloses the widget. With a
// tolerance of 2, a cell starting at x = 100 accepts a widget starting at 98 but not one at 97.
std::optional<Rect> find_enclosing_cell(const Rect& widget_rect, const QList<Rect>& cells, double tolerance) {
  for (const Rect& c : cells) {
    if (c.x0() <= widget_rect.x0() + tolerance && c.y0() <= widget_rect.y0() + tolerance &&
        c.x1() >= widget_rect.x1() - tolerance && c.y1() >= widget_rect.y1() - tolerance) {
      return c;
    }
  }
  return std::nullopt;
}

// A non-blank cell caption wins outright; a blank one, or no enclosing cell, leads on to the
// bands. The result is lower-cased because infer_type_from_label compares case-sensitively with
// lower-case keywords.
QString get_label_text(const pdf_backend::Page& page, const Rect& widget_rect, const QList<Rect>* cells) {
  if (cells != nullptr) {
    if (const std::optional<Rect> cell = find_enclosing_cell(widget_rect, *cells)) {
      const QString caption = textutil::strip(page.get_textbox(Rect(cell->x0(), cell->y0(), cell->x1(), cell->y0() + 12)));
      if (!caption.isEmpty()) return textutil::lower(caption);
    }
  }
  const auto [x0, y0, x1, y1] = widget_rect;
  // A field at y0 = 10 gets a band above it from 0 to 10; one at y0 = 0 gets an empty band, which
  // is skipped below.
  const Rect above(x0 - 50, std::max(0.0, y0 - 25), x1 + 50, y0);
  const Rect left(std::max(0.0, x0 - 200), y0, x0, y1);
  QStringList label_parts;
  // The left band goes last, and the classifier prefers the keyword that starts latest, so text on
  // the left outranks text above: "city" above and "email" to the left give "city email" and, if
  // enabled, the type "email".
  for (const Rect& band : {above, left}) {
    if (band.is_empty() || !band.is_valid()) continue;
    const QString text = page.get_textbox(band);
    if (!text.isEmpty()) label_parts.append(text);
  }
  return textutil::lower(label_parts.join(u' '));
}

// In "date of birth social security number" the "ssn" keyword starts at 14 and the "dob" keyword
// at 0, so the result is "ssn"; with "ssn" disabled it is "dob".
std::optional<QString> infer_type_from_label(const QString& label_text, const QStringList& enabled_types) {
  std::optional<QString> best_type;
  qsizetype best_pos = -1;
  const bool routing_enabled = enabled_types.contains(u"routing_number");
  for (const auto& [key, keywords] : WIDGET_LABEL_KEYWORDS()) {
    const bool account = key == u"account";
    if (!account && !enabled_types.contains(key)) continue;
    for (const QString& keyword : keywords) {
      const qsizetype pos = label_text.lastIndexOf(keyword);
      // On equal positions the earlier table entry stays, because only a strictly later start
      // replaces it.
      if (pos < 0 || pos <= best_pos) continue;
      // Tested before best_pos moves, so an account keyword does not shut out other types when
      // routing numbers are disabled.
      if (account && !routing_enabled) continue;
      best_pos = pos;
      best_type = account ? QStringLiteral("routing_number") : key;
    }
  }
  return best_type;
}

std::optional<QString> infer_type_from_value(const QString& value, const QStringList& enabled_types, int dob_min_age) {
  // Phone comes before email here but after it in the strict variant, so a value in which both
  // patterns occur gives "phone" when both are enabled.
  static const QStringList order{"ssn", "ein", "phone", "email", "dob", "credit_card"};
  return first_matching_type(value, order, enabled_types, dob_min_age, ValueMatch::Anywhere);
}

std::optional<QString> infer_type_from_value_strict(const QString& value, const QStringList& enabled_types,
                                                    int dob_min_age) {
  static const QStringList order{"ssn", "ein", "email", "phone", "dob", "credit_card"};
  return first_matching_type(textutil::strip(value), order, enabled_types, dob_min_age, ValueMatch::Whole);
}

std::optional<QString> infer_widget_type(const QString& value, const QString& label_text,
                                         const QStringList& enabled_types, int dob_min_age) {
  // A value that is (not merely contains) a formatted identifier names its own type more
  // reliably than the nearest label, which on dense grids is often another column's caption.
  if (auto type = infer_type_from_value_strict(value, enabled_types, dob_min_age)) return type;
  if (auto type = infer_type_from_label(label_text, enabled_types)) return type;
  // Reached only when the label names no enabled type: a keyword such as "name", if enabled,
  // outranks an identifier buried in a longer value.
  return infer_type_from_value(value, enabled_types, dob_min_age);
}

// Collects the non-blank text fields, links digit-only fields that sit side by side, then merges a
// chain into its first field when its group lengths are known. Neighbouring fields "457", "55" and
// "5462" become one value "457-55-5462" with three rectangles.
QList<FilledValue> filled_text_values(const QList<pdf_backend::WidgetRecord>& widgets) {
  QList<FilledValue> fields;
  for (const pdf_backend::WidgetRecord& w : widgets) {
    if (w.field_type != WIDGET_TYPE_TEXT) continue;
    // A field without a value may still show one: its appearance is what the reader sees.
    QString value = textutil::strip(w.field_value.value_or(QString()));
    if (value.isEmpty()) value = textutil::strip(w.shown_text.value_or(QString()));
    if (!value.isEmpty()) fields.append({value, {w.rect}});
  }
  const auto digits_only = [](const QString& v) {
    return std::all_of(v.begin(), v.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  };
  // The next field of a row: level with this one (their middles within half the lower
  // height) and starting within one and a half heights of its right edge.
  const auto follows = [](const Rect& a, const Rect& b) {
    const double height = std::min(a.height(), b.height());
    if (height <= 0) return false;
    const double gap = b.x0() - a.x1();
    return std::abs((a.y0() + a.y1()) / 2 - (b.y0() + b.y1()) / 2) <= height / 2 && gap >= -1.0 &&
           gap <= 1.5 * std::max(a.height(), b.height());
  };
  // How a row's digit groups are read, by their lengths.
  const auto read_as = [](const QStringList& groups) -> std::optional<QString> {
    QList<qsizetype> lengths;
    for (const QString& g : groups) lengths.append(g.size());
    using L = QList<qsizetype>;
    // The whole chain must fit: lengths 2 and 7 give "12-3456789", but one more digit field linked
    // to that row makes the lengths unknown, and the fields stay separate.
    if (lengths == L{3, 2, 4} || lengths == L{2, 7} || lengths == L{3, 3, 4}) return groups.join(u'-');
    if (lengths == L{4, 4, 4, 4}) return groups.join(u' ');
    // Nine single digits are joined without separators; eight stay eight values.
    if (groups.size() >= 9 && std::all_of(lengths.begin(), lengths.end(), [](qsizetype n) { return n == 1; })) {
      return groups.join(QString());
    }
    return std::nullopt;
  };

  // Fields of digits only, each linked to the nearest one that follows it in its row; a
  // chain of them that reads as one value takes their place.
  QList<qsizetype> digit_fields;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (digits_only(fields[i].value)) digit_fields.append(i);
  }
  QHash<qsizetype, qsizetype> next, previous;
  for (const qsizetype a : digit_fields) {
    std::optional<qsizetype> best;
    for (const qsizetype b : digit_fields) {
      if (b == a || !follows(fields[a].rects.first(), fields[b].rects.first())) continue;
      if (!best || fields[b].rects.first().x0() < fields[*best].rects.first().x0()) best = b;
    }
    // The field that comes first in field order claims a neighbour; a later one that wanted the
    // same neighbour gets no link. This keeps one predecessor per field, so chains cannot merge.
    if (best && !previous.contains(*best)) {
      next.insert(a, *best);
      previous.insert(*best, a);
    }
  }
  QList<bool> taken(fields.size(), false);
  for (const qsizetype head : digit_fields) {
    // A chain starts at a field with a successor and no predecessor; starting elsewhere would read
    // a fragment.
    if (previous.contains(head) || !next.contains(head)) continue;
    QList<qsizetype> chain{head};
    while (next.contains(chain.last()) && chain.size() <= digit_fields.size()) chain.append(next.value(chain.last()));
    QStringList groups;
    for (const qsizetype k : chain) groups.append(fields[k].value);
    const std::optional<QString> whole = read_as(groups);
    if (!whole) continue;
    fields[head].value = *whole;
    for (qsizetype k = 1; k < chain.size(); ++k) {
      // The head's own rectangle stays first, and detect_widgets looks up the label from that one.
      fields[head].rects.append(fields[chain[k]].rects.first());
      taken[chain[k]] = true;
    }
  }
  QList<FilledValue> out;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (!taken[i]) out.append(std::move(fields[i]));
  }
  return out;
}

QList<RedactionMatch> detect_widgets(const pdf_backend::Page& page, const QStringList& enabled_types, int dob_min_age) {
  const QList<Rect> cells = get_form_cells(page);
  QList<RedactionMatch> matches;
  for (const FilledValue& field : filled_text_values(page.widgets())) {
    const QString label_text = get_label_text(page, field.rects.first(), &cells);
    const std::optional<QString> type = infer_widget_type(field.value, label_text, enabled_types, dob_min_age);
    if (!type) continue;
    matches.append(RedactionMatch{display_label(*type), field.value, page.number(), field.rects, *type});
  }
  return matches;
}

bool widget_value_is_text(int field_type) { return field_type == WIDGET_TYPE_TEXT || field_type == 5 || field_type == 3; }

// A text field's own value is left out, as detect_widgets decides its type; a choice field's value
// goes in front of the residual values.
QStringList widget_pattern_texts(const pdf_backend::WidgetRecord& widget) {
  QStringList texts = widget.residual_values.value_or(QStringList());
  if (widget.field_type != WIDGET_TYPE_TEXT && widget_value_is_text(widget.field_type) && widget.field_value) {
    texts.prepend(*widget.field_value);
  }
  return texts;
}

QList<Rect> search_widget_values(const pdf_backend::Page& page, const QString& text,
                                 const QList<pdf_backend::WidgetRecord>* widgets) {
  const QString needle = needle_of(text);
  if (needle.isEmpty()) return {};
  const QList<pdf_backend::WidgetRecord> all = widgets != nullptr ? *widgets : page.widgets();
  QList<Rect> out;
  for (const pdf_backend::WidgetRecord& w : all) {
    const QStringList residual = w.residual_values.value_or(QStringList());
    // Other kinds of widget, such as buttons, take part through their residual values alone.
    const QString value = widget_value_is_text(w.field_type) ? textutil::strip(w.field_value.value_or(QString())) : QString();
    const bool hit = folded_contains(value, needle) ||
                     std::any_of(residual.begin(), residual.end(),
                                 [&](const QString& v) { return folded_contains(v, needle); });
    if (hit) out.append(w.rect);
  }
  return out;
}

// The second member of a pair in texts is the string searched; the first is not compared. An
// annotation gives one hit however many of its strings match.
QList<std::pair<int, Rect>> search_annotation_hits(const pdf_backend::Page& page, const QString& text,
                                                   const QList<pdf_backend::TextAnnotation>* annotations) {
  const QString needle = needle_of(text);
  if (needle.isEmpty()) return {};
  const QList<pdf_backend::TextAnnotation> all = annotations != nullptr ? *annotations : page.text_annotations();
  QList<std::pair<int, Rect>> out;
  for (const pdf_backend::TextAnnotation& a : all) {
    const bool hit = std::any_of(a.texts.begin(), a.texts.end(),
                                 [&](const std::pair<QString, QString>& t) { return folded_contains(t.second, needle); });
    if (hit) out.append({a.xref, a.rect});
  }
  return out;
}

}  // namespace redactor
