/*
 * Tests the updater beneath the dialog, from comparing versions and reading the feed to
 * downloading a file, verifying it and handing it to an installer. An UpdateInfo carries the
 * address, checksum and size from the manifest to the download, and failures along the way arrive
 * as UpdateError with a message for the user. Network tests talk to a local HTTPS server, and
 * install_update is given recorders in place of the real launcher. The macOS install script is run
 * for real under /bin/sh, with small scripts standing in for the macOS tools, and is judged by the
 * bundle and the log it leaves.
 */
#include "gui/about/updater.h"
#include "support/processes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "gui/support/https_server.h"

namespace {

using json = nlohmann::ordered_json;
using testsupport_gui::HttpsServer;
using namespace gui;

// An empty checksum or a missing size means that the feed gave none, which the download and
// install steps treat differently from a wrong one.
UpdateInfo update(const QString& version, const QString& url, const QString& sha256 = {}, std::optional<qint64> size = {}) {
  UpdateInfo info;
  info.version = version;
  info.download_url = url;
  info.sha256 = sha256;
  info.size = size;
  return info;
}

QByteArray sha256_hex(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); }

class UpdaterTest : public testsupport_gui::UpdaterServerTest {
 protected:
  // Download folders that the updater made ("sorvanix-update-…") in the temporary folder.
  static QStringList update_folders() {
    // The temporary folder is shared with other programs, so callers compare lists from before and
    // after and do not expect an empty one.
    return QDir(QDir::tempPath()).entryList({QStringLiteral("sorvanix-update-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  }
};

TEST(Versions, CompareAsNumbers) {
  struct Case {
    const char* left;
    const char* right;
    int expected;
  };
  // Parts are compared as numbers, so 1.10 is above 1.9, where a text comparison would say the
  // opposite. Leading v's, zeros and blanks do not count, missing parts are zero, and text without
  // a number equals 0. What follows "-" or "+" is dropped, so a beta equals its release, but "rc1"
  // with no such sign makes the version greater. Numbers beyond the 64-bit range are still told
  // apart by their last digit.
  const Case cases[] = {
      {"V2.0", "2", 0},       {"1.2", "1.2.0", 0},     {"007", "7", 0},         {"1.2.3-beta.4", "1.2.3", 0},
      {"1.2.3+7", "1.2.3", 0}, {" 1.4 ", "1.4", 0},    {"abc", "xyz", 0},       {"", "0", 0},
      {"-5", "0", 0},          {"vv1.0", "1", 0},       {"1.10", "1.9", 1},      {"2", "10", -1},
      {"1.2.3rc1", "1.2.3", 1}, {"99999999999999999999999", "99999999999999999999998", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(QString::fromUtf8(c.left), QString::fromUtf8(c.right)), c.expected) << c.left << " vs " << c.right;
  }
}

TEST_F(UpdaterTest, ManifestReading) {
  // The platform entry's url must win over the top-level macos_url. Values are trimmed, the
  // checksum is put in lower case to match the computed hex, and a size given as text is accepted.
  const json platforms = {{"macos", {{"url", "https://a/entry.dmg"}, {"sha256", " ABCDEF "}, {"size", " 2048 "}}}};
  UpdateInfo info = parse_update_manifest({{"version", " 1.4.0 "}, {"platforms", platforms}, {"macos_url", "https://a/top.dmg"},
                                           {"notes", " n "}, {"published_at", "2026-01-01"}});
  EXPECT_EQ(info.version, "1.4.0");
  EXPECT_EQ(info.download_url, "https://a/entry.dmg");
  EXPECT_EQ(info.sha256, "abcdef");
  EXPECT_EQ(info.size, 2048);
  EXPECT_EQ(info.notes, "n");
  EXPECT_EQ(info.published_at, "2026-01-01");

  // Top-level address second, the default third; neither gives a checksum or a size.
  info = parse_update_manifest({{"version", "1"}, {"macos_url", "https://a/top.dmg"}});
  EXPECT_EQ(info.download_url, "https://a/top.dmg");
  // A version given as a number is turned into text. The second argument selects the platform
  // entry and also which default address applies.
  info = parse_update_manifest({{"version", 2}}, QStringLiteral("windows"));
  EXPECT_EQ(info.version, "2");
  EXPECT_EQ(info.download_url, WINDOWS_DOWNLOAD_URL());
  EXPECT_TRUE(info.sha256.isEmpty());
  EXPECT_FALSE(info.size);

  // "platforms" as an array, or a member that is a string, count as no entry.
  EXPECT_EQ(parse_update_manifest({{"version", "1"}, {"platforms", json::array({1})}}).download_url, MACOS_DOWNLOAD_URL());
  EXPECT_EQ(parse_update_manifest({{"version", "1"}, {"platforms", {{"macos", "x"}}}}).download_url, MACOS_DOWNLOAD_URL());

  // Sizes.
  const std::pair<json, std::optional<qint64>> sizes[] = {{2048, 2048}, {2048.9, 2048}, {"2 KB", std::nullopt}, {"", std::nullopt},
                                                          {"  ", std::nullopt}, {nullptr, std::nullopt}, {"1.5", std::nullopt}};
  // A number is cut to its whole part, so 2048.9 gives 2048, while text must be a whole number:
  // "1.5" and "2 KB" give nothing. An unusable size is not an error, it only leaves the size
  // unknown.
  for (const auto& [size, expected] : sizes) {
    const json manifest = {{"version", "1"}, {"platforms", {{"macos", {{"url", "https://a/x"}, {"size", size}}}}}};
    EXPECT_EQ(parse_update_manifest(manifest).size, expected) << size.dump();
  }

  // Failures: version first, then the address; a blank entry url is chosen and fails although
  // a top-level one exists.
  const std::pair<json, const char*> failures[] = {
      {json::object(), "Update manifest is missing a version."},
      {{{"version", "  "}, {"macos_url", "https://a"}}, "Update manifest is missing a version."},
      {{{"version", "1"}, {"platforms", {{"macos", {{"url", "  "}}}}}, {"macos_url", "https://a/top.dmg"}},
       "Update manifest has no download URL for macos."},
  };
  // ADD_FAILURE is reached only when nothing was thrown. The try block is used because the message
  // matters here, and EXPECT_THROW would check the type alone.
  for (const auto& [manifest, message] : failures) {
    try {
      parse_update_manifest(manifest);
      ADD_FAILURE() << manifest.dump();
    } catch (const UpdateError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
  try {
    // macOS and Windows have a default address, Linux has none, so a manifest with only a version
    // fails here.
    parse_update_manifest({{"version", "1"}}, QStringLiteral("linux"));
    ADD_FAILURE();
  } catch (const UpdateError& error) {
    EXPECT_STREQ(error.what(), "Update manifest has no download URL for linux.");
  }
}

TEST_F(UpdaterTest, CheckAgainstTheFeed) {
  server.set(QStringLiteral("/latest/appcast.json"), HttpsServer::Response::ok(R"({"version":"0.2.0"})"));
  UpdateCheckResult result = check_for_update(QStringLiteral("0.1.0"));
  EXPECT_TRUE(result.update_available);
  ASSERT_TRUE(result.update);
  EXPECT_EQ(result.update->download_url, MACOS_DOWNLOAD_URL());

  // 0.1 equals the installed 0.1.0, so nothing is offered and update stays empty, while
  // latest_version keeps the feed's own spelling.
  server.set(QStringLiteral("/latest/appcast.json"), HttpsServer::Response::ok(R"({"version":"0.1"})"));
  result = check_for_update(QStringLiteral("0.1.0"));
  EXPECT_FALSE(result.update_available);
  EXPECT_FALSE(result.update);
  EXPECT_EQ(result.latest_version, "0.1");

  // Transport problems share one opening text, whether the server answers 404 or redirects to
  // plain http. A body that arrives but cannot be used gets a message of its own.
  const std::pair<HttpsServer::Response, QString> failures[] = {
      {HttpsServer::Response(404, "gone"), QStringLiteral("Could not check for updates: ")},
      {HttpsServer::Response::ok("[1,2]"), QStringLiteral("Update manifest must be a JSON object.")},
      {HttpsServer::Response::ok(""), QStringLiteral("Update manifest is not valid JSON.")},
      {HttpsServer::Response::redirect("http://127.0.0.1:1/latest/appcast.json"), QStringLiteral("Could not check for updates: ")},
  };
  for (const auto& [response, message] : failures) {
    server.set(QStringLiteral("/latest/appcast.json"), response);
    try {
      check_for_update(QStringLiteral("0.1.0"));
      ADD_FAILURE() << response.status;
    } catch (const UpdateError& error) {
      EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(message)) << error.what();
    }
  }
  // An http feed is refused before any connection.
  EXPECT_THROW(check_for_update(QStringLiteral("0.1.0"), QStringLiteral("http://127.0.0.1:1/x")), UpdateError);
  // A build without an update host cannot check.
  set_updater_network_settings({});
  try {
    check_for_update(QStringLiteral("0.1.0"));
    ADD_FAILURE();
  } catch (const UpdateError& error) {
    EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("Could not check for updates: ")) << error.what();
  }
}

TEST_F(UpdaterTest, DownloadInPiecesWithProgress) {
  // The length is odd, 3145745 bytes, so pieces of an even size cannot fill it exactly and the
  // last one is short.
  QByteArray body(3 * 1024 * 1024 + 17, '\0');
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server.set(QStringLiteral("/f.dmg"), HttpsServer::Response::ok(body));
  QTemporaryDir dir;
  std::vector<std::pair<qint64, std::optional<qint64>>> calls;
  // The slash in the version must not create a folder: it becomes "_", which gives the file name
  // Sorvanix-1.0_evil.dmg.
  const UpdateInfo info = update(QStringLiteral("1.0/evil"), server.url(QStringLiteral("/f.dmg")), QString::fromLatin1(sha256_hex(body)));
  // Neither a nor b exists yet, so the download has to create the whole path.
  const QString path = download_update(info, dir.filePath(QStringLiteral("a/b")),
                                       [&](qint64 done, std::optional<qint64> total) { calls.emplace_back(done, total); });
  EXPECT_EQ(QFileInfo(path).dir().absolutePath(), QDir(dir.filePath(QStringLiteral("a/b"))).absolutePath());
  EXPECT_EQ(QFileInfo(path).fileName(), "Sorvanix-1.0_evil.dmg");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), body);
  ASSERT_GE(calls.size(), 3u);
  // Progress must grow strictly from call to call, so no amount is reported twice, and it ends
  // exactly at the full size.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, body.size());
  EXPECT_EQ(calls.back().second, body.size());
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));

