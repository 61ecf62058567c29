#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// The updater: reads the makers' update feed, downloads the installer it names with a
// checksum test, and starts it. Every function blocks its thread and keeps no state; the
// About dialog runs them on its update worker, never on the window's thread.
//
// Nothing runs unverified: only HTTPS addresses are fetched (redirects included), an update
// without a SHA-256 in the feed is refused before anything is downloaded, and only the file
// whose digest matched in the same call is started. The download folder is owner-only and is
// removed with its content on every failure.
namespace gui {

// Every update failure meant for the user; what() is the text shown.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The feed's data for the running platform.
struct UpdateInfo {
  QString version;       // trimmed, never empty
  QString download_url;  // trimmed, never empty
  QString sha256;        // lower-case hex, or empty when the feed gives none
  std::optional<qint64> size;
  QString notes;
  QString published_at;  // stored as given, never interpreted

  bool operator==(const UpdateInfo&) const = default;
};

struct UpdateCheckResult {
  QString current_version;
  QString latest_version;
  bool update_available = false;
  std::optional<UpdateInfo> update;  // present exactly when update_available

  bool operator==(const UpdateCheckResult&) const = default;
};

// Bytes received so far, and the expected total when the server or the feed states it.
using ProgressCallback = std::function<void(qint64 downloaded, std::optional<qint64> total)>;

// The three addresses on the makers' download host (a build setting, empty by default: a check
// then fails with "Could not check for updates: …").
QString APPCAST_URL();
QString WINDOWS_DOWNLOAD_URL();
QString MACOS_DOWNLOAD_URL();

UpdateCheckResult check_for_update(const QString& current_version, const QString& appcast_url = APPCAST_URL(),
                                   const std::optional<QString>& platform_key = std::nullopt);
UpdateInfo parse_update_manifest(const nlohmann::ordered_json& manifest,
                                 const std::optional<QString>& platform_key = std::nullopt);
// 1 when left is newer, -1 when older, 0 when equal. Never fails.
int compare_versions(const QString& left, const QString& right);
QString default_download_url(const std::optional<QString>& platform_key = std::nullopt);
// "windows" in a Windows build, "macos" in a macOS build, "linux" elsewhere.
QString current_platform_key();

// Downloads the installer into download_dir (created when missing) or into a new owner-only
// temporary folder "sorvanix-update-…", through "<name>.part", testing the SHA-256 in the same
// pass. Returns the finished file's path. Throws UpdateError ("Could not download the update: …",
// "Could not save the update: …", "Downloaded update did not match the expected checksum.");
// the partial file, and a temporary folder made here, are removed on failure.
QString download_update(const UpdateInfo& update, const std::optional<QString>& download_dir = std::nullopt,
                        const ProgressCallback& progress = {});

// Refuses an unsupported platform and an update without checksum before any download, then
// downloads and starts the installer. Returns the installer's path. A failed start removes a
// temporary download folder made here.
QString install_update(const UpdateInfo& update, const std::optional<QString>& download_dir = std::nullopt,
                       const ProgressCallback& progress = {});
// Starts the installer for this platform and returns at once.
void launch_update_installer(const QString& artifact_path);

// The running application bundle: the nearest ancestor named "<something>.app" of argv[0] or
// of the executable, else "/Applications/Sorvanix.app".
QString current_app_bundle_path();
QString app_bundle_path_from(const QStringList& candidates);
// value wrapped in single quotes for the POSIX shell, inner single quotes as '"'"'.
QString shlex_quote(const QString& value);
// The macOS install script for a disk image, a bundle and the process id to wait for.
QString macos_install_script(const QString& dmg_path, const QString& bundle_path, qint64 app_pid);
// The Windows command line that hands each argument over whole (CommandLineToArgvW rules).
QString windows_command_line(const QStringList& arguments);

// The user's data files, which lie outside every place an update replaces.
QStringList app_data_paths();
bool updater_preserves_custom_data();
bool is_relative_to(const QString& path, const QString& other);

// How installer processes are started: detached, standard streams on the null device, not
// waited for. The default starts real processes; tests record instead.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Windows: the program with its arguments, no window, no inherited handles.
  virtual void start_windows_installer(const QStringList& arguments) = 0;
  // POSIX: /bin/sh with the script, in a new session of its own.
  virtual void start_shell_script(const QString& script_path) = 0;
};

// Test seams, never set through the environment: the download host, extra trusted
// certificates, shorter time-outs, the platform key and the launcher.
struct UpdaterNetworkSettings {
  QString host;  // e.g. "https://127.0.0.1:4443"; empty: the build's host
  QList<QSslCertificate> extra_ca_certificates;
  int check_connect_timeout_ms = 15000;
  int check_read_timeout_ms = 15000;
  int download_connect_timeout_ms = 10000;
  int download_read_timeout_ms = 60000;
};
void set_updater_network_settings(const UpdaterNetworkSettings& settings);
UpdaterNetworkSettings updater_network_settings();
void set_platform_key_override(const std::optional<QString>& key);
void set_installer_launcher(std::shared_ptr<InstallerLauncher> launcher);  // null: the default
// The launcher that starts real processes.
InstallerLauncher& system_installer_launcher();

}  // namespace gui
