/*
 * Checks the saved-list store against a real SQLite file in a temporary home: round trips,
 * migration of an old table, damaged and locked files, profile names and oversized entries. The
 * tests call the gui functions, then look into the same file through the sqlite helper or plant
 * rows with it for the next load. The unsaved work sits under the name __autosave__ in the same
 * table as the named profiles. The store makes its tables on first use, so a test that plants rows
 * calls the store first.
 */
#include "gui/profiles/list_store.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "gui/support/temp_home.h"

namespace {

using gui::ListSnapshot;
using gui::ListStoreError;

// Adds a file digest to the temporary home, so that a test can show a file's bytes did not change
// when the store refused or moved it.
class ListStore : public testsupport_gui::TempHomeTest {
 protected:
  QByteArray checksum(const QString& path) const {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }
};

TEST_F(ListStore, AFreshHomeGetsBothTablesAndEmptyLists) {
  EXPECT_EQ(gui::list_store_path(), db());
  EXPECT_FALSE(QFile::exists(db()));
  EXPECT_EQ(gui::load_lists(), ListSnapshot{});
  EXPECT_EQ(sqlite("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), "list_save_meta\nredaction_lists");
}

TEST_F(ListStore, ReplacementsAndListsRoundTrip) {
  // The store puts U+001F between a key's length and the key, so keys and replacements that hold
  // it themselves must still split correctly. The first pair is stored as 3, U+001F, a, U+001F, b,
  // x, U+001F, y: the three code points after the first separator are the key, the rest is the
  // replacement.
  const QString sep = QStringLiteral("\u001F");
  workspace::Replacements replacements{
      {"a" + sep + "b", "x" + sep + "y"}, {"two\nlines", "r\n"}, {"\u00E9", "E"}, {"\U0001F600", "smile"},
      {"", "empty key"},                  {"empty value", ""},
  };
  gui::save_lists({"a", "b", "a", "c"}, {"c"}, replacements);
  const ListSnapshot loaded = gui::load_lists();
  EXPECT_EQ(loaded.also_redact, QStringList({"a", "b", "c"}));  // the repeat once, at its first place
  EXPECT_EQ(loaded.dont_redact, QStringList({"c"}));             // a text in both lists stays in both
  EXPECT_EQ(loaded.replacements, replacements);
  // Positions are indexes into the list handed in: the second a at index 2 is dropped and c keeps
  // 3, so gaps are normal.
  EXPECT_EQ(sqlite("SELECT group_concat(position) FROM redaction_lists WHERE list_type='also_redact'"), "0,1,3");
  // One code point, one count: "é" and the emoji are both stored as 1, U+001F, the key.
  EXPECT_EQ(sqlite("SELECT count(*) FROM redaction_lists WHERE list_type='replacement' AND value IN "
                   "('1' || char(31) || char(233) || 'E', '1' || char(31) || char(128512) || 'smile')"),
            "2");
}

TEST_F(ListStore, UndecodableReplacementRowsAreSkipped) {
  gui::load_lists();
  // Four rows fail in different ways: no separator, a length that is no number, a length of 4 for
  // a text of three characters, and a length too large for an integer. The fifth is good: the
  // first 3 characters of abcXY are the key abc, which leaves XY.
  sqlite("INSERT INTO redaction_lists (name, list_type, value, position) VALUES "
         "('__autosave__', 'replacement', 'no separator', 0),"
         "('__autosave__', 'replacement', 'x' || char(31) || 'abc', 0),"
         "('__autosave__', 'replacement', '4' || char(31) || 'abc', 0),"
         "('__autosave__', 'replacement', '99999999999999999999999' || char(31) || 'abc', 0),"
         "('__autosave__', 'replacement', '3' || char(31) || 'abcXY', 0),"
         "('__autosave__', 'also_redact', 'kept', 0)");
  const ListSnapshot loaded = gui::load_lists();
  EXPECT_EQ(loaded.replacements, workspace::Replacements({{"abc", "XY"}}));
  EXPECT_EQ(loaded.also_redact, QStringList({"kept"}));
}

TEST_F(ListStore, AnOldSingleSlotTableBecomesTheAutosaveSlot) {
  sqlite("CREATE TABLE redaction_lists (list_type TEXT NOT NULL, value TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, "
         "PRIMARY KEY (list_type, value));"
         "INSERT INTO redaction_lists VALUES ('also_redact', 'b', 1), ('also_redact', 'a', 0), ('dont_redact', 'c', 0)");
  const ListSnapshot loaded = gui::load_lists();
  EXPECT_EQ(loaded.also_redact, QStringList({"a", "b"}));
  EXPECT_EQ(loaded.dont_redact, QStringList({"c"}));
  const QString schema = sqlite("SELECT name || ': ' || sql FROM sqlite_master WHERE type='table' ORDER BY name");
  EXPECT_FALSE(schema.contains("_redaction_lists_v1"));
  EXPECT_EQ(sqlite("SELECT count(*) FROM redaction_lists WHERE name='__autosave__'"), "3");
  gui::get_saved_names();
  EXPECT_EQ(sqlite("SELECT name || ': ' || sql FROM sqlite_master WHERE type='table' ORDER BY name"), schema);
}

TEST_F(ListStore, AFailedMigrationLeavesTheOldTableAsItWas) {
  // No "position" column: the copy fails, and with it the whole migration.
  sqlite("CREATE TABLE redaction_lists (list_type TEXT, value TEXT); INSERT INTO redaction_lists VALUES ('also_redact', 'a')");
  // The query has no filter, so the comparison after the failed load would also catch a table left
  // behind by a half-done migration.
  const QString before = sqlite("SELECT sql FROM sqlite_master");
  EXPECT_THROW(gui::load_lists(), ListStoreError);
  EXPECT_EQ(sqlite("SELECT sql FROM sqlite_master"), before);
  EXPECT_EQ(sqlite("SELECT value FROM redaction_lists"), "a");
}

TEST_F(ListStore, ADamagedFileIsSetAsideUnchanged) {
  QByteArray noise(4096, '\0');
  QRandomGenerator generator(7);
  for (char& byte : noise) byte = static_cast<char>(generator.bounded(256));
  {
    QFile f(db());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(noise);
  }
  try {
    gui::load_lists();
    FAIL() << "a file of random bytes loaded";
  } catch (const ListStoreError& e) {
    EXPECT_TRUE(e.is_damaged()) << e.what();
    EXPECT_FALSE(e.is_locked());
  }
  // Saving must fail as well instead of starting a new database over the damaged file; the digest
  // below shows that its bytes are unchanged.
  EXPECT_THROW(gui::save_lists({"a"}, {}), ListStoreError);
  EXPECT_EQ(checksum(db()), QCryptographicHash::hash(noise, QCryptographicHash::Sha256));

  // The file is moved within its folder under a new name, bytes intact, which frees the old path
  // so that the next load starts an empty store.
  const std::optional<QString> aside = gui::set_aside_damaged_list_store();
  ASSERT_TRUE(aside.has_value());
  EXPECT_TRUE(QFileInfo(*aside).fileName().startsWith(".sorvanix.db.damaged-")) << aside->toStdString();
  EXPECT_EQ(QFileInfo(*aside).dir(), QFileInfo(db()).dir());
  EXPECT_EQ(checksum(*aside), QCryptographicHash::hash(noise, QCryptographicHash::Sha256));
  EXPECT_FALSE(QFile::exists(db()));
  EXPECT_EQ(gui::load_lists(), ListSnapshot{});
  // A sound file is left where it is.
  EXPECT_EQ(gui::set_aside_damaged_list_store(), std::nullopt);
  EXPECT_TRUE(QFile::exists(db()));
}

TEST_F(ListStore, ALockedFileFailsAfterTheWaitAndStays) {
  gui::save_lists({"a"}, {});
  QProcess holder;
  holder.start(QStringLiteral("sqlite3"), {db()});
  ASSERT_TRUE(holder.waitForStarted());
  // The reply to the SELECT shows that the lock is held before the timed load begins; without it
  // the load could get in first.
  holder.write("BEGIN EXCLUSIVE;\nINSERT INTO redaction_lists (list_type, value) VALUES ('also_redact', 'held');\nSELECT 'held';\n");
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  QElapsedTimer timer;
  timer.start();
  try {
    gui::load_lists();
    FAIL() << "read through an exclusive lock";
  } catch (const ListStoreError& e) {
    EXPECT_TRUE(e.is_locked()) << e.what();
    EXPECT_FALSE(e.is_damaged());
  }
  // The store must keep trying for about this long before it reports a lock, so a short write by
  // another process does not fail a load.
  EXPECT_GE(timer.elapsed(), 4500);
  // A locked file is not a damaged one: this must throw and leave it in place while another
  // process is using it.
  EXPECT_THROW(gui::set_aside_damaged_list_store(), ListStoreError);
  EXPECT_TRUE(QFile::exists(db()));
  holder.write("ROLLBACK;\n.quit\n");
  holder.closeWriteChannel();
  if (!holder.waitForFinished(5000)) {
    holder.kill();
    holder.waitForFinished();
  }
  EXPECT_EQ(gui::load_lists().also_redact, QStringList({"a"}));
}

TEST_F(ListStore, AHomeThatCannotHoldTheFileFailsPlainly) {
  // SQLite creates a missing file but not a missing folder, so the open fails. That error must
  // count as neither damaged nor locked.
  qputenv("HOME", QFile::encodeName(QDir(home_.path()).filePath("missing/folder")));
  try {
    gui::load_lists();
    FAIL() << "opened a file in a missing folder";
  } catch (const ListStoreError& e) {
    EXPECT_FALSE(e.is_damaged()) << e.what();
    EXPECT_FALSE(e.is_locked()) << e.what();
  }
}

TEST_F(ListStore, ProfileNames) {
  for (const QString& bad : {QString(), QStringLiteral("__autosave__")}) {
    try {
      gui::save_named_list(bad, {"a"}, {});
      FAIL() << "saved under " << bad.toStdString();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid save name: '" + bad.toStdString() + "'");
    }
  }
  // Both names were refused before the store was opened, so no file exists yet.
  EXPECT_FALSE(QFile::exists(db()));

  // The quote would end the string literal if the name were pasted into SQL; it must be stored,
  // found and deleted as plain text.
  const QString hostile = QStringLiteral("a'); DROP TABLE redaction_lists;--");
  gui::save_named_list(hostile, {"x"}, {"y"}, {"z"}, {{"x", "[X]"}});
  gui::save_named_list("Client", {"upper"}, {});
  gui::save_named_list("client", {"lower"}, {});
  EXPECT_EQ(gui::load_named_list(hostile), (ListSnapshot{{"x"}, {"y"}, {"z"}, {{"x", "[X]"}}}));
  EXPECT_EQ(gui::load_named_list("Client").also_redact, QStringList({"upper"}));
  EXPECT_EQ(gui::load_named_list("client").also_redact, QStringList({"lower"}));
  EXPECT_EQ(gui::load_named_list("nobody"), ListSnapshot{});
  EXPECT_EQ(sqlite("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), "list_save_meta\nredaction_lists");

  // Fixed times make the newest-first order testable: Client on the 3rd, the quoted name on the
  // 2nd, client on the 1st.
  sqlite("UPDATE list_save_meta SET saved_at = CASE name WHEN 'Client' THEN '2024-01-03 00:00:00' "
         "WHEN 'client' THEN '2024-01-01 00:00:00' ELSE '2024-01-02 00:00:00' END");
  EXPECT_EQ(gui::get_saved_names(), QStringList({"Client", hostile, "client"}));

  gui::delete_named_list(hostile);
  gui::delete_named_list("__autosave__");
  EXPECT_EQ(gui::get_saved_names(), QStringList({"Client", "client"}));
  EXPECT_EQ(sqlite("SELECT count(*) FROM redaction_lists WHERE value IN ('x', 'y', 'z')"), "0");
}

TEST_F(ListStore, SavingTheSlotDropsItsDetectedTexts) {
  gui::save_lists({"a"}, {}, {{"a", "[A]"}});
  sqlite("INSERT INTO redaction_lists (name, list_type, value, position) VALUES ('__autosave__', 'detected_pii', 'd', 0)");
  EXPECT_EQ(gui::load_lists().detected_pii, QStringList({"d"}));
  // A save replaces the whole slot: the detected text and the replacement go too, though the call
  // mentions neither.
  gui::save_lists({"b"}, {});
  EXPECT_EQ(gui::load_lists(), (ListSnapshot{{"b"}, {}, {}, {}}));
  EXPECT_EQ(gui::get_saved_names(), QStringList());
}

// An entry far over the bound (the store's own writer takes it) is never read: neither the
// program nor SQLite holds its bytes, the load stays quick, the other entries load in their
// order and the entry is described for the window. An entry exactly at the bound loads, and
// numbers that another program stored as values count as small.
TEST_F(ListStore, AnOversizedEntryIsSetAsideUnreadAndTheRestLoads) {
  const QString huge(8 * 1024 * 1024, QLatin1Char('x'));
  const QString at_bound(gui::MAX_LIST_ENTRY_BYTES, QLatin1Char('y'));
  gui::save_lists({"Jane Roe", huge, "Acme Corp"}, {at_bound, "keep"}, {{"acme corp", "[A]"}, {"big", huge}});
  sqlite("INSERT INTO redaction_lists (name, list_type, value, position) VALUES ('__autosave__', 'dont_redact', 42, 5)");

  sqlite3_int64 current = 0, highest = 0;
  // The last argument 1 resets SQLite's high-water mark to the current use, so the later reading
  // covers this load and not the big save above.
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 1);
  QElapsedTimer timer;
  timer.start();
  QStringList set_aside;
  const ListSnapshot loaded = gui::load_lists(&set_aside);
  const qint64 elapsed = timer.elapsed();
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0);

  EXPECT_EQ(loaded.also_redact, QStringList({"Jane Roe", "Acme Corp"}));
  EXPECT_EQ(loaded.dont_redact, QStringList({at_bound, "keep", "42"}));
  EXPECT_EQ(loaded.replacements, (workspace::Replacements{{"acme corp", "[A]"}}));
  // The size is that of the stored value: 3, U+001F and big add 5 bytes to 8388608, giving 8388613
  // for the replacement.
  EXPECT_EQ(set_aside, QStringList({"an \"Also Redact\" entry of 8388608 bytes is larger than 1048576 bytes",
                                    "a replacement-text entry of 8388613 bytes is larger than 1048576 bytes"}));
  // Four MiB leaves room for the 1 MiB entry at the bound but not for a value of 8 MiB.
  EXPECT_LT(highest, 4 * 1024 * 1024) << "an oversized value was read";
  EXPECT_LT(elapsed, 1000);
  EXPECT_EQ(gui::set_aside_message(set_aside.mid(0, 1)),
            "Saved lists: an \"Also Redact\" entry of 8388608 bytes is larger than 1048576 bytes; it was set aside, "
            "the rest was loaded.");

  QStringList none;
  gui::load_named_list("nobody", &none);
  EXPECT_TRUE(none.isEmpty());
}

}  // namespace
