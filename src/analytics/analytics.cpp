/*
 * Queues usage events in memory and posts them in JSON batches from a background thread, so that
 * capturing an event does no network work on the caller's thread. The module functions guard one
 * current client with a mutex: init installs or replaces it, capture merges common properties into
 * an event and hands it over, and shutdown takes it away. The client's thread sleeps until events
 * arrive or closing begins, then drains the queue batch by batch through a transport. Delivery is
 * best effort: a failed batch is logged at debug level and dropped, and shutdown waits no longer
 * than its bound before leaving the thread behind.
 */
#include "analytics/analytics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>
#include <QVersionNumber>
#include <condition_variable>
#include <deque>
#include <optional>
#include <stdexcept>

#ifndef SORVANIX_ANALYTICS_KEY
#define SORVANIX_ANALYTICS_KEY ""
#endif
#ifndef SORVANIX_ANALYTICS_HOST
#define SORVANIX_ANALYTICS_HOST ""
#endif

Q_LOGGING_CATEGORY(lcAnalytics, "redactor.analytics")

namespace analytics {
namespace {

using Clock = std::chrono::steady_clock;

std::string utf8(const QString& text) { return text.toStdString(); }

bool is_loopback(const QString& host) {
  return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

}  // namespace

// ---------------------------------------------------------------- service and transport

Service Service::from_build() {
  return Service{QStringLiteral(SORVANIX_ANALYTICS_KEY), QStringLiteral(SORVANIX_ANALYTICS_HOST)};
}

// An empty key and the placeholder both count as no key, and init() then creates no client even
// when analytics is enabled.
bool Service::has_key() const { return !api_key.isEmpty() && api_key != QLatin1String(PLACEHOLDER_API_KEY); }

HttpTransport::HttpTransport(const QString& host) {
  QUrl base(host.trimmed());
  if (!base.isValid() || base.host().isEmpty()) throw std::invalid_argument("the analytics address is not a URL");
  // The project key travels in the body: plain HTTP only where it cannot leave the machine.
  const bool https = base.scheme() == QLatin1String("https");
  if (!https && !(base.scheme() == QLatin1String("http") && is_loopback(base.host()))) {
    throw std::invalid_argument("the analytics address must use https");
  }
  // Trailing slashes are dropped before the suffix is added, so /a// becomes /a/batch/ and an
  // empty path becomes /batch/.
  QString path = base.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  base.setPath(path + QStringLiteral("/batch/"));
  endpoint_ = base;
}

bool HttpTransport::post(const QByteArray& body, const std::function<bool()>& give_up) {
  if (QCoreApplication::instance() == nullptr) return false;
  // Declared before the reply so that it is destroyed after it; the manager is the reply's parent
  // and would otherwise delete it a second time.
  QNetworkAccessManager network;
  QNetworkRequest request(endpoint_);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  const std::unique_ptr<QNetworkReply> reply(network.post(request, body));

  // The sending thread has no event loop of its own: run one per request, and look at
  // give_up() often enough that a shutdown is never kept waiting by a silent server.
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &give_up] {
    if (give_up()) loop.quit();
  });
  poll.start();
  // A reply that finished before this point has already emitted its signal, so entering the loop
  // would miss the quit; hence the check first.
  if (!reply->isFinished() && !give_up()) loop.exec();
  if (!reply->isFinished()) {
    reply->abort();
    return false;
  }
  // Without an HTTP response the attribute is empty and converts to 0, which falls outside the
  // accepted 200 to 299.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

// ---------------------------------------------------------------- client

struct Client::Shared {
  // The key, the transport and the options are filled in before the thread starts and not
  // reassigned afterwards, so the thread reads them without the mutex.
  QString api_key;
  std::unique_ptr<Transport> transport;
  ClientOptions options;

  std::mutex mutex;
  std::condition_variable wake;      // an event was queued, or closing was set
  std::condition_variable finished_cv;
  // The queue and the two flags below are read and written only with the mutex held.
  std::deque<nlohmann::ordered_json> queue;
  bool closing = false;
  bool finished = false;
  // Past this instant the sending thread gives up: set by shutdown() from its bound.
  std::atomic<Clock::rep> stop_at{Clock::time_point::max().time_since_epoch().count()};

