#include "pdf_backend/internal/spg_readers.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/appearance.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <QHash>

#include <algorithm>

#include <optional>
#include <stdexcept>

namespace pdf_backend::spg {

namespace {

// The field-type codes of widgets read from /Annots, by /FT.
const QHash<QString, int>& ft_to_backend_type() {
  static const QHash<QString, int> table{
      {QStringLiteral("/Tx"), 7}, {QStringLiteral("/Btn"), 2}, {QStringLiteral("/Ch"), 5}, {QStringLiteral("/Sig"), 6}};
  return table;
}

// The library's code of a text field, reported as the backend's.
constexpr int LIBRARY_TEXT_FIELD = 1;
constexpr int BACKEND_TEXT_FIELD = 7;
constexpr int BACKEND_SIGNATURE_FIELD = 6;

// A field tree is looked up through at most this many dictionaries: the field and 15
// ancestors. Bounds a /Parent loop.
constexpr int MAX_INHERIT_DEPTH = 16;

// `key` of `field` or of its nearest /Parent ancestor that holds it (a PDF null counts as
// absent); nothing when no dictionary on the way holds it or the chain cannot be read.
std::optional<QPDFObjectHandle> inherit(QPDFObjectHandle field, const std::string& key) {
  try {
    QPDFObjectHandle cur = field;
    for (int i = 0; i < MAX_INHERIT_DEPTH; ++i) {
      if (!cur.isDictionary()) return std::nullopt;
      QPDFObjectHandle value = cur.getKey(key);
      if (!value.isNull()) return value;
      if (!cur.hasKey("/Parent")) return std::nullopt;
      cur = cur.getKey("/Parent");
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The text form of a value: empty for nothing. A value without one (a dictionary, a
// stream) is an error of the caller's reading.
QString pdf_str(const std::optional<QPDFObjectHandle>& value) {
  if (!value) return {};
  std::optional<QString> text = sablepage::object_text(*value);
  if (!text) throw std::runtime_error("value has no text form");
  return *text;
}

bool is_blank(const QString& s) { return textutil::strip(s).isEmpty(); }

// A text with every run of white space made one blank and none at the ends, for comparing
// what an appearance draws (its own line breaks) with a stored value.
QString squeezed(const QString& s) { return s.simplified(); }

std::optional<QPDFObjectHandle> key_of(QPDFObjectHandle dict, const char* key) {
  if (!dict.hasKey(key)) return std::nullopt;
  return dict.getKey(key);
}

// What an annotation's appearances draw and could not be read: images that could not be
// decoded or recognised, streams that could not be interpreted, streams past the reader's bound.
int unread_drawings(const sablepage::AppearanceReading& reading) {
  return reading.unread_images + reading.unreadable + (reading.truncated ? 1 : 0);
}

// What a widget's appearances draw beyond `value` and the texts already kept: a text of its
// own when it shows anything else (it was made for another value, or drawn with none), kept
// with the residual texts and as the record's shown text.
void add_shown_text(const sablepage::AppearanceReading& shown, const QString& value, QStringList& residual,
                    WidgetRecord& record) {
  record.unread_drawings = unread_drawings(shown);
  const QString drawn = squeezed(shown.text);
  if (drawn.isEmpty() || drawn == squeezed(value)) return;
  record.shown_text = shown.text;
  if (std::any_of(residual.cbegin(), residual.cend(), [&](const QString& r) { return squeezed(r) == drawn; })) return;
  residual << shown.text;
}

QList<WidgetRecord> library_widgets(const sablepage::Page& page, sablepage::AppearanceReader& appearances) {
  QList<WidgetRecord> out;
  for (const sablepage::FormWidget& w : page.widgets()) {
    const int type = w.field_type == LIBRARY_TEXT_FIELD ? BACKEND_TEXT_FIELD : w.field_type;
    out.append(WidgetRecord{Rect::from_spg(w.rect), type, w.value, w.xref, std::nullopt});
    // The appearances are read here too: what a widget shows does not depend on how its
    // field was found.
    if (w.xref == 0) continue;
    try {
      const sablepage::AppearanceReading shown =
          appearances.read(page.pikepdf_pdf()->qpdf().getObject(w.xref, 0));
      QStringList residual;
      add_shown_text(shown, w.value.value_or(QString()), residual, out.last());
      if (!residual.isEmpty()) out.last().residual_values = residual;
    } catch (const std::exception&) {
    }
  }
  return out;
}

// The texts a choice field offers: each /Opt entry, or the shown text of an
// [export, shown] pair, and its export value too. Unreadable entries are passed over.
QStringList option_texts(QPDFObjectHandle options) {
  QStringList out;
  if (!options.isArray()) return out;
  for (int i = 0, n = options.getArrayNItems(); i < n; ++i) {
    for (QPDFObjectHandle part : sablepage::option_parts(options.getArrayItem(i))) {
      if (!part.isString()) continue;
      if (const std::optional<QString> text = sablepage::object_text(part); text && !is_blank(*text)) out << *text;
    }
  }
  return out;
}

// The captions a button shows (/MK /CA, /RC, /AC): viewers draw them when they make the
// widget's appearance afresh.
QStringList caption_texts(QPDFObjectHandle widget) {
  QStringList out;
  try {
    QPDFObjectHandle mk = widget.getKey("/MK");
    if (!mk.isDictionary()) return out;
    for (const char* key : {"/CA", "/RC", "/AC"}) {
      QPDFObjectHandle caption = mk.getKey(key);
      if (!caption.isString()) continue;
      if (const std::optional<QString> text = sablepage::object_text(caption); text && !is_blank(*text)) out << *text;
    }
  } catch (const std::exception&) {
  }
  return out;
}

// The field-type code of a widget that the widget reader lists: a /Widget with a /Rect
// whose field type (its own or inherited) is one of the four kinds; absent for anything else.
std::optional<int> widget_type(QPDFObjectHandle entry) {
  if (sablepage::object_text(entry.getKey("/Subtype")) != QStringLiteral("/Widget")) return std::nullopt;
  const std::optional<QPDFObjectHandle> ft = inherit(entry, "/FT");
  if (!ft) return std::nullopt;
  const auto type = ft_to_backend_type().constFind(pdf_str(ft));
  if (type == ft_to_backend_type().cend()) return std::nullopt;
  if (!sablepage::read_box(entry.getKey("/Rect"))) return std::nullopt;
  return *type;
}

QList<WidgetRecord> direct_widgets(QPDFObjectHandle annots, const sablepage::Rect& media_box,
                                   sablepage::AppearanceReader& appearances) {
  if (!annots.isArray()) throw std::runtime_error("/Annots is not an array");
  QList<WidgetRecord> out;
  for (int i = 0, n = annots.getArrayNItems(); i < n; ++i) {
    QPDFObjectHandle entry = annots.getArrayItem(i);
    if (!entry.isDictionary()) continue;
    const std::optional<int> type = widget_type(entry);
    if (!type) continue;
    const std::optional<sablepage::Box4> box = sablepage::read_box(entry.getKey("/Rect"));
    if (!box) continue;

    QStringList residual;
    if (const QString rv = pdf_str(inherit(entry, "/RV")); !rv.isEmpty()) residual << strip_rich_text(rv);
    if (const QString dv = pdf_str(inherit(entry, "/DV")); !dv.isEmpty()) residual << dv;
    if (const std::optional<QPDFObjectHandle> options = inherit(entry, "/Opt")) residual << option_texts(*options);
    residual << caption_texts(entry);
    // A signed signature field's value is the signature dictionary, no text.
    const QString value = *type == BACKEND_SIGNATURE_FIELD ? QString() : pdf_str(inherit(entry, "/V"));
    WidgetRecord record{to_page_rect(media_box, box->x0, box->y0, box->x1, box->y1), *type,
                        value.isEmpty() ? std::nullopt : std::optional<QString>(value),
                        entry.isIndirect() ? entry.getObjectID() : annotation_ref_of_position(i), std::nullopt};
    add_shown_text(appearances.read(entry), value, residual, record);
    record.residual_values = residual;
    out.append(record);
  }
  return out;
}

std::optional<TextAnnotation> text_annotation(QPDFObjectHandle entry, int position, const sablepage::Rect& media_box,
                                              sablepage::AppearanceReader& appearances) {
  if (!entry.isDictionary()) return std::nullopt;
  QString subtype = QStringLiteral("None");
  if (entry.hasKey("/Subtype")) {
    std::optional<QString> text = sablepage::object_text(entry.getKey("/Subtype"));
    if (!text) return std::nullopt;
    subtype = *text;
  }
  // Widgets are the widget reader's; a popup repeats its parent's text and goes with it. A
  // widget of no field kind that the widget reader lists is still drawn: it is read here.
  if (subtype == QStringLiteral("/Popup")) return std::nullopt;
  if (subtype == QStringLiteral("/Widget")) {
    try {
      if (widget_type(entry)) return std::nullopt;
    } catch (const std::exception&) {
      // A field type without a text form: no field reader lists it.
    }
  }

  QList<std::pair<QString, QString>> texts;
  auto add = [&](const char* kind, const QString& raw, const QString& stored) {
    if (!is_blank(raw)) texts.append({QString::fromLatin1(kind), stored});
  };
  if (auto contents = key_of(entry, "/Contents")) {
    const QString text = pdf_str(contents);
    add("contents", text, text);
  }
  if (auto rc = key_of(entry, "/RC")) {
    const QString text = pdf_str(rc);
    add("rc", text, strip_rich_text(text));
  }
  if (auto title = key_of(entry, "/T")) {
    const QString text = pdf_str(title);
    add("title", text, text);
  }
  if (auto subject = key_of(entry, "/Subj")) {
    const QString text = pdf_str(subject);
    add("subject", text, text);
  }
  try {
    QPDFObjectHandle action = entry.getKey("/A");
    if (action.isDictionary() && action.hasKey("/URI")) {
      const QString text = pdf_str(action.getKey("/URI"));
      add("uri", text, text);
    }
  } catch (const std::exception&) {
    // An unreadable link target leaves the other texts.
  }
  // Viewers draw and print the appearance, whatever the strings above say: a stamp or a
  // shape may carry its text there alone.
  const sablepage::AppearanceReading shown = appearances.read(entry);
  add("appearance", shown.text, shown.text);
  const int unread = unread_drawings(shown);
  if (texts.isEmpty() && unread == 0) return std::nullopt;

  Rect rect(0.0, 0.0, 0.0, 0.0);
  if (auto stored = key_of(entry, "/Rect")) {
    if (const std::optional<sablepage::Box4> box = sablepage::read_box(*stored)) {
      rect = to_page_rect(media_box, box->x0, box->y0, box->x1, box->y1);
    }
  }
  int popup_xref = 0;
  if (auto popup = key_of(entry, "/Popup")) popup_xref = popup->getObjectID();
  const int ref = entry.isIndirect() ? entry.getObjectID() : annotation_ref_of_position(position);
  return TextAnnotation{ref, subtype, rect, texts, popup_xref, unread};
}

}  // namespace

QString strip_rich_text(const QString& rich_text) {
  static const textutil::Regex tag(QStringLiteral("<[^>]*>"));
  return tag.sub(QStringLiteral(" "), rich_text);
}

QList<WidgetRecord> enumerate_page_widgets(const sablepage::Page& page, sablepage::AppearanceReader& appearances) {
  try {
    QPDFObjectHandle page_dict = page.pikepdf_page();
    if (page_dict.hasKey("/Annots")) return direct_widgets(page_dict.getKey("/Annots"), page.rect(), appearances);
  } catch (const std::exception&) {
    // Annotations that cannot be read directly: the form's field tree knows the widgets too.
  }
  return library_widgets(page, appearances);
}

QList<TextAnnotation> enumerate_text_annotations(const sablepage::Page& page, sablepage::AppearanceReader& appearances) {
  try {
    QPDFObjectHandle page_dict = page.pikepdf_page();
    if (!page_dict.hasKey("/Annots")) return {};
    QPDFObjectHandle annots = page_dict.getKey("/Annots");
    if (!annots.isArray()) return {};
    const sablepage::Rect media_box = page.rect();
    QList<TextAnnotation> out;
    for (int i = 0, n = annots.getArrayNItems(); i < n; ++i) {
      // An unreadable entry is skipped alone: it must not hide the page's other notes.
      try {
        if (std::optional<TextAnnotation> annotation = text_annotation(annots.getArrayItem(i), i, media_box, appearances)) {
          out.append(std::move(*annotation));
        }
      } catch (const std::exception&) {
      }
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace pdf_backend::spg