  // No Content-Length: the feed's size, or none.
  HttpsServer::Response unsized = HttpsServer::Response::ok(QByteArray(1000, 'x'));
  unsized.with_length = false;
  server.set(QStringLiteral("/n.dmg"), unsized);
  calls.clear();
  // The feed says 5000 but 1000 bytes arrive. The feed's size serves only as the total for
  // progress, so the mismatch is no failure. An empty checksum is accepted at this level too;
  // install_update is the one that refuses it.
  UpdateInfo sized = update(QStringLiteral("1"), server.url(QStringLiteral("/n.dmg")), {}, 5000);
  download_update(sized, dir.path(), [&](qint64 done, std::optional<qint64> total) { calls.emplace_back(done, total); });
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(qint64{1000}, std::optional<qint64>{5000}));
  sized.size.reset();
  calls.clear();
  // The folder and version are the same as before, so the file name is already taken, and that
  // must not make the download fail.
  download_update(sized, dir.path(), [&](qint64 done, std::optional<qint64> total) { calls.emplace_back(done, total); });
  for (const auto& call : calls) EXPECT_FALSE(call.second);
}

TEST_F(UpdaterTest, FailedDownloadsLeaveNothing) {
  const QByteArray body(4096, 'y');
  server.set(QStringLiteral("/ok.dmg"), HttpsServer::Response::ok(body));
  HttpsServer::Response truncated = HttpsServer::Response::ok(body);
  // Promises 100000 bytes but sends 4096. The checksum used for this case matches those 4096
  // bytes, so the short transfer has to be noticed by its length and not by its hash.
  truncated.declared_length = 100000;
  server.set(QStringLiteral("/short.dmg"), truncated);
  server.set(QStringLiteral("/gone.dmg"), HttpsServer::Response(404, "no"));
  server.set(QStringLiteral("/hop.dmg"), HttpsServer::Response::redirect("http://127.0.0.1:1/ok.dmg"));
  const QString sha = QString::fromLatin1(sha256_hex(body));
  // Taken before the attempts, because folders from other runs may already be there.
  const QStringList before = update_folders();
  struct Case {
    UpdateInfo info;
    QString message;
  };
  // The first case receives the whole file and fails only on the checksum. The next four fail in
  // transport: a short body, a 404, a redirect to plain http and an address that is plain http
  // from the start. The last has no checksum to compare with.
  const Case cases[] = {
      {update(QStringLiteral("1"), server.url(QStringLiteral("/ok.dmg")), QString(64, QLatin1Char('0'))),
       QStringLiteral("Downloaded update did not match the expected checksum.")},
      {update(QStringLiteral("1"), server.url(QStringLiteral("/short.dmg")), sha), QStringLiteral("Could not download the update: ")},
      {update(QStringLiteral("1"), server.url(QStringLiteral("/gone.dmg")), sha), QStringLiteral("Could not download the update: ")},
      {update(QStringLiteral("1"), server.url(QStringLiteral("/hop.dmg")), sha), QStringLiteral("Could not download the update: ")},
      {update(QStringLiteral("1"), QStringLiteral("http://127.0.0.1:1/ok.dmg"), sha), QStringLiteral("Could not download the update: ")},
      {update(QStringLiteral("1"), server.url(QStringLiteral("/ok.dmg"))), QStringLiteral("The update cannot be verified: the update feed gives no checksum.")},
  };
  auto recorder = std::make_shared<std::vector<QString>>();
  // A local struct cannot use the test's variables, so it shares the list through a pointer, and
  // the test keeps its own copy of that pointer to read it afterwards.
  struct Recorder : InstallerLauncher {
    std::shared_ptr<std::vector<QString>> started;
    void start_windows_installer(const QStringList& arguments) override { started->push_back(arguments.join(' ')); }
    void start_shell_script(const QString& path) override { started->push_back(path); }
  };
  auto launcher = std::make_shared<Recorder>();
  launcher->started = recorder;
  set_installer_launcher(launcher);
  for (const Case& c : cases) {
    // Counted anew for each case, so that the case without a checksum can show that it sent no
    // request of its own.
    const qsizetype requests_before = server.requests().size();
    try {
      install_update(c.info);
      ADD_FAILURE() << c.info.download_url.toStdString();
    } catch (const UpdateError& error) {
      EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(c.message)) << error.what();
    }
    if (c.info.sha256.isEmpty()) {
      EXPECT_EQ(server.requests().size(), requests_before) << "no request for an unverifiable file";
    }
  }
  EXPECT_EQ(update_folders(), before) << "every failed attempt removes its folder";
  // Checked once after all the cases: none of them may have reached the launcher.
  EXPECT_TRUE(recorder->empty());

  // On "linux" the answer comes before any download.
  set_platform_key_override(QStringLiteral("linux"));
  // The platform is refused before anything is fetched, although the address and checksum given
  // here are good ones.
  const qsizetype requests_before = server.requests().size();
  try {
    install_update(update(QStringLiteral("1"), server.url(QStringLiteral("/ok.dmg")), sha));
    ADD_FAILURE();
  } catch (const UpdateError& error) {
    EXPECT_STREQ(error.what(), "Automatic updates are only supported on macOS and Windows.");
  }
  EXPECT_EQ(server.requests().size(), requests_before);
}