  // Called from give_up() in the middle of a request, when the mutex is not held; that is why the
  // limit is atomic.
  bool past_stop() const { return Clock::now().time_since_epoch().count() >= stop_at.load(); }

  QByteArray body(std::vector<nlohmann::ordered_json> batch) const {
    nlohmann::ordered_json request = {{"api_key", utf8(api_key)}, {"batch", std::move(batch)}};
    // Invalid UTF-8 in a string is replaced instead of making dump() throw, so one bad string does
    // not cost the whole batch.
    return QByteArray::fromStdString(request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  void run() {
    for (;;) {
      std::vector<nlohmann::ordered_json> batch;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !queue.empty() || closing; });
        // An empty queue here means closing was set. Closing alone does not end the loop: queued
        // events are still sent until the stop instant passes.
        if (queue.empty() || past_stop()) break;
        // With 45 events queued and a batch size of 20, successive rounds send 20, 20 and 5. The
        // lock is released before posting, so capture() is not held up by the network.
        while (!queue.empty() && static_cast<qsizetype>(batch.size()) < options.batch_size) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
      }
      // Taken now because the batch is moved away before the log line needs its size.
      const std::size_t count = batch.size();
      const Clock::time_point deadline = Clock::now() + options.request_timeout;
      const auto give_up = [this, deadline] { return Clock::now() >= deadline || past_stop(); };
      bool delivered = false;
      try {
        delivered = transport->post(body(std::move(batch)), give_up);
      } catch (const std::exception& e) {
        qCDebug(lcAnalytics, "analytics send failed: %s", e.what());
      }
      if (!delivered) qCDebug(lcAnalytics, "analytics: %zu events were not delivered", count);
    }
    std::lock_guard lock(mutex);
    // Events left over when the stop instant has passed are discarded here.
    queue.clear();
    finished = true;
    finished_cv.notify_all();
  }
};

Client::Client(QString api_key, std::unique_ptr<Transport> transport, ClientOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->api_key = std::move(api_key);
  shared_->transport = std::move(transport);
  shared_->options = options;
  // The thread shares ownership, so a thread that outlives a bounded shutdown stays valid.
  thread_ = std::thread([shared = shared_] { shared->run(); });
}

// Destroying a thread that is still joinable would terminate the program; shutdown() leaves it
// joined or detached, and does nothing if already called.
Client::~Client() { shutdown(SHUTDOWN_TIMEOUT); }

bool Client::capture(const QString& distinct_id, const QString& event, const Properties& properties) {
  nlohmann::ordered_json message = {
      {"event", utf8(event)},
      {"distinct_id", utf8(distinct_id)},
      {"properties", properties},
      {"timestamp", utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))},
      {"uuid", utf8(QUuid::createUuid().toString(QUuid::WithoutBraces))},
  };
  std::lock_guard lock(shared_->mutex);
  // When the queue is full the new event is refused and the older ones are kept.
  if (shared_->closing || static_cast<qsizetype>(shared_->queue.size()) >= shared_->options.max_queue) return false;
  shared_->queue.push_back(std::move(message));
  shared_->wake.notify_one();
  return true;
}

void Client::shutdown(std::chrono::milliseconds bound) {
  const Clock::time_point start = Clock::now();
  // Concurrent callers take turns; a later one finds the thread no longer joinable and returns.
  std::lock_guard thread_lock(thread_mutex_);
  if (!thread_.joinable()) return;
  // Leave the sending thread a little of the bound to notice and unwind.
  const auto margin = std::min<std::chrono::milliseconds>(bound / 4, std::chrono::milliseconds(250));
  // With a bound of 2000 ms the margin is 250 ms and sending stops at 1750 ms; with 400 ms it is
  // 100 ms and sending stops at 300 ms.
  shared_->stop_at.store((start + bound - margin).time_since_epoch().count());
  bool finished = false;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->closing = true;
    shared_->wake.notify_all();
    finished = shared_->finished_cv.wait_until(lock, start + bound, [this] { return shared_->finished; });
  }
  if (finished) {
    thread_.join();
  } else {
    qCDebug(lcAnalytics, "analytics: the sending thread did not end in time; leaving it behind");
    thread_.detach();
  }
}

// ---------------------------------------------------------------- module state

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<Client> client;  // set while analytics is on
  std::optional<QString> distinct_id;
  Properties super_props = Properties::object();
};

