/*
 * Serves canned HTTPS answers from a worker thread while the test thread sets routes and reads the
 * request log. The constructor makes a certificate, starts the thread and has the Sink listen
 * there; a failure on the way leaves the port at 0, which ok() reports. Routes and requests cross
 * threads under the Sink's mutex, while sockets and their buffers stay with the worker.
 */
#include "https_server.h"
#include "support/processes.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace testsupport_gui {

class HttpsServer::Sink : public QObject {
 public:
  std::mutex mutex;
  QHash<QString, Response> routes;  // guarded by mutex
  QStringList requests;             // guarded by mutex

  // Must run in the Sink's own thread, because the server becomes its child. Port 0 lets the
  // system pick a free one; the result is 0 when listening fails.
  quint16 listen(const QSslConfiguration& tls) {
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    return server->listen(QHostAddress::LocalHost, 0) ? server->serverPort() : 0;
  }

 private:
  void read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // A request may arrive in pieces; nothing is answered until the blank line that ends its
    // headers.
    if (!buffer.contains("\r\n\r\n")) return;
    const QList<QByteArray> request_line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    const QString path = QString::fromLatin1(request_line.value(1));
    Response response;
    {
      // Held just long enough to log the path and copy the response, not while writing to the
      // socket.
      std::lock_guard lock(mutex);
      requests << path;
      response = routes.value(path, Response(404, "not found"));
    }
    // The path is already logged and the socket stays open, so the client runs into its own read
    // time-out.
    if (response.stall) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nConnection: close\r\n";
    if (!response.location.isEmpty()) head += "Location: " + response.location + "\r\n";
    // A declared length of 20 with a 10-byte body makes the client see a cut-off download.
    if (response.with_length) {
      head += "Content-Length: " +
              QByteArray::number(response.declared_length >= 0 ? response.declared_length : response.body.size()) + "\r\n";
    }
    socket->write(head + "\r\n" + response.body);
    socket->disconnectFromHost();
  }

  QHash<QTcpSocket*, QByteArray> buffers_;
};

HttpsServer::HttpsServer() {
  const QString cert = dir_.filePath(QStringLiteral("ca.pem"));
  const QString key = dir_.filePath(QStringLiteral("key.pem"));
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                 QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
  if (!testsupport::wait_for_end(openssl, std::chrono::milliseconds(30000)) || openssl.exitCode() != 0) return;
  QFile cert_file(cert);
  QFile key_file(key);
  if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly)) return;
  certificate_ = QSslCertificate(cert_file.readAll());
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(certificate_);
  tls.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Ec));
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);

  // It has no parent, since Qt refuses to move an object with a parent to another thread.
  sink_ = new Sink;
  sink_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, sink_, &QObject::deleteLater);
  thread_.start();
  // Blocks until listen() has returned, so port_ is set before the constructor ends; the thread
  // must already be running.
  QMetaObject::invokeMethod(sink_, [this, tls] { port_ = sink_->listen(tls); }, Qt::BlockingQueuedConnection);
}

HttpsServer::~HttpsServer() {
  // If the constructor gave up early the thread never started, and both calls return at once.
  thread_.quit();
  thread_.wait();
}

QString HttpsServer::base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

void HttpsServer::set(const QString& path, Response response) {
  std::lock_guard lock(sink_->mutex);
  sink_->routes.insert(path, std::move(response));
}

QStringList HttpsServer::requests() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->requests;
}

}  // namespace testsupport_gui
