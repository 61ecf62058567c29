/*
 * Finds out from a JSON feed whether a newer release exists, downloads it over HTTPS and starts
 * its installer. check_for_update fetches the feed, parses it into an UpdateInfo and compares
 * versions; install_update takes such a record, downloads and checks the file and hands it to
 * launch_update_installer, which starts an installer on Windows or a generated shell script on
 * macOS. Both network paths go through http_get, which blocks its caller in a local event loop.
 * Network settings, platform key and launcher can be replaced at run time and share one mutex.
 */
#include "gui/about/updater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <limits>
#include <mutex>

#include "textutil/json.h"
#include "textutil/text.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef SORVANIX_UPDATE_HOST
#define SORVANIX_UPDATE_HOST ""
#endif

namespace gui {

namespace {

using json = nlohmann::ordered_json;

// Serves both as the reply's read buffer limit and as the largest piece given to a callback, so a
// download passes through memory in parts of at most 1048576 bytes.
constexpr qint64 PIECE_SIZE = 1024 * 1024;

// Guards the three function-local statics below, whose accessors do not lock: their callers take
// the mutex first. It is not recursive, so updater_network_settings, current_platform_key and
// launcher must not be called while it is held.
std::mutex SETTINGS_MUTEX;
UpdaterNetworkSettings& network_settings() {
  static UpdaterNetworkSettings settings;
  return settings;
}
std::optional<QString>& platform_override() {
  static std::optional<QString> key;
  return key;
}
// Null selects the system launcher.
std::shared_ptr<InstallerLauncher>& launcher_override() {
  static std::shared_ptr<InstallerLauncher> launcher;
  return launcher;
}

// A host in the run-time settings goes before the built-in one. Trailing slashes are cut because
// the address functions append paths that begin with one.
QString download_host() {
  const UpdaterNetworkSettings settings = updater_network_settings();
  QString host = settings.host.isEmpty() ? QStringLiteral(SORVANIX_UPDATE_HOST) : settings.host;
  while (host.endsWith(QLatin1Char('/'))) host.chop(1);
  return host;
}

// An empty key counts as none given, so either form means the running platform.
QString key_or_current(const std::optional<QString>& platform_key) {
  return platform_key && !platform_key->isEmpty() ? *platform_key : current_platform_key();
}

// A feed value counts when present and not null, false, zero, "", [] or {}.
bool given(const json& object, const char* key) {
  // A parent that is not an object holds nothing, so callers need not test it first.
  if (!object.is_object() || !object.contains(key)) return false;
  const json& value = object.at(key);
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// A string as it stands, a number in its decimal form, anything else as its JSON text.
QString text_of(const json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_integer()) return QString::number(value.get<long long>());
  if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
  if (value.is_number_float()) return textutil::format_general(value.get<double>());
  // By default dump throws on text that is not valid UTF-8; the replace handler writes U+FFFD
  // there instead.
  return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// download_update uses the size just as its first progress total, so an unusable value gives
// nothing rather than an error. The number 1536.9 reads as 1536, the string "2048" as 2048, and "2
// MB" as nothing.
std::optional<qint64> read_size(const json& entry) {
  if (!entry.contains("size")) return std::nullopt;
  const json& value = entry.at("size");
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<unsigned long long>();
    if (n > static_cast<unsigned long long>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(n);
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // The bound lies below the largest qint64 (about 9.22e18), which keeps the cast in range;
    // casting a double that does not fit is undefined behaviour. NaN and infinity fail isfinite.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<qint64>(d);
  }
  if (value.is_string()) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = textutil::strip(QString::fromStdString(value.get<std::string>()));
    if (!whole.match(text).hasMatch()) return std::nullopt;
    // The pattern admits digit runs of any length; a number beyond qint64 clears ok and falls
    // through to nothing.
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// One GET over a fresh connection, HTTPS only (every redirect hop too), with a time-out for
// the connection and one for each wait for data. Each piece of the body (at most 1 MiB) goes
// to on_piece, after on_head has seen the response's headers; a callback that returns a text
// stops the transfer with that text. Returns the failure's description, or nothing.
struct TransferFailure {
  QString description;
  bool from_callback = false;  // a local failure (writing), not the transfer's
};
using HeadCallback = std::function<void(QNetworkReply&)>;
using PieceCallback = std::function<std::optional<QString>(const QByteArray&)>;

// QUrl stores the scheme in lower case, so an address written with HTTPS in capitals passes too.
bool is_https(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

// Runs its own event loop until the reply finishes, so the calling thread needs none, and the
// manager, reply and timer live only as long as the call. The callbacks run in the calling thread.
std::optional<TransferFailure> http_get(const QString& address, int connect_ms, int read_ms, const HeadCallback& on_head,
                                        const PieceCallback& on_piece) {
  const QUrl url(address);
  if (!is_https(url)) return TransferFailure{QStringLiteral("not an HTTPS address: \"%1\"").arg(address)};

  const UpdaterNetworkSettings settings = updater_network_settings();
  QNetworkAccessManager network;
  QNetworkRequest request(url);
  // With this policy Qt holds each redirect until redirectAllowed is emitted, which the redirected
  // handler below does for HTTPS targets only.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  if (!settings.extra_ca_certificates.isEmpty()) ssl.addCaCertificates(settings.extra_ca_certificates);
  request.setSslConfiguration(ssl);

  QEventLoop loop;
  std::optional<TransferFailure> failure;
  bool head_seen = false;
  // The caller of get owns the reply. Declared after the manager, it is destroyed first and leaves
  // the manager's children, so it is not deleted twice.
  const std::unique_ptr<QNetworkReply> reply(network.get(request));
  // With a limited buffer Qt stops reading from the socket while the callbacks are behind, instead
  // of piling up the body in memory.
  reply->setReadBufferSize(PIECE_SIZE);

  QTimer timer;
  timer.setSingleShot(true);
  // The first reason is kept, because abort gives the reply a "cancelled" error of its own that
  // would hide the cause. For the same reason failure is looked at before reply->error() after the
  // loop. Aborting also emits finished, which ends the loop.
  auto fail = [&](TransferFailure why) {
    if (!failure) failure = std::move(why);
    reply->abort();
  };
  QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
    fail({head_seen ? QStringLiteral("the server sent no data for %1 s").arg(read_ms / 1000.0)
                    : QStringLiteral("no answer from the server within %1 s").arg((connect_ms + read_ms) / 1000.0)});
  });
  // Until the connection is secured the connect time-out runs; after that, each wait for data
  // has the read time-out.
  timer.start(connect_ms + read_ms);
  QObject::connect(reply.get(), &QNetworkReply::encrypted, reply.get(), [&] { timer.start(read_ms); });
  QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [&](const QUrl& target) {
    if (!is_https(target)) {
      fail({QStringLiteral("refused a redirect to a non-HTTPS address: \"%1\"").arg(target.toString())});
      return;
    }
    emit reply->redirectAllowed();
  });
  // Called on each readyRead and once more after the reply has finished. That last call lets
  // on_head see the headers of a response without a body, which may never emit readyRead.
  auto drain = [&] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 600) {
      reply->readAll();  // a redirect's or an error's body is not ours
      return;
    }
    if (!head_seen) {
      head_seen = true;
      if (on_head) on_head(*reply);
    }
    while (!failure && reply->bytesAvailable() > 0) {
      const QByteArray piece = reply->read(std::min<qint64>(reply->bytesAvailable(), PIECE_SIZE));
      if (piece.isEmpty()) break;
      // A callback's text is marked as a local failure, and the loop condition then stops further
      // pieces from reaching it.
      if (auto error = on_piece(piece)) fail({*error, true});
    }
  };
  QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
    timer.start(read_ms);
    drain();
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  timer.stop();

