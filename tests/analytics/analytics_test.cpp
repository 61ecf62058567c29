/*
 * Runs the analytics module against a LocalServer and checks what reaches it over HTTP. Most tests
 * follow one path: init with a key and the server's address, capture, then shutdown, which
 * delivers the queue, and only after that a look at the recorded requests. The module's state is
 * global to the process, so the fixture shuts it down after each test. The last test needs neither
 * server nor init: it checks how HttpTransport accepts or refuses a host.
 */
#include "analytics/analytics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <mutex>
#include <set>
#include <thread>

#include "support/application.h"
#include "support/local_server.h"
#include "support/processes.h"

namespace {

// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration happens
// during static initialization, before the tests run.
const auto* const APP = ::testing::AddGlobalTestEnvironment(new testsupport_gui::Application<QCoreApplication>);

using json = nlohmann::json;
using namespace std::chrono_literals;

const QString KEY = QStringLiteral("phc_") + QString(44, QLatin1Char('k'));

using testsupport_gui::LocalServer;

// The lambda keeps the pointer, not a copy of the text, so the argument must outlive the source;
// the string literals passed here do.
analytics::VersionSource version(const char* text) {
  return [text] { return QString::fromLatin1(text); };
}

std::set<std::string> keys_of(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

class AnalyticsTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so an enabled client cannot leak into the next test. Most
  // tests have already shut down by then, so a repeated call must be harmless.
  void TearDown() override { analytics::shutdown(); }
};

TEST_F(AnalyticsTest, EventsArriveWithTheirPropertiesAndNothingElse) {
  LocalServer server(true);
  analytics::init(true, "anonymous-id", version("1.2.3"), {KEY, server.address()});
  ASSERT_TRUE(analytics::is_enabled());

  analytics::capture("app_launched", {{"entrypoint", "gui"}});
  analytics::RedactionStats stats;
  // Page 2 is listed twice: the distinct pages are 0 and 2, hence the page_count of 2 expected
  // below, not 3.
  stats.pages_affected = {0, 2, 2};
  stats.by_type = {{"SSN", 2}, {"Name", 1}};
  stats.manual_rect_count = 3;
  stats.custom_redaction_count = 1;
  stats.duration_ms = 1234;
  analytics::capture("redaction_completed", analytics::redaction_completed_properties(stats));
  analytics::shutdown();  // delivers what is queued before returning
  EXPECT_FALSE(analytics::is_enabled());

  // How the events are split over requests is left open, so each request is checked on its own.
  // With no request at all this loop passes, and the event count below fails instead.
  for (const LocalServer::Request& request : server.requests()) {
    EXPECT_TRUE(request.head.startsWith("POST /batch/ HTTP/1.1")) << request.head.toStdString();
    EXPECT_EQ(json::parse(request.body.toStdString()).at("api_key"), KEY.toStdString());
  }
  const std::vector<json> events = server.events();
  // Fatal on purpose: the loop below indexes a two-element array by event position.
  ASSERT_EQ(events.size(), 2u);

  const json super = {{"app_version", "1.2.3"},
                      {"os", QSysInfo::kernelType().toStdString()},
                      {"os_version", QSysInfo::kernelVersion().toStdString()},
                      {"runtime_version", QStringLiteral("%1.%2").arg(QT_VERSION_MAJOR).arg(QT_VERSION_MINOR).toStdString()}};
  json launched = super;
  launched["entrypoint"] = "gui";
  json completed = super;
  completed.update({{"page_count", 2},
                    {"pii_type_counts", {{"Name", 1}, {"SSN", 2}}},
                    {"ocr_used", true},
                    {"manual_rect_count", 3},
                    {"custom_redaction_count", 1},
                    {"duration_ms", 1234},
                    {"entrypoint", "gui"}});
  const std::pair<const char*, json> expected[] = {{"app_launched", launched}, {"redaction_completed", completed}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    // The timestamp and uuid differ from run to run, so only their presence is checked.
    EXPECT_EQ(keys_of(events[i]), (std::set<std::string>{"event", "distinct_id", "properties", "timestamp", "uuid"}));
    EXPECT_EQ(events[i].at("event"), expected[i].first);
    EXPECT_EQ(events[i].at("distinct_id"), "anonymous-id");
    EXPECT_EQ(events[i].at("properties"), expected[i].second);  // exactly these: no paths, names or text
  }
}

TEST_F(AnalyticsTest, EventPropertiesWinOnlyForTheirEvent) {
  LocalServer server(true);
  // The explicit return type is needed: a body that only throws would be deduced as returning
  // void. The exception must not reach the caller or cost an event; app_version becomes "unknown"
  // instead.
  analytics::init(true, "id", [] () -> QString { throw std::runtime_error("metadata unreadable"); }, {KEY, server.address()});
  analytics::capture("first", {{"os", "custom"}});
  analytics::capture("second");
  analytics::shutdown();

  const std::vector<json> events = server.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["properties"]["os"], "custom");
  EXPECT_EQ(events[1]["properties"]["os"], QSysInfo::kernelType().toStdString());
  EXPECT_EQ(events[1]["properties"]["app_version"], "unknown");
  // Compares key sets only, so a failed version lookup may change a value but not drop or add a
  // property.
  EXPECT_EQ(keys_of(events[1]["properties"]), keys_of(analytics::build_super_properties({})));
}

