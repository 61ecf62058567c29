#include "gui/profiles/list_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>

#include <sqlite3.h>

#include "textutil/text.h"

namespace gui {
namespace {

Q_LOGGING_CATEGORY(lcListStore, "gui.profiles.list_store")

const QString DB_FILE_NAME = QStringLiteral(".sorvanix.db");
constexpr int BUSY_WAIT_MS = 5000;
constexpr QChar SEPARATOR(0x1F);  // between a replacement key's length and the key

// Every statement is constant text; values only ever travel as bound parameters.
constexpr const char* DDL_LISTS =
    "CREATE TABLE IF NOT EXISTS redaction_lists ("
    "name TEXT NOT NULL DEFAULT '__autosave__', "
    "list_type TEXT NOT NULL, "
    "value TEXT NOT NULL, "
    "position INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (name, list_type, value))";
constexpr const char* DDL_META =
    "CREATE TABLE IF NOT EXISTS list_save_meta ("
    "name TEXT PRIMARY KEY, "
    "saved_at TEXT NOT NULL DEFAULT (datetime('now')))";

class Connection;

// A prepared statement, finalised when it goes.
class Statement {
 public:
  Statement(Connection& connection, const char* sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds a text by its UTF-8 bytes and their length, so a text holding U+0000 stays whole.
  Statement& bind(int index, const QString& text);
  Statement& bind(int index, qint64 value);
  // One step: true while a row is there.
  bool step();
  // Runs to the end and readies the statement for its next bindings.
  void run();
  // Readies the statement for another step with new bindings, whatever it returned.
  void reset();
  QString text(int column) const;
  qint64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  Connection& connection_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection to the file, closed when it goes.
class Connection {
 public:
  Connection(const QString& path, int flags) {
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr);
    if (db_ == nullptr) throw ListStoreError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(db_, 1);
    if (rc != SQLITE_OK) {
      const ListStoreError error(sqlite3_extended_errcode(db_), QString::fromUtf8(sqlite3_errmsg(db_)));
      sqlite3_close_v2(db_);  // no destructor runs for a constructor that throws
      throw error;
    }
    sqlite3_busy_timeout(db_, BUSY_WAIT_MS);
  }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[noreturn]] void fail() const {
    throw ListStoreError(sqlite3_extended_errcode(db_), QString::fromUtf8(sqlite3_errmsg(db_)));
  }
  void exec(const char* sql) { Statement(*this, sql).run(); }
  QStringList column(const char* sql, int index = 0) {
    Statement statement(*this, sql);
    QStringList out;
    while (statement.step()) out.append(statement.text(index));
    return out;
  }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

Statement::Statement(Connection& connection, const char* sql) : connection_(connection) {
  if (sqlite3_prepare_v2(connection_.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) connection_.fail();
}

Statement& Statement::bind(int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  if (sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    connection_.fail();
  return *this;
}

Statement& Statement::bind(int index, qint64 value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) connection_.fail();
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  connection_.fail();
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

QString Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
}

// A transaction that is rolled back unless committed, also when an exception passes.
class Transaction {
 public:
  Transaction(Connection& connection, const char* begin = "BEGIN") : connection_(connection) { connection_.exec(begin); }
  ~Transaction() {
    if (!committed_ && connection_.in_transaction()) sqlite3_exec(connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    connection_.exec("COMMIT");
    committed_ = true;
  }

 private:
  Connection& connection_;
  bool committed_ = false;
};

// Moves an old single-slot table (no "name" column) into the autosave slot of the current one.
// Runs inside the caller's transaction, so a failure leaves the old table as it was.
void migrate(Connection& connection) {
  if (!connection.column("SELECT name FROM sqlite_master WHERE type='table'").contains(QStringLiteral("redaction_lists")))
    return;
  if (connection.column("PRAGMA table_info(redaction_lists)", 1).contains(QStringLiteral("name"))) return;
  connection.exec("ALTER TABLE redaction_lists RENAME TO _redaction_lists_v1");
  connection.exec(DDL_LISTS);
  Statement copy(connection,
                 "INSERT OR IGNORE INTO redaction_lists (name, list_type, value, position) "
                 "SELECT ?, list_type, value, position FROM _redaction_lists_v1");
  copy.bind(1, AUTOSAVE_NAME).run();
  connection.exec("DROP TABLE _redaction_lists_v1");
}

// The store holds the user's lists, which are personal data: a new store is created
// readable and writable by its owner alone, before the library opens it (an empty file is an
// empty database; the library's journal takes the file's mode). An existing file is left as
// it is, and so is its folder.
void create_private_store(const QString& path) {
  QFile file(path);
  if (file.exists()) return;
  file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// An open connection with the schema current.
std::unique_ptr<Connection> connect() {
  create_private_store(list_store_path());
  auto connection = std::make_unique<Connection>(list_store_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Transaction transaction(*connection);
  migrate(*connection);
  connection->exec(DDL_LISTS);
  connection->exec(DDL_META);
  transaction.commit();
  return connection;
}

QString encode_replacement(const QString& key, const QString& replacement) {
  return QString::number(textutil::code_point_count(key)) + SEPARATOR + key + replacement;
}

// The (key, replacement) of a stored entry; none when it does not decode.
std::optional<std::pair<QString, QString>> decode_replacement(const QString& entry) {
  const qsizetype separator = entry.indexOf(SEPARATOR);
  if (separator < 0) return std::nullopt;
  bool ok = false;
  const qlonglong count = entry.left(separator).trimmed().toLongLong(&ok);
  if (!ok || count < 0) return std::nullopt;
  const QString rest = entry.mid(separator + 1);
  if (textutil::code_point_count(rest) < count) return std::nullopt;
  const QString key = textutil::left_code_points(rest, count);
  return std::pair{key, rest.mid(key.size())};
}

void insert_list(Connection& connection, const char* sql, const QString& name, const QStringList& values) {
  Statement insert(connection, sql);
  for (qsizetype i = 0; i < values.size(); ++i) insert.bind(1, name).bind(2, values[i]).bind(3, qint64{i}).run();
}

void write_snapshot(const QString& name, const QStringList& also_redact, const QStringList& dont_redact,
                    const QStringList& detected_pii, const workspace::Replacements& replacements) {
  const auto connection = connect();
  Transaction transaction(*connection, "BEGIN IMMEDIATE");
  Statement(*connection, "DELETE FROM redaction_lists WHERE name=?").bind(1, name).run();
  insert_list(*connection,
              "INSERT OR IGNORE INTO redaction_lists (name, list_type, value, position) VALUES (?, 'also_redact', ?, ?)",
              name, also_redact);
  insert_list(*connection,
              "INSERT OR IGNORE INTO redaction_lists (name, list_type, value, position) VALUES (?, 'dont_redact', ?, ?)",
              name, dont_redact);
  insert_list(*connection,
              "INSERT OR IGNORE INTO redaction_lists (name, list_type, value, position) VALUES (?, 'detected_pii', ?, ?)",
              name, detected_pii);
  Statement insert(*connection,
                   "INSERT OR IGNORE INTO redaction_lists (name, list_type, value, position) VALUES (?, 'replacement', ?, 0)");
  for (const auto& [key, replacement] : replacements) insert.bind(1, name).bind(2, encode_replacement(key, replacement)).run();
  transaction.commit();
}

// The bytes a stored value takes, found without reading it: a value is read by whoever
// selects it, in one piece, and so is its length() when it is text. A value that is no text
// (a number written by another program) is small.
qint64 stored_size(Connection& connection, qint64 rowid) {
  sqlite3_blob* blob = nullptr;
  const int rc = sqlite3_blob_open(connection.get(), "main", "redaction_lists", "value", rowid, 0, &blob);
  if (rc == SQLITE_OK) {
    const qint64 size = sqlite3_blob_bytes(blob);
    sqlite3_blob_close(blob);
    return size;
  }
  if ((rc & 0xff) == SQLITE_ERROR) return 0;
  connection.fail();
}

// Reads the parts of one snapshot within the bounds; what lies beyond them is described in
// `set_aside` and logged, never read.
class SnapshotReader {
 public:
  SnapshotReader(Connection& connection, const QString& name, QStringList* set_aside)
      : connection_(connection),
        name_(name),
        set_aside_(set_aside),
        value_(connection, "SELECT value, position FROM redaction_lists WHERE rowid=?") {}

  // The values of one list type in stored order: by position, then rowid (`by_position`),
  // or by rowid alone.
  QStringList read(const char* list_type, const QString& label, bool by_position) {
    // Only the first columns of a row are compared here: a scan of the table reads no
    // value, where the primary key's index would read each one whole.
    Statement rows(connection_,
                   "SELECT rowid FROM redaction_lists NOT INDEXED WHERE name=? AND list_type=? ORDER BY rowid");
    rows.bind(1, name_).bind(2, QString::fromLatin1(list_type));
    struct Entry {
      qint64 position;
      QString value;
    };
    QList<Entry> entries;
    qint64 beyond_count = 0;
    while (rows.step()) {
      if (entries_ >= MAX_SNAPSHOT_ENTRIES) {
        ++beyond_count;
        continue;
      }
      const qint64 size = stored_size(connection_, rows.integer(0));
      if (size > MAX_LIST_ENTRY_BYTES) {
        set_aside(QStringLiteral("%1 entry of %2 bytes is larger than %3 bytes")
                      .arg(label)
                      .arg(size)
                      .arg(MAX_LIST_ENTRY_BYTES));
        continue;
      }
      if (bytes_ + size > MAX_SNAPSHOT_BYTES) {
        set_aside(QStringLiteral("%1 entry of %2 bytes goes beyond the %3 bytes read for one set of lists")
                      .arg(label)
                      .arg(size)
                      .arg(MAX_SNAPSHOT_BYTES));
        continue;
      }
      value_.bind(1, rows.integer(0));
      if (value_.step()) {
        entries.append({value_.integer(1), value_.text(0)});
        bytes_ += size;
        ++entries_;
      }
      value_.reset();
    }
    if (beyond_count > 0) {
      set_aside(QStringLiteral("%1 entries beyond the first %2 of one set of lists")
                    .arg(beyond_count)
                    .arg(MAX_SNAPSHOT_ENTRIES));
    }
    if (by_position) {
      std::stable_sort(entries.begin(), entries.end(),
                       [](const Entry& a, const Entry& b) { return a.position < b.position; });
    }
    QStringList out;
    out.reserve(entries.size());
    for (Entry& entry : entries) out.append(std::move(entry.value));
    return out;
  }

 private:
  void set_aside(const QString& what) {
    qCWarning(lcListStore).noquote() << QStringLiteral("Saved list \"%1\": %2; it was set aside").arg(name_, what);
    if (set_aside_ != nullptr) set_aside_->append(what);
  }

  Connection& connection_;
  const QString& name_;
  QStringList* set_aside_;
  Statement value_;
  int entries_ = 0;
  qint64 bytes_ = 0;
};

}  // namespace

ListStoreError::ListStoreError(int code, const QString& message)
    : std::runtime_error(message.toStdString()), code_(code) {}

bool ListStoreError::is_damaged() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool ListStoreError::is_locked() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString list_store_path() { return QDir(QDir::homePath()).filePath(DB_FILE_NAME); }

ListSnapshot load_lists(QStringList* set_aside) { return load_named_list(AUTOSAVE_NAME, set_aside); }

void save_lists(const QStringList& also_redact, const QStringList& dont_redact,
                const workspace::Replacements& replacements) {
  write_snapshot(AUTOSAVE_NAME, also_redact, dont_redact, {}, replacements);
}

void save_named_list(const QString& name, const QStringList& also_redact, const QStringList& dont_redact,
                     const QStringList& detected_pii, const workspace::Replacements& replacements) {
  if (name.isEmpty() || name == AUTOSAVE_NAME)
    throw std::invalid_argument(("Invalid save name: '" + name + "'").toStdString());
  write_snapshot(name, also_redact, dont_redact, detected_pii, replacements);
  const auto connection = connect();
  Statement(*connection,
            "INSERT INTO list_save_meta (name, saved_at) VALUES (?, datetime('now')) "
            "ON CONFLICT(name) DO UPDATE SET saved_at = datetime('now')")
      .bind(1, name)
      .run();
}

ListSnapshot load_named_list(const QString& name, QStringList* set_aside) {
  const auto connection = connect();
  // One read transaction: the sizes and the values come from the same state of the file.
  Transaction transaction(*connection);
  SnapshotReader reader(*connection, name, set_aside);
  ListSnapshot out;
  out.also_redact = reader.read("also_redact", QStringLiteral("an \"Also Redact\""), true);
  out.dont_redact = reader.read("dont_redact", QStringLiteral("a \"Don't Redact\""), true);
  out.detected_pii = reader.read("detected_pii", QStringLiteral("a detected-text"), true);
  const QStringList encoded = reader.read("replacement", QStringLiteral("a replacement-text"), false);
  transaction.commit();
  for (const QString& entry : encoded) {
    if (const auto pair = decode_replacement(entry)) out.replacements.set(pair->first, pair->second);
  }
  return out;
}

QString set_aside_message(const QStringList& set_aside) {
  return QStringLiteral("Saved lists: ") + set_aside.join(QStringLiteral("; ")) +
         (set_aside.size() == 1 ? QStringLiteral("; it was set aside, the rest was loaded.")
                                : QStringLiteral("; these were set aside, the rest was loaded."));
}

QStringList get_saved_names() { return connect()->column("SELECT name FROM list_save_meta ORDER BY saved_at DESC"); }

void delete_named_list(const QString& name) {
  if (name == AUTOSAVE_NAME) return;
  const auto connection = connect();
  Transaction transaction(*connection, "BEGIN IMMEDIATE");
  Statement(*connection, "DELETE FROM redaction_lists WHERE name=?").bind(1, name).run();
  Statement(*connection, "DELETE FROM list_save_meta WHERE name=?").bind(1, name).run();
  transaction.commit();
}

std::optional<QString> set_aside_damaged_list_store() {
  const QString path = list_store_path();
  if (!QFile::exists(path)) return std::nullopt;
  try {
    // Read-only: checking a file must never write to it.
    Connection connection(path, SQLITE_OPEN_READONLY);
    const QStringList verdict = connection.column("PRAGMA quick_check");
    if (verdict == QStringList{QStringLiteral("ok")}) return std::nullopt;
  } catch (const ListStoreError& e) {
    if (!e.is_damaged()) throw;
  }
  // A free name beside the file; its journal files move with it, so that the fresh file never
  // meets a journal of the damaged one.
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QString base = path + QStringLiteral(".damaged-") + stamp;
  for (int n = 1;; ++n) {
    const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
    if (QFile::exists(target)) continue;
    if (!QFile::rename(path, target)) {
      if (QFile::exists(target)) continue;  // taken meanwhile
      throw ListStoreError(SQLITE_IOERR, QStringLiteral("cannot rename ") + path + QStringLiteral(" to ") + target);
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      if (QFile::exists(path + QLatin1String(suffix))) QFile::rename(path + QLatin1String(suffix), target + QLatin1String(suffix));
    }
    return target;
  }
}

}  // namespace gui