  if (failure) return failure;
  if (reply->error() != QNetworkReply::NoError) return TransferFailure{reply->errorString()};
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 400 && status < 600) return TransferFailure{QStringLiteral("the server replied with status %1").arg(status)};
  if (status >= 300 && status < 400) return TransferFailure{QStringLiteral("the redirect had no usable target")};
  // Bytes still buffered when the reply finished are handed on here, so a write error can arise
  // even now; it comes back through failure.
  drain();
  return failure;
}

// Gathers the whole body in memory for the parser. A failed transfer, invalid JSON and a top level
// that is not an object each become an UpdateError, so parse_update_manifest gets an object from
// here.
json fetch_json(const QString& url) {
  const UpdaterNetworkSettings settings = updater_network_settings();
  QByteArray body;
  const auto failure = http_get(url, settings.check_connect_timeout_ms, settings.check_read_timeout_ms, {},
                                [&](const QByteArray& piece) -> std::optional<QString> {
                                  body += piece;
                                  return std::nullopt;
                                });
  if (failure) throw UpdateError("Could not check for updates: " + failure->description.toStdString());
  json manifest = textutil::try_parse_json(std::string_view(body.constData(), body.size()));
  if (manifest.is_discarded()) throw UpdateError("Update manifest is not valid JSON.");
  if (!manifest.is_object()) throw UpdateError("Update manifest must be a JSON object.");
  return manifest;
}

