#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

// Anonymous usage analytics.
//
// When the user has not switched analytics off and the build carries a project key, events
// go to the analytics service's ingestion endpoint: the event name, counts, a duration, fixed
// flags and the names and versions of the program, the operating system and Qt, keyed by an
// anonymous identifier generated on the user's machine. They never carry file paths, file
// names, document text, detected values, host names or user names. Otherwise nothing is
// created and nothing is sent.
//
// The module keeps one process-wide state behind a mutex: init() and shutdown() run on the
// window thread, capture() also on the redaction worker's thread, and a capture that meets a
// concurrent shutdown is either delivered or dropped, never a fault. capture() only queues;
// a Client's own sending thread does all network traffic. No failure reaches a caller: it is
// logged at debug level on "redactor.analytics", which the program's WARNING level hides. The
// project key is never logged.
namespace analytics {

// A JSON object of event properties; keys keep their order on the wire.
using Properties = nlohmann::ordered_json;

// Gives the application's version for the events; may throw, which reads as "unknown".
using VersionSource = std::function<QString()>;

// The key of a build that was given no real one.
inline constexpr char PLACEHOLDER_API_KEY[] = "phc_NO_PROJECT_KEY";

// How long shutdown() may take at exit to deliver what is still queued.
inline constexpr std::chrono::milliseconds SHUTDOWN_TIMEOUT{2000};

// Where events go.
struct Service {
  QString api_key;  // the project key; empty or PLACEHOLDER_API_KEY: analytics stays off
  QString host;     // base address of the ingestion endpoint: https, or http on a loopback address

  // The build's settings: the CMake cache variables SORVANIX_ANALYTICS_KEY and
  // SORVANIX_ANALYTICS_HOST (both empty by default).
  static Service from_build();
  bool has_key() const;
};

// Delivers request bodies to the service. Used only on a Client's sending thread.
class Transport {
 public:
  virtual ~Transport() = default;
  // Posts one JSON body; true when the service accepted it. Must return soon (within a few
  // tens of milliseconds) once give_up() turns true.
  virtual bool post(const QByteArray& body, const std::function<bool()>& give_up) = 0;
};

// Posts to "<host>/batch/" over Qt Network. Needs a QCoreApplication; without one nothing is
// sent. Throws std::invalid_argument for an address that is not https (or http on loopback).
class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(const QString& host);
  bool post(const QByteArray& body, const std::function<bool()>& give_up) override;
  const QUrl& endpoint() const { return endpoint_; }

 private:
  QUrl endpoint_;
};

struct ClientOptions {
  qsizetype max_queue = 1000;  // events beyond this wait nowhere: they are dropped
  qsizetype batch_size = 100;  // events per request
  std::chrono::milliseconds request_timeout{10000};
};

// The queue and the sending thread. Events are sent in batches as they come, once each (a
// batch that fails is dropped, not retried).
class Client {
 public:
  Client(QString api_key, std::unique_ptr<Transport> transport, ClientOptions options = {});
  ~Client();  // shutdown(SHUTDOWN_TIMEOUT) unless done before
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues one event and returns at once; false when it was dropped (shut down, queue full).
  bool capture(const QString& distinct_id, const QString& event, const Properties& properties);

  // Sends what is queued and ends the sending thread, returning within `bound`; what could not
  // be sent by then is dropped. Later captures are dropped. Any thread; more than once is fine.
  void shutdown(std::chrono::milliseconds bound = SHUTDOWN_TIMEOUT);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::mutex thread_mutex_;  // guards thread_ between concurrent shutdowns
};

// Stores the identifier and the super properties (read anew at every init), then switches
// analytics on (a new client; a previous one is shut down) when `enabled` and the service has
// a key, else off. An empty identifier sends nothing.
void init(bool enabled, const QString& distinct_id, const VersionSource& app_version = {},
          const Service& service = Service::from_build());

// Sends one event when analytics is on: the super properties overlaid with `properties` (an
// event property wins over a super property of the same key). Never blocks, never throws.
void capture(const QString& event, const Properties& properties = Properties::object());

// Delivers what is queued within `bound`, drops the client and switches analytics off.
// Never throws; does nothing when analytics is off.
void shutdown(std::chrono::milliseconds bound = SHUTDOWN_TIMEOUT);

bool is_enabled();

// {"app_version", "os", "os_version", "runtime_version"}: the version from `app_version`
// ("unknown" when absent or failing), the kernel's name and release, Qt's major.minor version.
Properties build_super_properties(const VersionSource& app_version);

// What the redaction worker knows of one written file.
struct RedactionStats {
  QList<int> pages_affected;   // page numbers of the file's audit result
  QMap<QString, int> by_type;  // redactions per match label
  int manual_rect_count = 0;   // rectangles the user drew on the file
  int custom_redaction_count = 0;  // "Also Redact" texts the window gave for the file
  qint64 duration_ms = 0;      // engine run and verification, whole milliseconds
};

// The properties of "redaction_completed": page_count (distinct pages), pii_type_counts,
// ocr_used (true), manual_rect_count, custom_redaction_count, duration_ms, entrypoint "gui".
Properties redaction_completed_properties(const RedactionStats& stats);

}  // namespace analytics
