#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

// The program's name, version, description, copyright line and the addresses of its legal
// documents, read from config/app_metadata.json in the installation directory, with fixed
// values when that file is missing or damaged. Shown by the About dialog; analytics sends
// the version with every event.
namespace gui {

struct AppMetadata {
  QString name;
  QString version;
  QString description;
  QString copyright;
  QString privacy_url;
  QString terms_url;
  QString eula_url;

  bool operator==(const AppMetadata&) const = default;
};

// A metadata file that is readable JSON but not of the expected shape (top level or "urls"
// not an object), or not UTF-8.
class MetadataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the program says about itself when it has no readable metadata file.
AppMetadata fallback_metadata();

// Reads one metadata file, without caching. Keys: "name" (default "Sorvanix"), "version"
// ("0.0.0"), "description", "copyright" and "urls" {"privacy", "terms", "eula"} (each
// default empty); other keys are ignored. Text values are taken as stored; null counts as
// absent, and any other value gives its JSON text (a version 2 reads "2").
// A missing or unreadable file, or one that is not valid JSON, gives fallback_metadata().
// Throws MetadataError for a file of the wrong shape or not in UTF-8.
AppMetadata read_metadata(const QString& path);

// One metadata file with a cache of one: the first call that completes reads the file and
// later calls return that record for the store's life (a fallback included). A call that
// throws caches nothing, so the next one reads the file again. Window thread only.
class MetadataStore {
 public:
  explicit MetadataStore(QString path) : path_(std::move(path)) {}

  AppMetadata load();
  const QString& path() const { return path_; }

 private:
  QString path_;
  std::optional<AppMetadata> cached_;
};

// The program's metadata: a process-wide store of <installation>/config/app_metadata.json,
// its path fixed at the first call.
AppMetadata load_metadata();

}  // namespace gui