// Reduces a version to its digit runs: "v1.02.3-beta4" loses the v, then everything from the first
// "-" or "+", and gives 1, 2, 3. Other text merely separates, so "1.2rc3" also gives 1, 2, 3. A
// text without digits gives an empty list.
std::vector<QString> version_parts(const QString& version) {
  QString text = textutil::strip(version);
  qsizetype start = 0;
  while (start < text.size() && (text[start] == QLatin1Char('v') || text[start] == QLatin1Char('V'))) ++start;
  text = text.mid(start);
  const qsizetype cut = text.indexOf(QRegularExpression(QStringLiteral("[-+]")));
  if (cut >= 0) text.truncate(cut);
  std::vector<QString> parts;  // digit runs without leading zeros, so any length compares
  static const QRegularExpression digits(QStringLiteral("[0-9]+"));
  for (auto it = digits.globalMatch(text); it.hasNext();) {
    QString run = it.next().captured();
    // The scan stops one short of the end, so "000" keeps a single zero.
    qsizetype zeros = 0;
    while (zeros + 1 < run.size() && run[zeros] == QLatin1Char('0')) ++zeros;
    parts.push_back(run.mid(zeros));
  }
  return parts;
}

// Needs runs without leading zeros. Then the longer one is the larger number, and runs of equal
// length compare digit by digit: 10 beats 9 on length, 25 beats 19 on the first digit. Nothing is
// converted to an integer, so nothing can overflow.
int compare_numbers(const QString& a, const QString& b) {
  if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
  const int order = a.compare(b);
  return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

// Characters that may not stand in a file name on any supported system.
QString safe_file_part(const QString& text) {
  // Control characters below 0x20 are replaced as well. "1.2/3" becomes "1.2_3", so a slash in the
  // feed's version adds no folder to the path that download_update builds.
  QString out = text;
  for (QChar& ch : out) {
    if (ch.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(ch)) ch = QLatin1Char('_');
  }
  return out;
}

// Follows symbolic links where the path exists. For one that does not, canonicalFilePath is empty
// and the absolute path without "." and ".." stands in, so a data file not yet made can still be
// compared.
QString resolved(const QString& path) {
  const QFileInfo info(QDir::current().absoluteFilePath(path));
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

#ifndef Q_OS_WIN
// /bin/sh with the script, in a new session, standard streams on the null device, detached:
// a double fork hands the shell to init, so nothing waits for it and no zombie is left. An
// exec failure comes back through a close-on-exec pipe.
void start_detached_shell(const QString& script_path) {
  // Encoded before the fork: in a child forked from a threaded process, another thread may have
  // held the heap's lock, so allocating there could hang.
  const QByteArray script = QFile::encodeName(script_path);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(error));
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    const pid_t grandchild = fork();
    // The middle process ends at once, so the parent's waitpid does not wait for the script.
    // Status 1 tells of a failed second fork, for which nothing is written to the pipe.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    // Nothing else of ours is handed on; the report pipe closes itself at exec.
    for (int fd = 3; fd < report[1]; ++fd) close(fd);
    closefrom(report[1] + 1);
    execl("/bin/sh", "sh", script.constData(), static_cast<char*>(nullptr));
    // Reached only when execl failed, since a successful exec does not return.
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  // The parent's copy of the write end must go before the read, which sees the end of the pipe
  // only when no process holds one. A successful exec closes the last copy and read gives 0 bytes;
  // a failed one sends its errno, sizeof(int) bytes.
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    throw std::runtime_error(std::string("Could not start /bin/sh: ") + std::strerror(exec_error));
  }
  // A failed second fork leaves the pipe empty too, so the middle process's exit status has to be
  // checked as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("Could not start /bin/sh.");
}
#endif