TEST_F(UpdaterTest, InstallRecordsTheLauncherCall) {
  const QByteArray body(64, 'z');
  server.set(QStringLiteral("/w.exe"), HttpsServer::Response::ok(body));
  struct Recorder : InstallerLauncher {
    QStringList arguments;
    QString script;
    void start_windows_installer(const QStringList& a) override { arguments = a; }
    void start_shell_script(const QString& path) override { script = path; }
  };
  auto launcher = std::make_shared<Recorder>();
  set_installer_launcher(launcher);
  // Makes the Windows route run on whatever system the test uses: the file is named .exe and the
  // launcher gets an argument list, not a script.
  set_platform_key_override(QStringLiteral("windows"));
  const QString path = install_update(update(QStringLiteral("2.0"), server.url(QStringLiteral("/w.exe")), QString::fromLatin1(sha256_hex(body))));
  EXPECT_EQ(QFileInfo(path).fileName(), "Sorvanix-2.0.exe");
  // The download folder must not be readable by the group or by other users.
  EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  // The installer's path comes first, in the system's own separators, followed by the switches in
  // exactly this order.
  EXPECT_EQ(launcher->arguments, (QStringList{QDir::toNativeSeparators(path), "/VERYSILENT", "/NORESTART", "/CLOSEAPPLICATIONS",
                                              "/RESTARTAPPLICATIONS"}));
  // A successful install leaves its folder in place for the installer that runs from it, so the
  // test removes it.
  QDir(QFileInfo(path).absolutePath()).removeRecursively();

  EXPECT_THROW(launch_update_installer(QStringLiteral("/nonexistent/x.exe")), UpdateError);
}

