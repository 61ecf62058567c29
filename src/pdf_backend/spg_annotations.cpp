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
constexpr int BACKEND_BUTTON_FIELD = 2;

// `key` of `field` or of its nearest /Parent ancestor that holds it (a PDF null counts as
// absent); nothing when no dictionary on the way holds it or the chain cannot be read. Sets
// `cut` when the chain ran on past the bound, so that an ancestor beyond may hold it.
std::optional<QPDFObjectHandle> inherit(QPDFObjectHandle field, const std::string& key, bool* cut = nullptr) {
  sablepage::InheritedEntry found = sablepage::inherited_field_entry(field, key);
  if (found.cut && cut != nullptr) *cut = true;
  if (!found.holder) return std::nullopt;
  try {
    return found.holder->getKey(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What a stored entry says, whatever type the file gave it (a text string, a stream, an array
// of the chosen texts, a dictionary of texts), its texts joined by ", "; empty for nothing.
// An entry that cannot be read whole is named in `unread` ("the /Contents entry").
void note_unread(QStringList& unread, const char* key) {
  const QString phrase = QStringLiteral("the %1 entry").arg(QLatin1String(key));
  if (!unread.contains(phrase)) unread << phrase;
}

QString entry_text(const std::optional<QPDFObjectHandle>& value, const char* key, QStringList& unread) {
  if (!value) return {};
  const sablepage::HeldTexts held = sablepage::held_texts(*value);
  if (!held.complete) note_unread(unread, key);
  return held.texts.join(QStringLiteral(", "));
}

bool is_blank(const QString& s) { return textutil::strip(s).isEmpty(); }

// A text with every run of white space made one blank and none at the ends, for comparing
// what an appearance draws (its own line breaks) with a stored value.
QString squeezed(const QString& s) { return s.simplified(); }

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

// The texts a choice field offers: each /Opt entry, or both the export value and the shown
// text of an [export, shown] pair; a button's export values. An entry of another type is read
// for the texts it holds; one that cannot be read whole is named in `unread`.
QStringList option_texts(QPDFObjectHandle options, QStringList& unread) {
  QStringList out;
  if (!options.isArray()) return out;
  for (int i = 0, n = options.getArrayNItems(); i < n; ++i) {
    const sablepage::HeldTexts held = sablepage::held_texts(options.getArrayItem(i));
    if (!held.complete) note_unread(unread, "/Opt");
    for (const QString& text : held.texts) {
      if (!is_blank(text)) out << text;
    }
  }
  return out;
}

// The captions a button shows (/MK /CA, /RC, /AC): viewers draw them when they make the
// widget's appearance afresh.
QStringList caption_texts(QPDFObjectHandle widget, QStringList& unread) {
  QStringList out;
  try {
    QPDFObjectHandle mk = widget.getKey("/MK");
    if (!mk.isDictionary()) return out;
    for (const char* key : {"/CA", "/RC", "/AC"}) {
      if (!mk.hasKey(key)) continue;
      if (const QString text = entry_text(mk.getKey(key), key, unread); !is_blank(text)) out << text;
    }
  } catch (const std::exception&) {
  }
  return out;
}

// The names of a button's appearance states, without their slash: its own /AS, the states
// its /AP lists and the state its field's value names. A check box's "on" state is named by
// whoever made the form, and a viewer copies it out as the field's export value. /Off is no
// value of anyone's.
QStringList state_names(QPDFObjectHandle widget, std::optional<QPDFObjectHandle> value) {
  QStringList out;
  const auto add = [&](const std::string& name) {
    if (name.size() < 2 || name == "/Off") return;
    const QString text = QString::fromUtf8(name.substr(1));
    if (!out.contains(text)) out << text;
  };
  try {
    if (value && value->isName()) add(value->getName());
    QPDFObjectHandle shown = widget.getKey("/AS");
    if (shown.isName()) add(shown.getName());
    QPDFObjectHandle ap = widget.getKey("/AP");
    if (ap.isDictionary()) {
      for (const char* kind : {"/N", "/D", "/R"}) {
        QPDFObjectHandle states = ap.getKey(kind);
        if (!states.isDictionary() || states.isStream()) continue;
        for (const std::string& state : states.getKeys()) add(state);
      }
    }
  } catch (const std::exception&) {
  }
  return out;
}

// What a signature dictionary says of its signer: name, place, reason and how to reach them.
QStringList signer_texts(std::optional<QPDFObjectHandle> signature, QStringList& unread) {
  QStringList out;
  if (!signature || !signature->isDictionary()) return out;
  try {
    for (const char* key : {"/Name", "/Location", "/Reason", "/ContactInfo"}) {
      if (!signature->hasKey(key)) continue;
      if (const QString text = entry_text(signature->getKey(key), key, unread); !is_blank(text)) out << text;
    }
  } catch (const std::exception&) {
  }
  return out;
}

// The field-type code of a widget that the widget reader lists: a /Widget with a /Rect
// whose field type (its own or inherited) is one of the four kinds; absent for anything else.
std::optional<int> widget_type(QPDFObjectHandle entry, bool* cut = nullptr) {
  if (sablepage::object_text(entry.getKey("/Subtype")) != QStringLiteral("/Widget")) return std::nullopt;
  const std::optional<QPDFObjectHandle> ft = inherit(entry, "/FT", cut);
  // A type without a text form (a dictionary, a stream) is no field kind: the widget is read
  // with the other annotations.
  const std::optional<QString> kind = ft ? sablepage::object_text(*ft) : std::nullopt;
  if (!kind) return std::nullopt;
  const auto type = ft_to_backend_type().constFind(*kind);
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

    // Each entry is read on its own: one of an unexpected type is read for what it holds and
    // never hides the others or the appearances.
    QStringList unread;
    bool cut = false;
    QStringList residual;
    if (const QString rv = entry_text(inherit(entry, "/RV", &cut), "/RV", unread); !rv.isEmpty()) {
      residual << strip_rich_text(rv);
    }
    if (const QString dv = entry_text(inherit(entry, "/DV", &cut), "/DV", unread); !dv.isEmpty()) residual << dv;
    if (const std::optional<QPDFObjectHandle> options = inherit(entry, "/Opt", &cut)) {
      residual << option_texts(*options, unread);
    }
    residual << caption_texts(entry, unread);
    // Its tooltip and export name, which a viewer shows over the widget and copies out.
    for (const char* key : {"/TU", "/TM"}) {
      if (const QString text = entry_text(inherit(entry, key, &cut), key, unread); !is_blank(text)) residual << text;
    }
    const std::optional<QPDFObjectHandle> stored = inherit(entry, "/V", &cut);
    if (*type == BACKEND_BUTTON_FIELD) residual << state_names(entry, stored);
    // A signed signature field's value is the signature dictionary: what it says of the signer.
    QString value;
    if (*type == BACKEND_SIGNATURE_FIELD) {
      residual << signer_texts(stored, unread);
    } else {
      value = entry_text(stored, "/V", unread);
    }
    WidgetRecord record{to_page_rect(media_box, box->x0, box->y0, box->x1, box->y1), *type,
                        value.isEmpty() ? std::nullopt : std::optional<QString>(value),
                        entry.isIndirect() ? entry.getObjectID() : annotation_ref_of_position(i), std::nullopt};
    add_shown_text(appearances.read(entry), value, residual, record);
    record.residual_values = residual;
    record.unread_entries = unread;
    record.inheritance_cut = cut;
    out.append(record);
  }
  return out;
}

std::optional<TextAnnotation> text_annotation(QPDFObjectHandle entry, int position, const sablepage::Rect& media_box,
                                              sablepage::AppearanceReader& appearances) {
  if (!entry.isDictionary()) return std::nullopt;
  // A subtype that is no name is no kind a viewer knows; its strings and appearances are
  // read all the same.
  QString subtype = QStringLiteral("None");
  if (entry.hasKey("/Subtype")) subtype = sablepage::object_text(entry.getKey("/Subtype")).value_or(subtype);
  // Widgets are the widget reader's; a popup repeats its parent's text and goes with it. A
  // widget of no field kind that the widget reader lists is still drawn: it is read here.
  if (subtype == QStringLiteral("/Popup")) return std::nullopt;
  bool cut = false;
  if (subtype == QStringLiteral("/Widget")) {
    try {
      if (widget_type(entry, &cut)) return std::nullopt;
    } catch (const std::exception&) {
      // A widget that cannot be typed: no field reader lists it.
    }
  }

  // Each entry is read on its own, for whatever its type holds: a /Subj written as a
  // dictionary or /Contents as a stream must not hide the other strings or the appearance.
  QStringList unread;
  QList<std::pair<QString, QString>> texts;
  auto add = [&](const char* kind, const QString& raw, const QString& stored) {
    if (!is_blank(raw)) texts.append({QString::fromLatin1(kind), stored});
  };
  const auto read = [&](QPDFObjectHandle dict, const char* key) -> QString {
    try {
      return dict.hasKey(key) ? entry_text(dict.getKey(key), key, unread) : QString();
    } catch (const std::exception&) {
      note_unread(unread, key);
      return {};
    }
  };
  const QString contents = read(entry, "/Contents");
  add("contents", contents, contents);
  const QString rc = read(entry, "/RC");
  add("rc", rc, strip_rich_text(rc));
  const QString title = read(entry, "/T");
  add("title", title, title);
  const QString subject = read(entry, "/Subj");
  add("subject", subject, subject);
  try {
    QPDFObjectHandle action = entry.getKey("/A");
    if (action.isDictionary()) {
      const QString uri = read(action, "/URI");
      add("uri", uri, uri);
    }
  } catch (const std::exception&) {
    note_unread(unread, "/A");
  }
  // Viewers draw and print the appearance, whatever the strings above say: a stamp or a
  // shape may carry its text there alone.
  const sablepage::AppearanceReading shown = appearances.read(entry);
  add("appearance", shown.text, shown.text);
  const int unread_drawn = unread_drawings(shown);
  if (texts.isEmpty() && unread_drawn == 0 && unread.isEmpty() && !cut) return std::nullopt;

  Rect rect(0.0, 0.0, 0.0, 0.0);
  try {
    if (const std::optional<sablepage::Box4> box = sablepage::read_box(entry.getKey("/Rect"))) {
      rect = to_page_rect(media_box, box->x0, box->y0, box->x1, box->y1);
    }
  } catch (const std::exception&) {
  }
  int popup_xref = 0;
  try {
    if (entry.hasKey("/Popup")) popup_xref = entry.getKey("/Popup").getObjectID();
  } catch (const std::exception&) {
  }
  const int ref = entry.isIndirect() ? entry.getObjectID() : annotation_ref_of_position(position);
  TextAnnotation annotation{ref, subtype, rect, texts, popup_xref, unread_drawn};
  annotation.unread_entries = unread;
  annotation.inheritance_cut = cut;
  return annotation;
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