// Starts the real installer process. start_windows_installer throws outside Windows builds and
// start_shell_script throws in them. Neither waits for the installer to finish, so a normal return
// says only that it was started.
class SystemLauncher : public InstallerLauncher {
 public:
  void start_windows_installer(const QStringList& arguments) override {
#ifdef Q_OS_WIN
    // CreateProcessW may write into its command-line buffer, hence a modifiable string. No
    // separate program name is passed, so Windows takes the program from the first argument in
    // this line.
    std::wstring command = windows_command_line(arguments).toStdWString();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    // Only the three null handles are handed to the child.
    SIZE_T size = 0;
    // This first call fails as expected and reports the size needed; the second sets up the list
    // inside buffer, which has to outlive CreateProcessW.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    // Output and error share null_out, so two entries cover the three streams. The list narrows
    // inheritance but does not turn it on: the handles must be inheritable and CreateProcessW must
    // get TRUE for them to reach the child.
    HANDLE handles[] = {null_in, null_out};
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in;
    startup.StartupInfo.hStdOutput = null_out;
    startup.StartupInfo.hStdError = null_out;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                   &startup.StartupInfo, &process);
    // Read before the clean-up calls, which may overwrite the last error.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(null_in);
    CloseHandle(null_out);
    if (!ok) throw std::runtime_error("Could not start the installer (error " + std::to_string(error) + ").");
    // Closing these handles does not end the installer; it only gives up this process's references
    // to it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    Q_UNUSED(arguments);
    throw std::runtime_error("A Windows installer can only be started on Windows.");
#endif
  }

  void start_shell_script(const QString& script_path) override {
#ifdef Q_OS_WIN
    Q_UNUSED(script_path);
    throw std::runtime_error("An install script can only be started on macOS.");
#else
    start_detached_shell(script_path);
#endif
  }
};

InstallerLauncher& launcher() {
  std::lock_guard lock(SETTINGS_MUTEX);
  InstallerLauncher* chosen = launcher_override().get();
  return chosen ? *chosen : system_installer_launcher();
}

// Called for installing, not for checking: on Linux check_for_update can still report a newer
// version if the feed gives an address for it.
void require_supported_platform(const QString& key) {
  if (key != QLatin1String("macos") && key != QLatin1String("windows")) {
    throw UpdateError("Automatic updates are only supported on macOS and Windows.");
  }
}

void require_artifact(const QString& artifact_path) {
  if (!QFileInfo(artifact_path).isFile()) throw UpdateError("Downloaded update artifact is missing.");
}

}  // namespace

InstallerLauncher& system_installer_launcher() {
  static SystemLauncher system;
  return system;
}

void set_updater_network_settings(const UpdaterNetworkSettings& settings) {
  std::lock_guard lock(SETTINGS_MUTEX);
  network_settings() = settings;
}

// Returns a copy made under the lock, so a caller works on its own snapshot while another thread
// sets new values.
UpdaterNetworkSettings updater_network_settings() {
  std::lock_guard lock(SETTINGS_MUTEX);
  return network_settings();
}

void set_platform_key_override(const std::optional<QString>& key) {
  std::lock_guard lock(SETTINGS_MUTEX);
  platform_override() = key;
}

void set_installer_launcher(std::shared_ptr<InstallerLauncher> launcher) {
  std::lock_guard lock(SETTINGS_MUTEX);
  launcher_override() = std::move(launcher);
}

// The addresses are built anew on each call, so a host set later takes effect.
QString APPCAST_URL() { return download_host() + QStringLiteral("/latest/appcast.json"); }
QString WINDOWS_DOWNLOAD_URL() { return download_host() + QStringLiteral("/latest/Sorvanix.exe"); }
QString MACOS_DOWNLOAD_URL() { return download_host() + QStringLiteral("/latest/Sorvanix.dmg"); }

QString current_platform_key() {
  {
    std::lock_guard lock(SETTINGS_MUTEX);
    // An override that is set wins even when it is empty, unlike an empty key passed to
    // key_or_current.
    if (platform_override()) return *platform_override();
  }
#if defined(Q_OS_WIN)
  return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#else
  return QStringLiteral("linux");
#endif
}

