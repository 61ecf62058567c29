#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

#include "gui/about/updater.h"
#include "support/processes.h"

// A small HTTPS server on 127.0.0.1 in a thread of its own, for the updater's tests. Its
// certificate, a self-signed authority for 127.0.0.1, is made by openssl when the server is
// built and never stored anywhere but a temporary folder.
namespace testsupport_gui {

class HttpsServer {
 public:
  struct Response {
    Response(int status_ = 200, QByteArray body_ = {}) : status(status_), body(std::move(body_)) {}
    static Response ok(QByteArray body_) { return Response(200, std::move(body_)); }
    static Response redirect(QByteArray target) {
      Response r(302);
      r.location = std::move(target);
      return r;
    }

    int status;
    QByteArray body;
    QByteArray location;          // a Location header (redirects)
    bool with_length = true;      // false: the body ends when the connection closes
    qint64 declared_length = -1;  // a Content-Length other than the body's (truncation)
    bool stall = false;           // read the request and never answer
  };

  HttpsServer();
  ~HttpsServer();

  bool ok() const { return port_ != 0; }
  QSslCertificate certificate() const { return certificate_; }
  QString base() const;  // "https://127.0.0.1:<port>"
  QString url(const QString& path) const { return base() + path; }
  void set(const QString& path, Response response);
  QStringList requests() const;  // paths in arrival order

 private:
  class Sink;
  QTemporaryDir dir_;
  QSslCertificate certificate_;
  QThread thread_;
  Sink* sink_ = nullptr;
  quint16 port_ = 0;
};

// Points the updater at a fresh server with its authority trusted, short time-outs and the
// platform key "macos", and puts every seam back afterwards.
class UpdaterServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "the test server could not start (is openssl installed?)";
    // Download folders go to a temporary folder of this test's own, so tests running side by
    // side never see each other's.
    ASSERT_TRUE(temporary_.isValid());
    old_tmpdir_ = qEnvironmentVariableIsSet("TMPDIR") ? std::optional<QByteArray>(qgetenv("TMPDIR")) : std::nullopt;
    qputenv("TMPDIR", temporary_.path().toUtf8());
    gui::UpdaterNetworkSettings settings;
    settings.host = server.base();
    settings.extra_ca_certificates = {server.certificate()};
    // Short, so that a stalled server fails soon; as much longer as a busy machine is slower,
    // so that a served request never does.
    const double slowdown = testsupport::machine_slowdown();
    settings.check_connect_timeout_ms = settings.download_connect_timeout_ms = int(2000 * slowdown);
    settings.check_read_timeout_ms = settings.download_read_timeout_ms = int(1000 * slowdown);
    gui::set_updater_network_settings(settings);
    gui::set_platform_key_override(QStringLiteral("macos"));
  }
  void TearDown() override {
    gui::set_updater_network_settings({});
    gui::set_platform_key_override(std::nullopt);
    gui::set_installer_launcher(nullptr);
    if (old_tmpdir_) {
      qputenv("TMPDIR", *old_tmpdir_);
    } else {
      qunsetenv("TMPDIR");
    }
  }

  HttpsServer server;

 private:
  QTemporaryDir temporary_;
  std::optional<QByteArray> old_tmpdir_;
};

}  // namespace testsupport_gui
