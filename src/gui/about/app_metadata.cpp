/*
 * Turns a JSON metadata file into an AppMetadata record. load_metadata goes through one
 * process-wide MetadataStore, which calls read_metadata until a call returns and then hands out
 * copies of that result. Damage falls into two kinds: a file that cannot be opened, read or parsed
 * gives the fallback record, while malformed UTF-8 or a wrong shape throws. The UTF-8 test comes
 * before the parse, so bad bytes throw even in a file that is not JSON either.
 */
#include "gui/about/app_metadata.h"

#include <QFile>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

#include "hooks/bundle_dir.h"
#include "textutil/json.h"

namespace gui {
namespace {

using nlohmann::ordered_json;

QString text_of(const ordered_json& object, const char* key, const QString& absent) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return absent;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

}  // namespace

AppMetadata fallback_metadata() {
  return AppMetadata{QStringLiteral("Sorvanix"), QStringLiteral("0.0.0"),
                     QStringLiteral("Offline PII detection and permanent PDF redaction."), {}, {}, {}, {}};
}

AppMetadata read_metadata(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fallback_metadata();
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return fallback_metadata();

  // Stateless makes a sequence cut off at the end of the file an error instead of a wait for more
  // input.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8(bytes);  // only decoding reveals malformed bytes
  if (utf8.hasError()) throw MetadataError(path.toStdString() + " is not UTF-8 text");

  const ordered_json root = textutil::try_parse_json(std::string_view(bytes.constData(), bytes.size()));
  if (root.is_discarded()) return fallback_metadata();
  if (!root.is_object()) throw MetadataError(path.toStdString() + ": the metadata is not a JSON object");
  // An absent "urls" becomes an empty object and gives empty addresses; an explicit null is not an
  // object and throws, unlike a null text value.
  const ordered_json urls = root.value("urls", ordered_json::object());
  if (!urls.is_object()) throw MetadataError(path.toStdString() + ": \"urls\" is not a JSON object");

  return AppMetadata{
      text_of(root, "name", QStringLiteral("Sorvanix")),
      text_of(root, "version", QStringLiteral("0.0.0")),
      text_of(root, "description", {}),
      text_of(root, "copyright", {}),
      text_of(urls, "privacy", {}),
      text_of(urls, "terms", {}),
      text_of(urls, "eula", {}),
  };
}

AppMetadata MetadataStore::load() {
  if (!cached_) cached_ = read_metadata(path_);
  return *cached_;
}

AppMetadata load_metadata() {
  static MetadataStore store(hooks::get_bundle_dir() + QStringLiteral("/config/app_metadata.json"));
  return store.load();
}

}  // namespace gui