// Other platforms get an empty text, which parse_update_manifest treats as having no default.
QString default_download_url(const std::optional<QString>& platform_key) {
  const QString key = key_or_current(platform_key);
  if (key == QLatin1String("macos")) return MACOS_DOWNLOAD_URL();
  if (key == QLatin1String("windows")) return WINDOWS_DOWNLOAD_URL();
  return {};
}

// Gives 1, 0 or -1 for left newer, equal or older. The shorter list is filled up with zeros, so
// "1.2" equals "1.2.0", while "1.10" beats "1.9" because 10 and 9 compare as numbers.
// version_parts drops suffixes, so "2.0-beta" equals "2.0", and a version without digits counts as
// 0.
int compare_versions(const QString& left, const QString& right) {
  std::vector<QString> a = version_parts(left);
  std::vector<QString> b = version_parts(right);
  const size_t width = std::max<size_t>({a.size(), b.size(), 1});
  a.resize(width, QStringLiteral("0"));
  b.resize(width, QStringLiteral("0"));
  for (size_t i = 0; i < width; ++i) {
    if (const int order = compare_numbers(a[i], b[i]); order != 0) return order;
  }
  return 0;
}

// Insists on a version and a download address and throws UpdateError without them. The size,
// checksum, notes and publication date may be missing and then keep their initial values.
UpdateInfo parse_update_manifest(const json& manifest, const std::optional<QString>& platform_key) {
  const QString key = key_or_current(platform_key);
  UpdateInfo info;
  if (manifest.contains("version") && !manifest.at("version").is_null()) {
    info.version = textutil::strip(text_of(manifest.at("version")));
  }
  if (info.version.isEmpty()) throw UpdateError("Update manifest is missing a version.");

  // Stays empty when the platform has no usable entry, so the lookups below find nothing in it and
  // move on to the top-level keys.
  json entry = json::object();
  const std::string key_std = key.toStdString();
  if (manifest.contains("platforms") && manifest.at("platforms").is_object() && given(manifest.at("platforms"), key_std.c_str()) &&
      manifest.at("platforms").at(key_std).is_object()) {
    entry = manifest.at("platforms").at(key_std);
  }

  const std::string top_key = key_std + "_url";
  std::optional<QString> address;
  // For "windows" the order is the entry's "url", the manifest's "windows_url", then the default
  // address. The choice comes before the strip: a "url" of blanks alone is chosen, becomes empty
  // and ends in the error below, not in the next source.
  if (given(entry, "url")) {
    address = text_of(entry.at("url"));
  } else if (given(manifest, top_key.c_str())) {
    address = text_of(manifest.at(top_key));
  } else if (const QString fallback = default_download_url(key); !fallback.isEmpty()) {
    address = fallback;
  }
  info.download_url = address ? textutil::strip(*address) : QString();
  if (info.download_url.isEmpty()) throw UpdateError("Update manifest has no download URL for " + key_std + ".");

  info.size = read_size(entry);
  // Lower case, because download_update compares it as text with toHex, which writes lower-case
  // digits.
  if (given(entry, "sha256")) info.sha256 = textutil::strip(text_of(entry.at("sha256"))).toLower();
  if (given(manifest, "notes")) info.notes = textutil::strip(text_of(manifest.at("notes")));
  if (given(manifest, "published_at")) info.published_at = textutil::strip(text_of(manifest.at("published_at")));
  return info;
}

UpdateCheckResult check_for_update(const QString& current_version, const QString& appcast_url,
                                   const std::optional<QString>& platform_key) {
  const json manifest = fetch_json(appcast_url);
  UpdateInfo info = parse_update_manifest(manifest, platform_key);
  UpdateCheckResult result;
  result.current_version = current_version;
  result.latest_version = info.version;
  // Only a strictly newer version counts. With 1.4.0 on both sides, or an older one in the feed,
  // update stays empty although latest_version is filled in.
  result.update_available = compare_versions(info.version, current_version) == 1;
  if (result.update_available) result.update = std::move(info);
  return result;
}

