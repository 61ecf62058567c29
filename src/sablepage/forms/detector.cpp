/*
 * Lists the form fields of a document that have a rectangle, and picks out those of one page.
 * detect first fills two maps, from page object to index and from annotation to page, and then
 * walk_fields descends the field tree and asks find_page_for_field, which relies on those maps.
 * Type, value and label may each come from a different ancestor of the widget. Page::widgets runs
 * the detection over the whole document on each call and keeps the fields of its own page.
 */
#include "sablepage/forms/detector.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/objects.h"

namespace sablepage {

int get_xref(QPDFObjectHandle obj) { return obj.getObjGen().getObj(); }

// Any other name, and the empty string that stands for an unreadable /FT, gives 0.
int field_type_to_int(const QString& ft) {
  if (ft == QLatin1String("/Tx")) return 1;
  if (ft == QLatin1String("/Btn")) return 2;
  if (ft == QLatin1String("/Ch")) return 3;
  if (ft == QLatin1String("/Sig")) return 4;
  return 0;
}

// A /TU that yields no text falls through to /T.
std::optional<QString> extract_label(QPDFObjectHandle field) {
  if (field.hasKey("/TU")) {
    if (auto text = object_text(field.getKey("/TU"))) return text;
  }
  if (field.hasKey("/T")) return object_text(field.getKey("/T"));
  return std::nullopt;
}

FormFieldDetector::FormFieldDetector(const Document& doc) : pdf_(doc.pikepdf_obj()) {}

QList<FormField> FormFieldDetector::detect() const {
  QPDF& q = pdf_->qpdf();
  // The maps are members, so entries of an earlier call have to go before the pages are numbered
  // again.
  page_index_.clear();
  annot_page_.clear();
  QList<FormField> results;
  QPDFObjectHandle acroform = q.getRoot().getKey("/AcroForm");
  if (acroform.isNull()) return results;
  if (!acroform.isDictionary()) throw std::runtime_error("/AcroForm is not a dictionary");
  QPDFObjectHandle fields = acroform.getKey("/Fields");
  if (!fields.isArray()) return results;

  const std::vector<QPDFObjectHandle>& pages = q.getAllPages();
  for (size_t i = 0; i < pages.size(); ++i) {
    QPDFObjectHandle page = pages[i];
    page_index_.emplace(page.getObjGen(), static_cast<int>(i));
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) continue;
    for (int a = 0, n = annots.getArrayNItems(); a < n; ++a) {
      const QPDFObjGen id = annots.getArrayItem(a).getObjGen();
      // Direct annotations share object number 0 and cannot be told apart, so they are not
      // indexed. emplace keeps the first entry: an annotation listed on two pages belongs to the
      // earlier one.
      if (id.getObj() != 0) annot_page_.emplace(id, static_cast<int>(i));
    }
  }

  // One set serves the whole walk, so a field reached by two paths is reported once and a /Kids
  // loop comes to an end.
  std::set<QPDFObjGen> seen;
  walk_fields(fields, results, seen, 0);
  return results;
}

void FormFieldDetector::walk_fields(QPDFObjectHandle fields, QList<FormField>& results, std::set<QPDFObjGen>& seen,
                                    int depth) const {
  if (depth >= MAX_WALK_DEPTH) return;
  for (int i = 0, n = fields.getArrayNItems(); i < n; ++i) {
    QPDFObjectHandle field = fields.getArrayItem(i);
    if (!field.isDictionary() || field.isStream()) continue;
    if (!first_visit(seen, field)) continue;

    QPDFObjectHandle kids = field.getKey("/Kids");
    // Kids are walked before the field's own checks, because a parent without /Rect is skipped
    // below but its widgets still count. Their results therefore precede the parent's.
    if (kids.isArray()) walk_fields(kids, results, seen, depth + 1);

    if (!field.hasKey("/Rect")) continue;
    // A widget kid names no type of its own: it shows the value of its parent field.
    std::optional<QPDFObjectHandle> typed = inherited_field_entry(field, "/FT").holder;
    if (!typed) continue;
    std::optional<Box4> box = read_box(field.getKey("/Rect"));
    if (!box) continue;

    const QString ft = object_text(typed->getKey("/FT")).value_or(QString());
    QString value;
    if (std::optional<QPDFObjectHandle> holder = inherited_field_entry(field, "/V").holder) {
      // A value is read for the texts it holds (a text stream, a selection); a signed
      // signature's value is its signature dictionary, no text.
      try {
        if (ft != QLatin1String("/Sig")) value = held_texts(holder->getKey("/V")).texts.join(QStringLiteral(", "));
      } catch (const std::exception&) {
        // A damaged value costs only the value; the field is still reported.
        value.clear();
      }
    }

    std::optional<QString> label;
    // /TU is sought up the whole parent chain before /T is tried, so a parent's /TU wins over the
    // widget's own /T.
    std::optional<QPDFObjectHandle> named = inherited_field_entry(field, "/TU").holder;
    if (!named) named = inherited_field_entry(field, "/T").holder;
    if (named) {
      try {
        label = extract_label(*named);
      } catch (const std::exception&) {
        label.reset();
      }
    }

    results.append(FormField{get_xref(field), field_type_to_int(ft), value, Rect(box->x0, box->y0, box->x1, box->y1),
                             find_page_for_field(field), label});
  }
}

// The field's /P decides if it names a known page, then the /Annots list that holds the field.
// When neither helps, the result is 0, the same as for a field on the first page.
int FormFieldDetector::find_page_for_field(QPDFObjectHandle field) const {
  if (field.hasKey("/P")) {
    const auto it = page_index_.find(field.getKey("/P").getObjGen());
    if (it != page_index_.end()) return it->second;
  }
  const auto it = annot_page_.find(field.getObjGen());
  return it != annot_page_.end() ? it->second : 0;
}

// --- Page member: the page's form-field widgets ---

QList<FormWidget> Page::widgets() const {
  if (!pdf_) return {};
  check_open();
  // The lent document leaves this document's cache and dirty mark as they are.
  const QList<FormField> fields = FormFieldDetector(Document::borrowing(pdf_)).detect();
  const Rect media = rect();
  QList<FormWidget> widgets;
  for (const FormField& field : fields) {
    if (field.page_num != page_num_) continue;
    const Rect& r = field.rect;
    // Turns bottom-up PDF coordinates into top-down ones relative to the page's corner, so the
    // upper edge y1 becomes the smaller y. On a (0, 0, 612, 792) page, (100, 700, 200, 720)
    // becomes (100, 72, 200, 92).
    const Rect top_down(r.x0() - media.x0(), media.y1() - r.y1(), r.x1() - media.x0(), media.y1() - r.y0());
    widgets.append(FormWidget{field.xref, field.field_type,
                              field.value.isEmpty() ? std::nullopt : std::optional<QString>(field.value), top_down});
  }
  return widgets;
}

}  // namespace sablepage