TEST_F(AnalyticsTest, NothingIsSentWhenOffOrWithoutKey) {
  LocalServer server(true);
  struct Case {
    const char* name;
    bool enabled;
    QString key;
    QString distinct_id;
  };
  // Each row breaks one condition and keeps the others valid, so a connection points to the check
  // that let it through.
  const Case cases[] = {
      {"switched off", false, KEY, "id"},
      {"no key", true, "", "id"},
      {"placeholder key", true, analytics::PLACEHOLDER_API_KEY, "id"},
      {"no identifier", true, KEY, ""},
  };
  analytics::capture("before any init");
  for (const Case& c : cases) {
    analytics::init(c.enabled, c.distinct_id, version("1"), {c.key, server.address()});
    analytics::capture("app_launched", {{"entrypoint", "gui"}});
    analytics::shutdown();
    // The second call checks that shutdown can be repeated. Any queued event would have been sent
    // by the first, so the connection count is final here.
    analytics::shutdown();
    EXPECT_EQ(server.connections(), 0) << c.name;
  }
}

TEST_F(AnalyticsTest, ShutdownKeepsItsBoundWhenTheServerIsSilent) {
  LocalServer server(false);
  analytics::init(true, "id", version("1"), {KEY, server.address()});
  for (int i = 0; i < 3; ++i) analytics::capture("app_launched");
  // The bound itself, and a margin for its end that a busy machine stretches.
  const double slowdown = testsupport::machine_slowdown();
  QElapsedTimer timer;
  timer.start();
  analytics::shutdown(400ms);
  // With a slowdown of 1 the limit is 500 ms, with 3 it is 700 ms: only the margin is scaled, not
  // the 400 ms bound.
  EXPECT_LT(timer.elapsed(), 400 + 100 * slowdown);
  // Shows that delivery was attempted, so the quick return does not come from having nothing to
  // send.
  EXPECT_GE(server.connections(), 1);
  EXPECT_FALSE(analytics::is_enabled());
}

TEST_F(AnalyticsTest, CapturesRacingAShutdownAreDeliveredOrDropped) {
  LocalServer server(true);
  analytics::init(true, "id", version("1"), {KEY, server.address()});
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([] {
      for (int i = 0; i < 200; ++i) analytics::capture("redaction_completed", {{"n", i}});
    });
  }
  // Lets some captures in before the shutdown. How many is up to the scheduler, so the test sets
  // only an upper limit: 4 threads times 200 captures is 800.
  std::this_thread::sleep_for(5ms);
  analytics::shutdown();
  // Joined after the shutdown so that captures can still arrive during and after it.
  for (std::thread& worker : workers) worker.join();
  for (const json& event : server.events()) EXPECT_EQ(event.at("event"), "redaction_completed");
  EXPECT_LE(server.events().size(), 800u);
}

TEST_F(AnalyticsTest, TheKeyIsNeverLogged) {
  // Static because a Qt message handler is a plain function pointer, so the lambda can capture
  // nothing. The mutex is there because Qt calls the handler on whichever thread logs.
  static std::mutex mutex;
  static QStringList messages;
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(mutex);
    messages.append(text);
  });
  QLoggingCategory::setFilterRules(QStringLiteral("redactor.analytics.debug=true"));

  analytics::init(true, "id", version("1"), {KEY, "http://analytics.example"});  // refused: not https
  analytics::init(true, "id", version("1"), {KEY, "http://127.0.0.1:1"});         // nobody listens there
  analytics::capture("app_launched");
  analytics::shutdown();

  QLoggingCategory::setFilterRules(QString());
  // Restored before the lock below is taken: a message logged under that lock would otherwise
  // block on the same mutex.
  qInstallMessageHandler(previous);
  std::lock_guard lock(mutex);
  // Also keeps the loop below from passing over an empty list.
  EXPECT_GE(messages.size(), 2) << "failures are logged at debug level";
  for (const QString& message : messages) EXPECT_FALSE(message.contains(KEY)) << message.toStdString();
}

// The path is appended with exactly one slash, whether or not the host ends in one. Plain http is
// accepted for loopback hosts only, and ftp is refused even there.
TEST(HttpTransport, SendsOverHttpsOrToThisMachineOnly) {
  const std::pair<const char*, const char*> accepted[] = {
      {"https://events.example", "https://events.example/batch/"},
      {"https://events.example/ingest/", "https://events.example/ingest/batch/"},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000/batch/"},
      {"http://localhost:8000", "http://localhost:8000/batch/"},
  };
  for (const auto& [host, endpoint] : accepted) {
    EXPECT_EQ(analytics::HttpTransport(host).endpoint(), QUrl(endpoint)) << host;
  }
  for (const char* host : {"", "events.example", "http://events.example", "ftp://127.0.0.1"}) {
    // The braces matter: with parentheses the statement would declare a variable named host
    // instead of constructing a transport from it.
    EXPECT_THROW(analytics::HttpTransport{host}, std::invalid_argument) << host;
  }
}

}  // namespace