// Writes the body to a ".part" file and hashes it on the way. The final name is given only after
// the transfer and, where the feed has a checksum, the comparison have succeeded. Transfer, saving
// and checksum failures throw UpdateError; folder and rename failures throw std::runtime_error.
QString download_update(const UpdateInfo& update, const std::optional<QString>& download_dir,
                        const ProgressCallback& progress) {
  const QString suffix = current_platform_key() == QLatin1String("macos") ? QStringLiteral(".dmg") : QStringLiteral(".exe");

  // A folder made here is owner-only and goes again, with its content, on any failure.
  std::unique_ptr<QTemporaryDir> temporary;
  QString directory;
  if (download_dir) {
    directory = *download_dir;
    if (!QDir().mkpath(directory)) throw std::runtime_error("Could not create the folder " + directory.toStdString() + ".");
  } else {
    temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/sorvanix-update-XXXXXX"));
    if (!temporary->isValid()) throw std::runtime_error("Could not create a download folder: " + temporary->errorString().toStdString());
    directory = temporary->path();
  }
  const QString final_path = QDir(directory).filePath(QStringLiteral("Sorvanix-") + safe_file_part(update.version) + suffix);
  const QString part_path = final_path + QStringLiteral(".part");

  const UpdaterNetworkSettings settings = updater_network_settings();
  QFile file(part_path);
  QCryptographicHash digest(QCryptographicHash::Sha256);
  qint64 count = 0;
  std::optional<qint64> total = update.size;
  std::optional<QString> save_error;
  // First called when the headers of a usable response arrive, so a refused address or an error
  // status leaves no file behind. Calling it again is harmless: a file already open is not
  // truncated.
  auto open_file = [&]() -> bool {
    if (file.isOpen()) return true;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      save_error = file.errorString();
      return false;
    }
    return true;
  };

  const auto failure = http_get(
      update.download_url, settings.download_connect_timeout_ms, settings.download_read_timeout_ms,
      [&](QNetworkReply& reply) {
        bool ok = false;
        const qint64 length = textutil::strip(QString::fromLatin1(reply.rawHeader("Content-Length"))).toLongLong(&ok);
        // A missing or malformed header clears ok and leaves the feed's size as the total. With
        // 1000 in the feed and a Content-Length of 1200, progress counts towards 1200.
        if (ok && length >= 0) total = length;
        open_file();
      },
      [&](const QByteArray& piece) -> std::optional<QString> {
        if (!open_file()) return save_error;
        if (file.write(piece) != piece.size()) return save_error = file.errorString();
        digest.addData(piece);
        count += piece.size();
        if (progress) progress(count, total);
        return std::nullopt;
      });
  // An empty body never reached the piece callback: the file is still made.
  if (!failure && !save_error) open_file();
  if (file.isOpen()) {
    // QFile buffers writes, so a full disk may show only at this flush. An earlier failure is kept
    // as the more telling cause.
    if (!file.flush() && !save_error && !failure) save_error = file.errorString();
    file.close();
  }
  auto discard = [&] { QFile::remove(part_path); };
  // http_get also reports a failed write as a failure; from_callback keeps it from being described
  // as a network problem.
  if (save_error || (failure && failure->from_callback)) {
    discard();
    throw UpdateError("Could not save the update: " + (save_error ? *save_error : failure->description).toStdString());
  }
  if (failure) {
    discard();
    throw UpdateError("Could not download the update: " + failure->description.toStdString());
  }
  if (!update.sha256.isEmpty() && QString::fromLatin1(digest.result().toHex()) != update.sha256) {
    discard();
    throw UpdateError("Downloaded update did not match the expected checksum.");
  }
  // QFile::rename does not overwrite, so a file left by an earlier download of the same version
  // has to go first.
  QFile::remove(final_path);
  if (!QFile::rename(part_path, final_path)) {
    throw std::runtime_error("Could not rename " + part_path.toStdString() + " to " + final_path.toStdString() + ".");
  }
  if (temporary) temporary->setAutoRemove(false);  // the installer runs from it
  return final_path;
}

QString install_update(const UpdateInfo& update, const std::optional<QString>& download_dir,
                       const ProgressCallback& progress) {
  require_supported_platform(current_platform_key());
  // download_update compares checksums only when it has one, so the requirement is made here,
  // before anything is fetched.
  if (update.sha256.isEmpty()) throw UpdateError("The update cannot be verified: the update feed gives no checksum.");
  const QString path = download_update(update, download_dir, progress);
  try {
    launch_update_installer(path);
  } catch (...) {
    // A caller's folder may hold other files, so only the download is removed from it. A folder
    // made by download_update goes whole, including an install script already written there.
    if (download_dir) {
      QFile::remove(path);
    } else {
      QDir(QFileInfo(path).absolutePath()).removeRecursively();
    }
    throw;
  }
  return path;
}

