#pragma once

// An HTTP server on 127.0.0.1 for tests of the analytics client and of what sends events.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace testsupport_gui {

// An HTTP server on 127.0.0.1 in a thread of its own, so that it keeps answering while the
// test's thread waits in shutdown(). It records each request and answers 200, or, when
// silent, reads and never answers.
class LocalServer {
 public:
  struct Request {
    QByteArray head;
    QByteArray body;
  };

  explicit LocalServer(bool answer) : sink_(new Sink(answer)) {
    sink_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, sink_, &QObject::deleteLater);
    thread_.start();
    QMetaObject::invokeMethod(sink_, [this] { port_ = sink_->listen(); }, Qt::BlockingQueuedConnection);
  }
  ~LocalServer() {
    thread_.quit();
    thread_.wait();
  }

  QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  int connections() const { return sink_->connections.load(); }
  std::vector<Request> requests() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->requests;
  }
  // Every event of every request, in arrival order.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> all;
    for (const Request& request : requests()) {
      const nlohmann::json body = nlohmann::json::parse(request.body.toStdString());
      for (const nlohmann::json& event : body.at("batch")) all.push_back(event);
    }
    return all;
  }

 private:
  class Sink : public QObject {
   public:
    explicit Sink(bool answer) : answer_(answer) {}

    quint16 listen() {
      auto* server = new QTcpServer(this);
      server->listen(QHostAddress::LocalHost, 0);
      connect(server, &QTcpServer::newConnection, this, [this, server] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
          ++connections;
          connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        }
      });
      return server->serverPort();
    }

    std::mutex mutex;
    std::vector<Request> requests;  // guarded by mutex
    std::atomic<int> connections{0};

   private:
    void read(QTcpSocket* socket) {
      QByteArray& buffer = buffers_[socket];
      buffer += socket->readAll();
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const QByteArray head = buffer.left(end);
      qsizetype length = 0;
      for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
      }
      if (buffer.size() < end + 4 + length) return;
      {
        std::lock_guard lock(mutex);
        requests.push_back({head, buffer.mid(end + 4, length)});
      }
      buffer.clear();
      if (answer_) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        socket->disconnectFromHost();
      }
    }

    bool answer_;
    QHash<QTcpSocket*, QByteArray> buffers_;
  };

  QThread thread_;
  Sink* sink_;
  quint16 port_ = 0;
};

}  // namespace testsupport_gui
