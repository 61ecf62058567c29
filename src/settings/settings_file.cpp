#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUuid>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textutil/json.h"

namespace settings {
namespace {

Q_LOGGING_CATEGORY(lcSettingsFile, "settings.settings_file")

constexpr char SETTINGS_FILE_NAME[] = ".sorvanix_settings.json";

// The key of the analytics identity, which a load mints when the file has none.
constexpr char DISTINCT_ID_KEY[] = "analytics_distinct_id";

// The mapping as the file holds it: see save_settings().
QByteArray serialise(const Json& mapping) {
  const std::string text = mapping.dump(2, ' ', true, Json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Python's truth test, which the identity check of load_settings follows.
bool is_falsy(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get<std::string>().empty();
  return value.empty();
}

// The largest settings file that is read. The program writes well under a kilobyte; a larger
// file was not written by it, and reading it could take any time and memory.
constexpr qint64 MAX_SETTINGS_BYTES = 1024 * 1024;

// The settings file's bytes, when it is a regular file of at most MAX_SETTINGS_BYTES;
// otherwise nothing, and `reason` says why. A FIFO, a device or a link to one is never read
// (the open itself does not wait for a FIFO's writer), so a start never blocks or fills its
// memory here.
std::optional<QByteArray> read_settings_bytes(const QString& path, QString* reason) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  std::optional<QByteArray> out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    *reason = QStringLiteral("it is not a regular file");
  } else if (st.st_size > MAX_SETTINGS_BYTES) {
    *reason = QStringLiteral("it is larger than %1 bytes").arg(MAX_SETTINGS_BYTES);
  } else {
    // One byte more than the limit tells a file that grew since it was measured.
    QByteArray bytes(MAX_SETTINGS_BYTES + 1, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) *reason = QString::fromLocal8Bit(std::strerror(errno));
        break;
      }
      total += n;
      if (total == bytes.size()) break;
    }
    if (reason->isEmpty() && total > MAX_SETTINGS_BYTES) {
      *reason = QStringLiteral("it is larger than %1 bytes").arg(MAX_SETTINGS_BYTES);
    } else if (reason->isEmpty()) {
      bytes.truncate(total);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

// The first free name for a kept-aside copy of a damaged file.
QString free_damaged_name(const QString& path) {
  QString candidate = path + QStringLiteral(".damaged");
  for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
    candidate = path + QStringLiteral(".damaged-") + QString::number(n);
  }
  return candidate;
}

[[noreturn]] void fail_to_write(const QString& path, const QString& reason) {
  throw SettingsError(QStringLiteral("Cannot write settings file %1: %2").arg(QDir::toNativeSeparators(path), reason));
}

// Writes the bytes of a whole mapping to the file at `path`: see save_settings().
void write_bytes(const QString& path, const QByteArray& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) fail_to_write(path, file.errorString());
  // The settings sit beside the user's lists: readable by the user alone.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) fail_to_write(path, file.errorString());
  if (file.write(text) != text.size()) fail_to_write(path, file.errorString());
  if (!file.commit()) fail_to_write(path, file.errorString());
}

// The one writer of the saves handed over without waiting: a thread of its own, started with
// the first of them, that writes the latest save handed over until none is left. Saves are
// made on the window's thread and written here, one at a time, each whole.
class BackgroundWriter {
 public:
  // What it tells of its failures is made first, so that it outlives the writer's thread.
  BackgroundWriter() { settings_save_failures(); }
  ~BackgroundWriter() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void hand_over(const QString& path, QByteArray text) {
    std::unique_lock lock(mutex_);
    // A save for another file (another home folder) is never dropped for this one.
    changed_.wait(lock, [&] { return !pending_ || pending_->path == path; });
    pending_ = Save{path, std::move(text)};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    lock.unlock();
    changed_.notify_all();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_ && !writing_; });
  }

 private:
  struct Save {
    QString path;
    QByteArray text;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ || stopping_; });
      if (!pending_) return;  // stopping, with everything written
      const Save save = std::move(*pending_);
      pending_.reset();
      writing_ = true;
      lock.unlock();
      try {
        write_bytes(save.path, save.text);
      } catch (const SettingsError& e) {
        const QString message = QString::fromUtf8(e.what());
        qCWarning(lcSettingsFile).noquote() << message;
        emit settings_save_failures()->failed(message);
      }
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Save> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

