#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <mutex>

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

}  // namespace testsupport_gui