// Returns once the installer has been started, not when it is done. The macOS script is written
// next to the disk image, so the folder has to stay in place after this call.
void launch_update_installer(const QString& artifact_path) {
  const QString key = current_platform_key();
  require_supported_platform(key);
  require_artifact(artifact_path);
  if (key == QLatin1String("windows")) {
    // The artifact comes first because it is the program to run; the switches after it are the
    // installer's own arguments.
    launcher().start_windows_installer({QDir::toNativeSeparators(artifact_path), QStringLiteral("/VERYSILENT"),
                                        QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS"),
                                        QStringLiteral("/RESTARTAPPLICATIONS")});
    return;
  }
  const QString script_path = QFileInfo(artifact_path).dir().filePath(QStringLiteral("install_sorvanix_update.sh"));
  QFile script(script_path);
  if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::runtime_error("Could not write " + script_path.toStdString() + ": " + script.errorString().toStdString());
  }
  const QByteArray text = macos_install_script(artifact_path, current_app_bundle_path(), QCoreApplication::applicationPid()).toUtf8();
  // A short write or failed flush must stop here, or the shell would run a truncated script.
  if (script.write(text) != text.size() || !script.flush()) {
    throw std::runtime_error("Could not write " + script_path.toStdString() + ": " + script.errorString().toStdString());
  }
  script.close();
  if (!script.setPermissions(script.permissions() | QFileDevice::ExeOwner)) {
    throw std::runtime_error("Could not make " + script_path.toStdString() + " executable.");
  }
  launcher().start_shell_script(script_path);
}

// Between single quotes the shell takes everything literally except a single quote. That one is
// written by closing the quotes, giving it in double quotes and opening them again: it's becomes
// 'it'"'"'s'.
QString shlex_quote(const QString& value) {
  QString inner = value;
  inner.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// The script waits for the program to end (the quit request alone does not say when), copies
// the new bundle beside the old one and only then swaps them, so a failed copy leaves the old
// bundle whole.
QString macos_install_script(const QString& dmg_path, const QString& bundle_path, qint64 app_pid) {
  QString s;
  s += QStringLiteral("#!/bin/sh\n");
  // With -e a failed attach or ditto ends the script before the swap; commands whose failure may
  // be ignored carry "|| true".
  s += QStringLiteral("set -eu\n");
  s += QStringLiteral("DMG_PATH=") + shlex_quote(dmg_path) + QLatin1Char('\n');
  s += QStringLiteral("DEST_APP=") + shlex_quote(bundle_path) + QLatin1Char('\n');
  s += QStringLiteral("APP_PID=") + QString::number(app_pid) + QLatin1Char('\n');
  // The EXIT trap detaches the image and removes an unfinished copy on success and error exits
  // alike. kill -0 sends no signal and only tests whether the process exists; after 600 waits of
  // one second the script gives up with the installed bundle untouched. Leftovers are deleted
  // before ditto, which would merge into an existing folder. The copy lies in the old bundle's
  // folder, so each mv is a rename rather than another copy.
  s += QStringLiteral(
      "NEW_APP=\"$DEST_APP.sorvanix-new\"\n"
      "OLD_APP=\"$DEST_APP.sorvanix-old\"\n"
      "MOUNT_DIR=\"$(mktemp -d /tmp/sorvanix-update.XXXXXX)\"\n"
      "cleanup() {\n"
      "  hdiutil detach \"$MOUNT_DIR\" -quiet >/dev/null 2>&1 || true\n"
      "  rm -rf \"$MOUNT_DIR\" \"$NEW_APP\"\n"
      "}\n"
      "trap cleanup EXIT\n"
      "hdiutil attach \"$DMG_PATH\" -mountpoint \"$MOUNT_DIR\" -nobrowse -quiet\n"
      "SRC_APP=\"$MOUNT_DIR/Sorvanix.app\"\n"
      "if [ ! -d \"$SRC_APP\" ]; then\n"
      "  echo \"Sorvanix.app was not found in the downloaded disk image.\" >&2\n"
      "  exit 1\n"
      "fi\n"
      "osascript -e 'tell application \"Sorvanix\" to quit' >/dev/null 2>&1 || true\n"
      "WAITED=0\n"
      "while kill -0 \"$APP_PID\" 2>/dev/null; do\n"
      "  if [ \"$WAITED\" -ge 600 ]; then\n"
      "    echo \"Sorvanix did not quit; the update was not installed.\" >&2\n"
      "    exit 1\n"
      "  fi\n"
      "  sleep 1\n"
      "  WAITED=$((WAITED + 1))\n"
      "done\n"
      "rm -rf \"$NEW_APP\" \"$OLD_APP\"\n"
      "ditto \"$SRC_APP\" \"$NEW_APP\"\n"
      "if [ -e \"$DEST_APP\" ]; then mv \"$DEST_APP\" \"$OLD_APP\"; fi\n"
      "mv \"$NEW_APP\" \"$DEST_APP\"\n"
      "rm -rf \"$OLD_APP\"\n"
      "open \"$DEST_APP\"\n");
  return s;
}

// Joins arguments so that a program splitting its command line by the usual Windows rules gets
// them back unchanged. An empty argument must be quoted, or it would vanish; one without blanks or
// quotes goes in as it stands, backslashes included.
QString windows_command_line(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) {
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[ \t\n\v\"]")))) {
      quoted << argument;
      continue;
    }
    QString out = QStringLiteral("\"");
    // Backslashes are held back until the next character shows whether they need doubling: they
    // are special only in front of a double quote.
    int backslashes = 0;
    for (const QChar ch : argument) {
      if (ch == QLatin1Char('\\')) {
        ++backslashes;
        continue;
      }
      if (ch == QLatin1Char('"')) {
        // Before a quote, n backslashes become 2n + 1, the last of which escapes the quote: a"b
        // gives "a\"b".
        out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
      } else {
        out += QString(backslashes, QLatin1Char('\\'));
      }
      backslashes = 0;
      out += ch;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    quoted << out;
  }
  return quoted.join(QLatin1Char(' '));
}