State& state() {
  static State instance;
  return instance;
}

}  // namespace

Properties build_super_properties(const VersionSource& app_version) {
  QString version = QStringLiteral("unknown");
  if (app_version) {
    try {
      version = app_version();
    } catch (...) {
      version = QStringLiteral("unknown");
    }
  }
  // Uses the Qt version loaded at run time, not the one compiled against; 6.5.3 is reported as
  // 6.5.
  const QVersionNumber qt = QVersionNumber::fromString(QString::fromLatin1(qVersion()));
  Properties props = Properties::object();
  props["app_version"] = utf8(version);
  props["os"] = utf8(QSysInfo::kernelType());
  props["os_version"] = utf8(QSysInfo::kernelVersion());
  props["runtime_version"] = utf8(QStringLiteral("%1.%2").arg(qt.majorVersion()).arg(qt.minorVersion()));
  return props;
}

void init(bool enabled, const QString& distinct_id, const VersionSource& app_version, const Service& service) {
  Properties super_props = build_super_properties(app_version);
  std::shared_ptr<Client> created;
  if (enabled && service.has_key()) {
    try {
      created = std::make_shared<Client>(service.api_key, std::make_unique<HttpTransport>(service.host));
    } catch (const std::exception& e) {
      qCDebug(lcAnalytics, "analytics init failed: %s", e.what());
    }
  }
  std::shared_ptr<Client> previous;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.distinct_id = distinct_id;
    s.super_props = std::move(super_props);
    // Swapped under the lock but shut down after it is released, so that other calls do not wait
    // for the old client's last sends. When disabled, the new client is null and this turns
    // analytics off.
    previous = std::exchange(s.client, created);
  }
  if (previous) previous->shutdown();
}

void capture(const QString& event, const Properties& properties) {
  try {
    std::shared_ptr<Client> client;
    QString distinct_id;
    Properties merged;
    {
      State& s = state();
      std::lock_guard lock(s.mutex);
      if (!s.client || !s.distinct_id || s.distinct_id->isEmpty()) return;
      // The copied pointer keeps the client alive if shutdown() or init() removes it meanwhile;
      // its capture() then returns false once closing is set.
      client = s.client;
      distinct_id = *s.distinct_id;
      merged = s.super_props;
    }
    if (!properties.is_null() && !properties.is_object()) throw std::invalid_argument("properties are not an object");
    if (properties.is_object()) {
      // An event's own property replaces a common one of the same name.
      for (const auto& [key, value] : properties.items()) merged[key] = value;
    }
    if (!client->capture(distinct_id, event, merged)) {
      qCDebug(lcAnalytics, "analytics capture(%s) failed: %s", qUtf8Printable(event), "the client is closed or full");
    }
  } catch (const std::exception& e) {
    qCDebug(lcAnalytics, "analytics capture(%s) failed: %s", qUtf8Printable(event), e.what());
  }
}

void shutdown(std::chrono::milliseconds bound) {
  std::shared_ptr<Client> client;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Cleared before the wait, so is_enabled() is false and new captures are ignored while the
    // remaining events are sent.
    client = std::exchange(s.client, nullptr);
  }
  if (!client) return;
  try {
    client->shutdown(bound);
  } catch (const std::exception& e) {
    qCDebug(lcAnalytics, "analytics shutdown failed: %s", e.what());
  }
}

bool is_enabled() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.client != nullptr;
}

Properties redaction_completed_properties(const RedactionStats& stats) {
  Properties counts = Properties::object();
  for (auto it = stats.by_type.cbegin(); it != stats.by_type.cend(); ++it) counts[utf8(it.key())] = it.value();
  // The set counts a page once however often it is listed: pages 1, 1 and 3 give a count of 2.
  const QSet<int> pages(stats.pages_affected.cbegin(), stats.pages_affected.cend());
  Properties props = Properties::object();
  props["page_count"] = pages.size();
  props["pii_type_counts"] = std::move(counts);
  props["ocr_used"] = true;
  props["manual_rect_count"] = stats.manual_rect_count;
  props["custom_redaction_count"] = stats.custom_redaction_count;
  props["duration_ms"] = stats.duration_ms;
  props["entrypoint"] = "gui";
  return props;
}

}  // namespace analytics
