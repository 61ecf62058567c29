#include "settings/store.h"

#include "settings/settings_file.h"

#include <utility>

namespace settings {

Store::Store(QObject* parent) : Store(Settings(), parent) {}

Store::Store(Settings initial, QObject* parent) : QObject(parent), settings_(std::move(initial)) {
  // A write that failed on the writer's thread leaves the file unknown: the next change
  // writes it again.
  connect(settings_save_failures(), &SettingsSaveFailures::failed, this, [this] { written_.reset(); });
}

void Store::load(QStringList* warnings, const std::function<void(Settings&)>& prepare) {
  Settings loaded = load_settings(warnings);
  written_ = loaded.mapping;
  if (prepare) prepare(loaded);
  settings_ = std::move(loaded);
}

void Store::apply(const Settings& next) {
  const Json mapping = settings_mapping(next);
  const bool write = mapping != written_;
  if (write) {
    save_settings(next);
    written_ = mapping;
  }
  const QStringList keys = changed_keys(settings_, next);
  settings_ = next;
  if (!keys.isEmpty()) emit changed(keys);
}

void Store::apply_in_background(const Settings& next) {
  const Json mapping = settings_mapping(next);
  const bool write = mapping != written_;
  const QStringList keys = changed_keys(settings_, next);
  settings_ = next;
  if (!keys.isEmpty()) emit changed(keys);
  if (!write) return;
  // Until the hand-over is accepted the file is unknown.
  written_.reset();
  save_settings_in_background(settings_);
  written_ = mapping;
}

}  // namespace settings
