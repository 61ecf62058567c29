/*
 * Looks up /Info entries and the catalog's /Metadata key directly in the open QPDF on each call,
 * so nothing is cached and later edits show.
 */
#include "sablepage/metadata/inspector.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/objects.h"

namespace sablepage {
namespace {

QPDFObjectHandle info_of(QPDF& pdf) {
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  // A missing, non-dictionary or empty /Info becomes null, so callers need a single isNull test.
  if (!info.isDictionary() || info.getKeys().empty()) return QPDFObjectHandle::newNull();
  return info;
}

}  // namespace

// Keeps only a reference, so the QPDF must outlive the inspector.
MetadataInspector::MetadataInspector(const Document& doc) : pdf_(doc.pikepdf_obj()->qpdf()) {}

std::optional<QString> MetadataInspector::get_info_field(const std::string& key) const {
  QPDFObjectHandle info = info_of(pdf_);
  if (info.isNull() || !info.hasKey(key)) return std::nullopt;
  // Can be nullopt even for a present key; unlike in all_fields, an exception reaches the caller.
  return object_text(info.getKey(key));
}

bool MetadataInspector::has_xmp() const { return pdf_.getRoot().hasKey("/Metadata"); }

QMap<QString, QString> MetadataInspector::all_fields() const {
  QMap<QString, QString> fields;
  QPDFObjectHandle info = info_of(pdf_);
  if (info.isNull()) return fields;
  for (const std::string& key : info.getKeys()) {
    try {
      if (auto text = object_text(info.getKey(key))) fields.insert(QString::fromStdString(key), *text);
    } catch (const std::exception&) {
      // An unreadable entry is left out; the others still go in.
    }
  }
  return fields;
}

}  // namespace sablepage
