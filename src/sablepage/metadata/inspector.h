#pragma once

#include <QMap>
#include <QString>

#include <qpdf/QPDF.hh>

#include <optional>

namespace sablepage {

class Document;

// Reads a document's metadata; changes nothing.
class MetadataInspector {
 public:
  explicit MetadataInspector(const Document& doc);

  std::optional<QString> title() const { return get_info_field("/Title"); }
  std::optional<QString> author() const { return get_info_field("/Author"); }
  std::optional<QString> creator() const { return get_info_field("/Creator"); }
  std::optional<QString> producer() const { return get_info_field("/Producer"); }
  std::optional<QString> subject() const { return get_info_field("/Subject"); }
  // True when the catalog has a /Metadata entry, whatever its value.
  bool has_xmp() const;
  // Every readable /Info entry, keyed by its name with the slash ("/Title").
  QMap<QString, QString> all_fields() const;

  // One /Info entry by key ("/Title"); absent when /Info or the key is missing.
  std::optional<QString> get_info_field(const std::string& key) const;

 private:
  QPDF& pdf_;
};

}  // namespace sablepage
