#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include "workspace/replacements.h"

// The user's lists in one SQLite file, ~/.sorvanix.db: the "Also Redact" and "Don't Redact"
// lists, detected texts and replacement texts, kept as snapshots under a name. The name
// "__autosave__" holds the current lists, which the window rewrites while it runs; every other
// name is a profile the user saved.
//
// Each operation opens its own connection (waiting up to 5 s for another process's lock),
// brings the schema up to date, does its work in one transaction and closes the file again;
// a failure rolls the transaction back, so a snapshot is replaced whole or not at all. Texts
// are stored exactly as given; callers key replacement texts by the case-folded text.
//
// Every call runs on the caller's thread, one at a time.
namespace gui {

inline const QString AUTOSAVE_NAME = QStringLiteral("__autosave__");

// What one load reads of the store, bounded as the settings file is: the program keeps short
// texts here, and a larger entry was not typed into a list; reading one of hundreds of
// megabytes would take seconds and gigabytes at every start. Sizes are of the stored UTF-8.
inline constexpr qint64 MAX_LIST_ENTRY_BYTES = 1024 * 1024;
inline constexpr qint64 MAX_SNAPSHOT_BYTES = 64 * 1024 * 1024;
inline constexpr int MAX_SNAPSHOT_ENTRIES = 100'000;

// One snapshot: its four parts in their stored order.
struct ListSnapshot {
  QStringList also_redact;
  QStringList dont_redact;
  QStringList detected_pii;
  workspace::Replacements replacements;
  friend bool operator==(const ListSnapshot&, const ListSnapshot&) = default;
};

// A database failure, with SQLite's result code and message. A damaged file ("not a database",
// "malformed") is told apart from one that stayed locked by another process: the first can be
// set aside with set_aside_damaged_list_store(), the second must be left where it is.
class ListStoreError : public std::runtime_error {
 public:
  ListStoreError(int code, const QString& message);
  // SQLite's extended result code.
  int code() const { return code_; }
  bool is_damaged() const;
  bool is_locked() const;

 private:
  int code_;
};

// The file's place: the home directory ($HOME) joined with ".sorvanix.db".
QString list_store_path();

// The autosave slot's four parts (see load_named_list).
ListSnapshot load_lists(QStringList* set_aside = nullptr);
// Replaces the autosave slot with the two lists and the replacement texts; no detected texts.
void save_lists(const QStringList& also_redact, const QStringList& dont_redact,
                const workspace::Replacements& replacements = {});
// Replaces the profile `name` with the given parts and records its save time. Throws
// std::invalid_argument ("Invalid save name: '...'") for an empty name or "__autosave__",
// before the file is touched. Names are used exactly as given: case and blanks count.
void save_named_list(const QString& name, const QStringList& also_redact, const QStringList& dont_redact,
                     const QStringList& detected_pii = {}, const workspace::Replacements& replacements = {});
// The snapshot `name`; empty parts for a name without rows. A text repeated in a saved list
// comes back once, at its first place; replacement rows that do not decode are left out.
// Entries beyond the bounds above are set aside: their sizes are looked up without reading
// them, they are left out of the result and logged, and each is described in `set_aside`
// ("an "Also Redact" entry of 314572800 bytes is larger than 1048576 bytes"); the rest
// loads. The store itself keeps them until the snapshot is next written.
ListSnapshot load_named_list(const QString& name, QStringList* set_aside = nullptr);

// The sentence the window shows for entries that load_named_list set aside.
QString set_aside_message(const QStringList& set_aside);
// The profile names, most recently saved first; never "__autosave__".
QStringList get_saved_names();
// Removes the profile and its save time; "__autosave__" is ignored.
void delete_named_list(const QString& name);

// When the file is damaged, renames it unchanged (with any journal beside it) to a free name
// ".sorvanix.db.damaged-<UTC date and time>" in the same folder and returns that path; the
// next operation starts a fresh file. A missing or sound file stays and gives no value.
// Throws ListStoreError when the file cannot be checked, in particular when it is locked,
// and never moves it then.
std::optional<QString> set_aside_damaged_list_store();

}  // namespace gui
