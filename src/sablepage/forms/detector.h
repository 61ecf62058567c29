#pragma once

#include "sablepage/_core/pdf.h"
#include "sablepage/forms/fields.h"

#include <QList>

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <optional>
#include <set>

namespace sablepage {

class Document;

// Enumerates a document's interactive form fields: one FormField for every widget,
// that is every dictionary of the AcroForm field tree with its own /Rect.
//
// A widget that is a kid of its field (radio groups, a field shown in several places)
// takes the field type, value and name that it lacks from its /Parent chain, so every
// place that shows a value is listed. Results come in /Fields order, depth first, each
// node's descendants before the node itself. The walk guards against cycles and depth.
class FormFieldDetector {
 public:
  explicit FormFieldDetector(const Document& doc);

  // Walks the whole tree afresh on every call. Errors reading the tree propagate.
  QList<FormField> detect() const;

 private:
  void walk_fields(QPDFObjectHandle fields, QList<FormField>& results, std::set<QPDFObjGen>& seen, int depth) const;
  int find_page_for_field(QPDFObjectHandle field) const;

  PdfPtr pdf_;
  mutable std::map<QPDFObjGen, int> page_index_;   // page object -> index, built per detect()
  mutable std::map<QPDFObjGen, int> annot_page_;   // annotation object -> first page listing it
};

// Object number of an object, 0 for a direct one.
int get_xref(QPDFObjectHandle obj);
// Type code of an /FT text: "/Tx" 1, "/Btn" 2, "/Ch" 3, "/Sig" 4, anything else 0.
int field_type_to_int(const QString& ft);
// /TU, else /T (of the field itself), as text; absent when neither is readable.
std::optional<QString> extract_label(QPDFObjectHandle field);

}  // namespace sablepage