BackgroundWriter& background_writer() {
  static BackgroundWriter writer;
  return writer;
}

// Writes a whole mapping to the file: see save_settings().
void write_mapping(const Json& mapping) {
  flush_settings_saves();
  write_bytes(SETTINGS_PATH(), serialise(mapping));
}

// What loads without a list of their own warned of, not yet taken; the window's thread alone
// loads.
QStringList& untaken_load_warnings() {
  static QStringList warnings;
  return warnings;
}

}  // namespace

QString SETTINGS_PATH() { return QDir(QDir::homePath()).filePath(QString::fromLatin1(SETTINGS_FILE_NAME)); }

QStringList take_settings_load_warnings() { return std::exchange(untaken_load_warnings(), {}); }

Settings load_settings(QStringList* warnings) {
  // A save still on its way to the file is read back as it was saved.
  flush_settings_saves();
  const auto warn = [&](const QString& message) {
    qCWarning(lcSettingsFile).noquote() << message;
    (warnings != nullptr ? *warnings : untaken_load_warnings()).append(message);
  };
  Json mapping = DEFAULT_SETTINGS();
  const QString path = SETTINGS_PATH();
  bool write_back = true;
  const QFileInfo info(path);
  if (info.isDir()) {
    // Nothing to read, and nothing that may be moved or written over.
    write_back = false;
    warn(QStringLiteral("The settings file %1 is a folder; default settings are used and nothing is saved.")
             .arg(QDir::toNativeSeparators(path)));
  } else if (info.exists() || info.isSymLink()) {
    QString reason;
    Json parsed = Json::value_t::discarded;
    if (const std::optional<QByteArray> bytes = read_settings_bytes(path, &reason)) {
      try {
        parsed = textutil::parse_json(std::string_view(bytes->constData(), bytes->size()));
        if (!parsed.is_object()) reason = QStringLiteral("it does not hold a JSON object");
      } catch (const textutil::JsonError& e) {
        reason = QString::fromUtf8(e.what());
      }
    }
    if (parsed.is_object()) {
      for (auto& [key, value] : parsed.items()) mapping[key] = std::move(value);
    } else {
      // Keep the damaged file for the user before the defaults take its place. Renaming moves
      // a link itself, never what it points to.
      const QString kept = free_damaged_name(path);
      if (QFile::rename(path, kept)) {
        warn(QStringLiteral("The settings file %1 could not be read (%2); default settings are used and the old "
                            "file was kept as %3.")
                 .arg(QDir::toNativeSeparators(path), reason, QDir::toNativeSeparators(kept)));
      } else {
        write_back = false;
        warn(QStringLiteral("The settings file %1 could not be read (%2) and could not be kept aside; default "
                            "settings are used and the file was left as it is.")
                 .arg(QDir::toNativeSeparators(path), reason));
      }
    }
  }
  const auto id = mapping.find(DISTINCT_ID_KEY);
  if (id == mapping.end() || is_falsy(*id)) {
    mapping[DISTINCT_ID_KEY] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  }
  if (write_back) {
    try {
      write_mapping(mapping);
    } catch (const SettingsError& e) {
      warn(QString::fromStdString(e.what()));
    }
  }
  return read_settings(mapping);
}

void save_settings(const Settings& settings) { write_mapping(settings_mapping(settings)); }

void save_settings_in_background(const Settings& settings) {
  const QString path = SETTINGS_PATH();
  // What would fail the write for certain fails the save here, where the caller can stop.
  const QFileInfo info(path);
  if (info.isDir()) fail_to_write(path, QStringLiteral("it is a folder"));
  if (!QFileInfo(info.absolutePath()).isWritable()) {
    fail_to_write(path, QStringLiteral("its folder %1 cannot be written").arg(QDir::toNativeSeparators(info.absolutePath())));
  }
  background_writer().hand_over(path, serialise(settings_mapping(settings)));
}

void flush_settings_saves() { background_writer().flush(); }

SettingsSaveFailures* settings_save_failures() {
  static SettingsSaveFailures failures;
  return &failures;
}

}  // namespace settings
