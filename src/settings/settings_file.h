#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "settings/settings.h"

// The settings file: one JSON object in ".sorvanix_settings.json" in the home folder, laid over
// the defaults. Every load_settings() caller owns the settings it gets; whoever saves writes
// the whole mapping its settings stand for. Window thread only.
namespace settings {

// A settings file that cannot be written. The message names the file and the reason.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The home folder joined with ".sorvanix_settings.json", worked out at each call (the home
// folder follows the HOME variable).
QString SETTINGS_PATH();

// Reads the settings file over the defaults, mints an analytics identity when it has none
// (a random version-4 UUID), writes the resulting mapping back and returns its settings
// (read_settings). Never throws:
//  - a missing file gives the defaults;
//  - a file that cannot be read or is not a JSON object gives the defaults; it is first
//    moved aside to ".sorvanix_settings.json.damaged" (or ".damaged-2", "-3", ..., never
//    replacing an earlier copy) and a warning naming the copy and the reason is appended to
//    `warnings` (or, without a list, kept for take_settings_load_warnings). Only a regular
//    file of at most 1 MiB is read, and its JSON is read within textutil's bounds; a FIFO, a
//    device, a link to one, a larger or deeper file is set aside unread;
//  - a folder in the file's place gives the defaults and a warning, and is left alone;
//  - a failed write-back appends a warning and the settings are still returned.
// The mapping keeps the file's values as they are, unusable ones and unknown keys included.
Settings load_settings(QStringList* warnings = nullptr);

// The warnings of the loads whose caller passed no list of its own, in order, not taken
// before. The program's first load at start sets an unreadable file aside, so the loads after
// it find nothing wrong; the window shows these to say why it runs on the defaults.
QStringList take_settings_load_warnings();

// Writes the mapping of `settings` (settings_mapping) to SETTINGS_PATH(): two-space
// indentation, non-ASCII characters as \u escapes, the platform's line ends, no line end
// after the closing brace. The file is replaced atomically, so a failure leaves the previous
// file as it was. Throws SettingsError. Saves handed to the writer thread before are written
// first.
void save_settings(const Settings& settings);

// The same save without waiting for the disk: the mapping is made at once and handed to the
// settings file's one writer thread, which writes it as save_settings() does. A save handed
// over while an earlier one still waits replaces it, so the last state wins, and the file is
// only ever replaced whole. What can be told without writing is checked here and thrown as
// SettingsError, as save_settings() words it: a folder in the file's place, or a folder that
// cannot be written in. A failure of the write itself is logged and told by
// settings_save_failures(). load_settings(), save_settings() and flush_settings_saves() each
// wait for the saves handed over before them, so a save is never lost to a later read or exit.
void save_settings_in_background(const Settings& settings);

// Waits until every save handed to the writer thread is written or has failed.
void flush_settings_saves();

// Tells the failures of saves written by the writer thread. The signal is emitted on that
// thread: receivers on the window's thread get it queued.
class SettingsSaveFailures : public QObject {
  Q_OBJECT
 signals:
  // The save's error, worded as SettingsError words it.
  void failed(const QString& message);
};
SettingsSaveFailures* settings_save_failures();

}  // namespace settings
