#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

#include "settings/settings.h"

namespace settings {

// The program's one live Settings. It loads them from the settings file; a change is applied
// whole, written to the file and told by `changed`, so that whoever shows or uses a setting
// follows it there rather than keeping a copy. Window thread only.
class Store : public QObject {
  Q_OBJECT

 public:
  // The defaults, or `initial`, until load() reads the file; the first apply writes the file.
  explicit Store(QObject* parent = nullptr);
  explicit Store(Settings initial, QObject* parent = nullptr);

  const Settings& settings() const { return settings_; }

  // Reads the settings file as load_settings() does (`warnings` as it takes them) and makes the
  // result the live settings, after `prepare` had its say on them (kept in memory; the file
  // gets them with the next write). Tells nothing: whoever loads reads what it needs after.
  void load(QStringList* warnings = nullptr, const std::function<void(Settings&)>& prepare = {});

  // Makes `next` the live settings. When the mapping they stand for (settings_mapping) is not
  // what the file was last given or read as, it is written first, and waited for
  // (save_settings): a write that fails throws SettingsError and changes nothing. Then
  // `changed` tells the keys whose values changed, when any did. Nothing changed: nothing is
  // written or told.
  void apply(const Settings& next);
  // The same without waiting for the disk: `next` is live and told at once, then handed to the
  // settings file's writer (save_settings_in_background), whose SettingsError for a file that
  // certainly cannot be written reaches the caller after the change was told; a failure of
  // the write itself is told by settings_save_failures(), and the next change writes again.
  void apply_in_background(const Settings& next);

 signals:
  // The keys (key_name) whose values the last apply changed, in file order; never empty.
  void changed(const QStringList& keys);

 private:
  Settings settings_;
  // The mapping the file was last read as or given by this store; none when unknown.
  std::optional<Json> written_;
};

}  // namespace settings