TEST(Installer, WindowsCommandLine) {
  // Backslashes are doubled only in front of a quote, the closing one included. So a quoted path
  // ending in one backslash ends in two, while the same ending without blanks stays as it is. In
  // the last case two backslashes and a quote become five backslashes and a quote: two doubled,
  // plus one to escape the quote. An empty argument needs its own pair of quotes, or it would
  // vanish from the command line.
  const std::pair<QStringList, QString> cases[] = {
      {{"C:\\Program Files\\x.exe", "/VERYSILENT"}, "\"C:\\Program Files\\x.exe\" /VERYSILENT"},
      {{"plain"}, "plain"},
      {{""}, "\"\""},
      {{"a \"b\""}, "\"a \\\"b\\\"\""},
      {{"C:\\dir with blank\\"}, "\"C:\\dir with blank\\\\\""},
      {{"no\\blank\\"}, "no\\blank\\"},
      {{"x\\\\\"y"}, "\"x\\\\\\\\\\\"y\""},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(windows_command_line(arguments), expected) << expected.toStdString();
}

TEST(Installer, BundlePathAndQuoting) {
  // With one bundle inside another, the inner one, nearest to the program, is chosen.
  EXPECT_EQ(app_bundle_path_from({"/Apps/Outer.app/Contents/Inner.app/Contents/MacOS/tool"}), "/Apps/Outer.app/Contents/Inner.app");
  EXPECT_EQ(app_bundle_path_from({"/Applications/Sorvanix.app/Contents/MacOS/Sorvanix"}), "/Applications/Sorvanix.app");
  // The first path has no bundle in it, and a folder called just ".app" has no name before the
  // ending, so the result is the default place.
  EXPECT_EQ(app_bundle_path_from({"/usr/bin/tool", "/opt/.app/x"}), "/Applications/Sorvanix.app");
  EXPECT_EQ(shlex_quote(""), "''");
  EXPECT_EQ(shlex_quote("abc"), "'abc'");
  // A single-quoted shell string cannot contain an apostrophe. The quoting closes the string, adds
  // the apostrophe in double quotes and opens the string again.
  EXPECT_EQ(shlex_quote("it's"), "'it'\"'\"'s'");
}

// The macOS install script, checked as text and run with stand-ins for the macOS tools.
class MacScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    bin = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // The image folder holds the new bundle and Apps the installed one. Their version files read
    // "new" and "old", so a test can tell which bundle ended up in place.
    QDir().mkpath(dir.filePath(QStringLiteral("image/Sorvanix.app/Contents")));
    write(dir.filePath(QStringLiteral("image/Sorvanix.app/Contents/version")), "new\n");
    QDir().mkpath(dir.filePath(QStringLiteral("Apps/Sorvanix.app/Contents")));
    write(dir.filePath(QStringLiteral("Apps/Sorvanix.app/Contents/version")), "old\n");
    const QString log = dir.filePath(QStringLiteral("log"));
    // attach copies the fixture image's content into the mount folder and records it.
    tool(QStringLiteral("hdiutil"),
         "if [ \"$1\" = attach ]; then echo \"mount $4\" >> '" + log.toUtf8() + "'; cp -R '" +
             dir.filePath(QStringLiteral("image")).toUtf8() + "'/. \"$4\"/; fi\nexit 0\n");
    tool(QStringLiteral("osascript"), "exit 0\n");
    tool(QStringLiteral("ditto"), "cp -R \"$1\" \"$2\"\n");
    tool(QStringLiteral("open"), "echo \"open $1\" >> '" + log.toUtf8() + "'\n");
    tool(QStringLiteral("sleep"), "/bin/sleep 0.05\n");
  }

  static void write(const QString& path, const QByteArray& text) {
    QFile file(path);
    // ASSERT leaves only this helper, so after a failed write the calling test still goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // Writing a tool again replaces it, which lets a test swap in one that fails. Without the
  // execute permission the shell could not run it.
  void tool(const QString& name, const QByteArray& body) {
    const QString path = QDir(bin).filePath(name);
    write(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
  }
  // Runs the script in the foreground with the stand-ins first on PATH; returns the exit code.
  int run(const QString& script_path) {
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of PATH is kept, because cp, mkdir and the like still come from there.
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"), {script_path});
    testsupport::wait_for_end(shell, std::chrono::milliseconds(30000));
    // A shell ended by a signal gives -1, which no normal exit code can be, as those run from 0 to
    // 255.
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
  }
  QString read(const QString& path) {
    QFile file(path);
    // A missing file reads as empty text, so a lost bundle shows up as a failed comparison.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  QTemporaryDir dir;
  QString bin;
};

TEST_F(MacScript, TextForAwkwardPaths) {
  // The path has both a blank and an apostrophe, the two hard cases for quoting. 4242 is only
  // written into the text; no such process is needed.
  const QString script = macos_install_script(QStringLiteral("/tmp/a b/it's.dmg"), QStringLiteral("/Applications/Sorvanix.app"), 4242);
  QFile golden(QStringLiteral(SORVANIX_TEST_DATA_DIR "/install_script.golden"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  // The whole script is compared, so an intended change to it also needs a new golden file. The
  // check after this one states the quoting on its own, so it does not depend on that file.
  EXPECT_EQ(script, QString::fromUtf8(golden.readAll()));
  EXPECT_TRUE(script.contains("DMG_PATH='/tmp/a b/it'\"'\"'s.dmg'\n"));
}

TEST_F(MacScript, WaitsForTheProgramThenSwapsTheBundle) {
  // Stands for the running program, which quits a moment later; reaped by a plain thread so
  // that it is gone (not a zombie) once it ends.
  char sleep_path[] = "/bin/sleep";
  // posix_spawn takes pointers to writable characters, hence the arrays in place of string
  // literals.
  char half[] = "0.5";
  char* argv[] = {sleep_path, half, nullptr};
  pid_t program = 0;
  ASSERT_EQ(posix_spawn(&program, sleep_path, nullptr, nullptr, argv, environ), 0);
  std::thread reaper([program] { waitpid(program, nullptr, 0); });
  const QString bundle = dir.filePath(QStringLiteral("Apps/Sorvanix.app"));
  const QString script_path = dir.filePath(QStringLiteral("s.sh"));
  write(script_path, macos_install_script(dir.filePath(QStringLiteral("x.dmg")), bundle, program).toUtf8());
  QElapsedTimer clock;
  clock.start();
  const int code = run(script_path);
  // Joined before the ASSERT further down: leaving the test with the thread still joinable would
  // end the whole process.
  reaper.join();
  EXPECT_EQ(code, 0);
  // The program sleeps 500 ms, but the clock starts a little after it does, so 400 leaves room for
  // that gap.
  EXPECT_GE(clock.elapsed(), 400) << "the script waited for the program";
  EXPECT_EQ(read(bundle + QStringLiteral("/Contents/version")), "new\n");
  // The old bundle's backup must be gone once the swap has worked.
  EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral(".sorvanix-old")));
  const QStringList log = read(dir.filePath(QStringLiteral("log"))).split('\n', Qt::SkipEmptyParts);
  // Exactly two lines are expected, "mount" with its folder and then "open" with the bundle, so
  // the program is started again once, after the mount.
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[1], "open " + bundle);
  // mid(6) skips the word "mount" and the blank after it, leaving the folder's path.
  EXPECT_FALSE(QFileInfo::exists(log[0].mid(6))) << "the mount folder is removed";
}

TEST_F(MacScript, FailuresLeaveTheOldBundle) {
  const QString bundle = dir.filePath(QStringLiteral("Apps/Sorvanix.app"));
  const QString script_path = dir.filePath(QStringLiteral("s.sh"));
  // The process number is 2147483632, far above what systems hand out, so no such program exists
  // and the script has nothing to wait for.
  write(script_path, macos_install_script(dir.filePath(QStringLiteral("x.dmg")), bundle, 0x7ffffff0).toUtf8());
  // Creates the target folder and then fails, like a copy that breaks off halfway. The script must
  // remove that partial copy and leave the installed bundle alone.
  tool(QStringLiteral("ditto"), "mkdir -p \"$2\"; exit 3\n");
  EXPECT_NE(run(script_path), 0);
  EXPECT_EQ(read(bundle + QStringLiteral("/Contents/version")), "old\n");
  EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral(".sorvanix-new")));

  // Now the image contains no bundle at all, so the script has to stop with status 1, again
  // without touching the installed one.
  QDir(dir.filePath(QStringLiteral("image/Sorvanix.app"))).removeRecursively();
  EXPECT_EQ(run(script_path), 1);
  EXPECT_EQ(read(bundle + QStringLiteral("/Contents/version")), "old\n");
}