// Climbs from each candidate to the nearest folder whose name ends in ".app":
// /Applications/Sorvanix.app/Contents/MacOS/Sorvanix gives /Applications/Sorvanix.app. The first
// candidate inside a bundle wins, and the fixed path is used when none is.
QString app_bundle_path_from(const QStringList& candidates) {
  for (const QString& candidate : candidates) {
    if (candidate.isEmpty()) continue;
    QString path = resolved(candidate);
    while (true) {
      const QString name = QFileInfo(path).fileName();
      // The length test keeps a folder named just ".app" from counting as a bundle.
      if (name.size() > 4 && name.endsWith(QLatin1String(".app"))) return path;
      const QString parent = QFileInfo(path).path();
      // At the root the parent equals the path or the name is empty; without this test the climb
      // would not end.
      if (parent == path || name.isEmpty()) break;
      path = parent;
    }
  }
  return QStringLiteral("/Applications/Sorvanix.app");
}

QString current_app_bundle_path() {
  // value(0) gives an empty text when there are no arguments, and app_bundle_path_from skips it.
  return app_bundle_path_from({QCoreApplication::arguments().value(0), QCoreApplication::applicationFilePath()});
}

QStringList app_data_paths() {
  const QDir home = QDir::home();
  return {home.filePath(QStringLiteral(".sorvanix_settings.json")), home.filePath(QStringLiteral(".sorvanix.db"))};
}

bool is_relative_to(const QString& path, const QString& other) {
  const QString a = resolved(path);
  const QString b = resolved(other);
  if (a == b) return true;
  // The slash ends the comparison at a folder boundary: /a/bc does not lie in /a/b. A root path
  // already ends in one and gets no second.
  return a.startsWith(b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/'));
}

// Tells whether the settings file and database lie outside the folders an update replaces. One
// data path inside the application bundle or the Windows installation folder is enough for false.
bool updater_preserves_custom_data() {
  QStringList roots{current_app_bundle_path()};
  // Without ProgramFiles there is no installation folder to protect (a relative "Sorvanix"
  // against the working folder would name an arbitrary place).
  const QString program_files = qEnvironmentVariable("ProgramFiles");
  if (!program_files.isEmpty()) roots << QDir(program_files).filePath(QStringLiteral("Sorvanix"));
  for (const QString& data : app_data_paths()) {
    for (const QString& root : roots) {
      if (is_relative_to(data, root)) return false;
    }
  }
  return true;
}

}  // namespace gui
