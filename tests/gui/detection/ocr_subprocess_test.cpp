// The helper client: numbering, restarts after a crash or an unasked exit, requests that fail
// twice, a helper that does not end, and a request that cannot be written.

#include "gui/support/detection_service_fixtures.h"

#include "gui/detection/ocr_subprocess.h"
#include "support/processes.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

using gui::HelperReply;
using gui::OCRCacheKey;
using gui::OCRSubprocess;
using servicetest::HelperChoice;
using servicetest::wait_for;
using Json = nlohmann::ordered_json;

namespace {

// Runs OCRSubprocess against a helper that can be told to stay silent, crash or exit, and compares
// what the client sent with what it reported. HelperChoice sets the program before start(), a
// Recorder is attached before the first request, and the helper's log shows the lines that really
// reached it. commands_of shortens each logged line to id, command and, where present, page, so
// that numbering and order can be compared as plain strings. Requests sent again get new numbers
// in that log, while the caller's reply keeps the id it was first given.
std::vector<std::string> commands_of(const QList<QByteArray>& lines) {
  std::vector<std::string> out;
  for (const QByteArray& line : lines) {
    const Json r = Json::parse(line.toStdString());
    out.push_back(r["id"].get<std::string>() + " " + r["cmd"].get<std::string>() +
                  (r.contains("page") ? " " + std::to_string(r["page"].get<int>()) : ""));
  }
  return out;
}

// Keeps signals as strings in order of arrival. Its handlers hold a bare pointer to it, so it must
// not be moved or copied once attached.
struct Recorder {
  std::vector<std::string> events;
  int status_changes = 0;
  void attach(OCRSubprocess& client) {
    QObject::connect(&client, &OCRSubprocess::ocr_done, [this](const QString& key, const ocr_helper::fields::Json&) {
      events.push_back("ocr_done " + key.toStdString());
    });
    QObject::connect(&client, &OCRSubprocess::ocr_error, [this](const QString& key, const QString& message) {
      events.push_back("ocr_error " + key.toStdString() + " " + message.toStdString());
    });
    QObject::connect(&client, &OCRSubprocess::detect_done, [this](const HelperReply&) { events.push_back("detect_done"); });
    // The context is the path and page index joined by a colon, so a reply can be matched to its
    // request by page as well as by id.
    QObject::connect(&client, &OCRSubprocess::text_detect_done, [this](const HelperReply& r) {
      events.push_back("text_done " + r["_req_id"].get<std::string>() + " " + r["_context"].get<std::string>());
    });
    QObject::connect(&client, &OCRSubprocess::text_detect_error, [this](const HelperReply& r) {
      events.push_back("text_error " + r["_req_id"].get<std::string>());
    });
    // Counted apart from the events, so tests that count events are not disturbed by status
    // signals.
    QObject::connect(&client, &OCRSubprocess::status_changed, [this] { ++status_changes; });
    QObject::connect(&client, &OCRSubprocess::helper_restarted, [this] { events.push_back("restarted"); });
  }
  bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

TEST(OCRSubprocessTest, ACrashRestartsTheHelperAndSendsTheLostRequestsAgain) {
  // The first helper logs its requests but answers none, so all four are still outstanding when it
  // is killed; its successor answers.
  HelperChoice helper({QStringLiteral("--first-life=silent")});
  servicetest::StderrCapture errors;
  OCRSubprocess client;
  Recorder recorder;
  recorder.attach(client);
  client.start();
  const qint64 first_pid = client.helper_pid();
  ASSERT_GT(first_pid, 0);
  const OCRCacheKey a{QStringLiteral("/d/a.pdf"), 0, 300, QStringLiteral("eng")};
  const OCRCacheKey b{QStringLiteral("/d/a.pdf"), 1, 300, QStringLiteral("eng")};
  EXPECT_EQ(client.submit_ocr(a), QStringLiteral("req_1"));
  client.submit_ocr(b);
  client.submit_detect(a.to_helper_str(), {}, {});
  EXPECT_EQ(client.submit_detect_text(QStringLiteral("/d/t.pdf"), 3, {}, {}, {}), QStringLiteral("req_4"));
  // All four lines must be in the log before the kill, since the check below skips exactly four to
  // find what the second helper received.
  ASSERT_TRUE(wait_for([&] { return helper.logged_requests().size() == 4; }));

  recorder.status_changes = 0;
  ::kill(static_cast<pid_t>(first_pid), SIGSEGV);
  // The text request went out again as req_7, yet its reply comes back under req_4, the id its
  // caller holds.
  ASSERT_TRUE(wait_for([&] { return recorder.has("text_done req_4 /d/t.pdf:3"); }));
  EXPECT_NE(client.helper_pid(), first_pid);
  // 11 is the number of SIGSEGV on Linux, which QProcess gives as the exit code of a crashed
  // process.
  EXPECT_TRUE(errors.text().contains("[ocr_helper] Process crashed (exit code 11), restarting...\n"))
      << errors.text().toStdString();
  const QList<QByteArray> lines = helper.logged_requests();
  // Numbering goes on after req_4. The two OCR requests and the text request are sent again; the
  // detect request, req_3, is not, and so no detect_done may follow.
  EXPECT_EQ(commands_of(lines.mid(4)),
            (std::vector<std::string>{"req_5 ocr 0", "req_6 ocr 1", "req_7 detect_text 3"}));
  EXPECT_EQ(recorder.status_changes, 4);  // A and B listed again, then each answered
  EXPECT_FALSE(recorder.has("detect_done"));
  EXPECT_TRUE(recorder.has("ocr_done " + a.to_helper_str().toStdString()));
  EXPECT_TRUE(recorder.has("ocr_done " + b.to_helper_str().toStdString()));
  client.shutdown();
}

TEST(OCRSubprocessTest, ARequestThatAlwaysCrashesTheHelperFailsAfterTwoCrashes) {
  HelperChoice helper({QStringLiteral("--crash-page=2")});
  servicetest::StderrCapture errors;
  OCRSubprocess client;
  Recorder recorder;
  recorder.attach(client);
  client.start();
  client.submit_detect_text(QStringLiteral("/d/t.pdf"), 1, {}, {}, {});
  const QString crashing = client.submit_detect_text(QStringLiteral("/d/t.pdf"), 2, {}, {}, {});
  // Sent behind the crashing request and lost along with it, but it must still be answered: only
  // the page that causes the crashes may fail.
  const QString behind = client.submit_detect_text(QStringLiteral("/d/t.pdf"), 3, {}, {}, {});
  ASSERT_TRUE(wait_for([&] { return recorder.has("text_error " + crashing.toStdString()); }));
  ASSERT_TRUE(wait_for([&] { return recorder.has("text_done " + behind.toStdString() + " /d/t.pdf:3"); }));
  EXPECT_TRUE(recorder.has("text_done req_1 /d/t.pdf:1"));
  // A fresh request shows that the client still has a working helper after giving up on page 2.
  // Its id is taken from the count, because requests sent again have used up numbers in between.
  client.submit_detect_text(QStringLiteral("/d/t.pdf"), 4, {}, {}, {});
  EXPECT_TRUE(wait_for([&] { return recorder.has("text_done req_" + std::to_string(client.requests_made()) + " /d/t.pdf:4"); }));
  // Exactly two crashes: the first earns another try, the second ends it. A third would mean that
  // the failed request was sent again.
  EXPECT_EQ(errors.text().count("Process crashed (exit code 11)"), 2);
  client.shutdown();
}

TEST(OCRSubprocessTest, AnUnaskedExitCountsAsACrash) {
  // An exit with code 0 that nobody asked for is handled like a crash: restart, then send what was
  // outstanding again.
  HelperChoice helper({QStringLiteral("--first-life=exit")});
  OCRSubprocess client;
  Recorder recorder;
  recorder.attach(client);
  client.start();
  const OCRCacheKey a{QStringLiteral("/d/a.pdf"), 0, 300, QStringLiteral("eng")};
  const OCRCacheKey b{QStringLiteral("/d/a.pdf"), 1, 300, QStringLiteral("eng")};
  client.submit_ocr(a);
  client.submit_ocr(b);  // the first helper exits 0 when it reads this one
  ASSERT_TRUE(wait_for([&] { return recorder.has("ocr_done " + b.to_helper_str().toStdString()); }));
  EXPECT_TRUE(recorder.has("ocr_done " + a.to_helper_str().toStdString()));
  EXPECT_TRUE(recorder.has("restarted"));
  // Both pages must leave the processing state once answered, though they were sent twice.
  EXPECT_FALSE(client.is_processing(a));
  EXPECT_FALSE(client.is_processing(b));
  client.shutdown();
}

TEST(OCRSubprocessTest, ShutdownOfAStoppedHelperKillsItAfterTheWait) {
  HelperChoice helper;
  OCRSubprocess client;
  client.start();
  const qint64 pid = client.helper_pid();
  ASSERT_GT(pid, 0);
  // Let the helper lead its process group before it is stopped.
  servicetest::spin(200);
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
  // Measured before the timer starts, so its own running time does not count against the shutdown.
  const double slowdown = testsupport::machine_slowdown();
  QElapsedTimer timer;
  timer.start();
  client.shutdown();
  // A stopped process cannot react to a request to end, so shutdown() has to wait its full time
  // and then kill it. The lower bound allows 100 ms of timer slack; the upper one grows with the
  // slowness of the machine.
  EXPECT_GE(timer.elapsed(), OCRSubprocess::SHUTDOWN_WAIT_MS - 100);
  EXPECT_LT(timer.elapsed(), OCRSubprocess::SHUTDOWN_WAIT_MS + 2'000 * slowdown);
  EXPECT_EQ(client.helper_pid(), 0);
  // Signal 0 sends nothing and only tests whether the process exists. It goes on succeeding for a
  // dead process that has not been reaped, hence the wait.
  EXPECT_TRUE(wait_for([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 5'000));
}

TEST(OCRSubprocessTest, ARequestThatCannotBeWrittenFailsOnTheNextTurn) {
  // The helper program is shared by all clients, so the old value is put back at the end for the
  // tests that follow.
  const std::optional<gui::HelperProgram> previous = OCRSubprocess::helper_program();
  OCRSubprocess::set_helper_program(gui::HelperProgram{QStringLiteral("/nonexistent/helper"), {}});
  OCRSubprocess client;
  Recorder recorder;
  recorder.attach(client);
  const OCRCacheKey a{QStringLiteral("/d/a.pdf"), 0, 300, QStringLiteral("eng")};
  const QString text_id = client.submit_detect_text(QStringLiteral("/d/t.pdf"), 0, {}, {}, {});
  client.submit_ocr(a);
  // The submit calls return ids even though nothing could be written. The errors wait for the
  // event loop, so that a caller knows the id before its failure arrives.
  EXPECT_TRUE(recorder.events.empty());  // nothing inside the submit calls
  EXPECT_FALSE(client.is_processing(a));
  EXPECT_TRUE(wait_for([&] { return recorder.events.size() == 2; }, 5'000));
  EXPECT_TRUE(recorder.has("text_error " + text_id.toStdString()));
  EXPECT_TRUE(recorder.has("ocr_error " + a.to_helper_str().toStdString() + " The detection helper is not running"));
  OCRSubprocess::set_helper_program(previous);
}

TEST(OCRSubprocessTest, KeyTextsAndDefaultSettingsAsWritten) {
  HelperChoice helper({QStringLiteral("--silent")});
  OCRSubprocess client;
  client.start();
  settings::Settings no_types;
  // An explicitly empty list has to be sent as [], which is what the first logged line checks.
  no_types.enabled_types = QStringList();
  client.submit_detect(QStringLiteral("C:/d/a.pdf:2:300:eng"), no_types, {QStringLiteral("x")});
  // Without a path this sends two requests, a cancel and then an invalidate with a null path,
  // which makes three lines with the detect.
  client.invalidate();
  ASSERT_TRUE(wait_for([&] { return helper.logged_requests().size() == 3; }));
  const QList<QByteArray> lines = helper.logged_requests();
  // Compared byte for byte, so field order counts too: the id leads in a detect and comes last in
  // the other two. The key's text, with its extra colon after the drive letter, passes through
  // unchanged.
  EXPECT_EQ(lines[0],
            QByteArray(R"({"id":"req_1","cmd":"detect","cache_key":"C:/d/a.pdf:2:300:eng","enabled_types":[],)"
                       R"("dob_min_age":20,"redact_color":[0,0,0],"regex_detection":true,"spatial_detection":false,)"
                       R"("form_field_detection":true,"blocklist":["x"]})"));
  EXPECT_EQ(lines[1], QByteArray(R"({"cmd":"cancel","id":"req_2"})"));
  EXPECT_EQ(lines[2], QByteArray(R"({"cmd":"invalidate","path":null,"id":"req_3"})"));
  EXPECT_EQ((OCRCacheKey{QStringLiteral("/tmp/a.pdf"), 2, 300, QStringLiteral("eng")}.to_helper_str()),
            QStringLiteral("/tmp/a.pdf:2:300:eng"));
  client.shutdown();
}

}  // namespace