TEST_F(MacScript, TheSystemLauncherDetachesTheShell) {
  // The script records its session, its standard input and output, and its parent.
  const QString marker = dir.filePath(QStringLiteral("ran"));
  const QString script_path = dir.filePath(QStringLiteral("probe.sh"));
  // Fields 4 and 6 of the process's stat line are its parent and its session. The results go to a
  // temporary name that is renamed at the end, so the marker file is complete from the moment it
  // appears.
  write(script_path, "cut -d' ' -f4,6 /proc/$$/stat > '" + marker.toUtf8() + ".tmp'\n"
                     "readlink /proc/$$/fd/0 /proc/$$/fd/2 >> '" + marker.toUtf8() + ".tmp'\n"
                     "mv '" + marker.toUtf8() + ".tmp' '" + marker.toUtf8() + "'\n");
  // The launcher does not wait for the script, so the test polls for the marker for up to ten
  // seconds.
  system_installer_launcher().start_shell_script(script_path);
  QElapsedTimer clock;
  clock.start();
  while (!QFileInfo::exists(marker) && clock.elapsed() < 10000) QThread::msleep(20);
  const QStringList lines = read(marker).split('\n', Qt::SkipEmptyParts);
  // If the script never ran, the text is empty and the test stops here, before it uses lines that
  // do not exist.
  ASSERT_EQ(lines.size(), 3);
  const QStringList ids = lines[0].split(' ');
  EXPECT_NE(ids[0].toLongLong(), QCoreApplication::applicationPid()) << "not our child";
  EXPECT_NE(ids[1].toLongLong(), static_cast<qint64>(getsid(0))) << "a session of its own";
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "/dev/null");

  // A disk image that does not exist is reported as an UpdateError.
  EXPECT_THROW(launch_update_installer(dir.filePath(QStringLiteral("missing.dmg"))), UpdateError);
}

}  // namespace
