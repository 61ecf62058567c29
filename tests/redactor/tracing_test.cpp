/*
 * Checks how trace events are recorded, paired and written out as JSON. Tests of recording and
 * saving mostly build their own Tracer, while the scoped guards trace and trace_block write to the
 * one process-wide tracer, which outlives a test and so has to be left disabled and empty. A guard
 * records a "B" event when it is built and an "E" event when its scope ends, so the tests read the
 * events only after that scope has closed. Saved output is compared both as raw bytes, for spacing
 * and escapes, and as parsed JSON, for keys and times.
 */
#include "redactor/tracing.h"

#include "redactor/errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using redactor::Tracer;
using Json = nlohmann::ordered_json;

namespace {

// Returns the bytes as written, since parsing would hide spacing and escapes. The temporary
// directory goes when this returns, so the file is read in full first.
QByteArray saved(const Tracer& t) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("trace.json"));
  t.save(path);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// The ordered Json type keeps the keys in file order, which the key comparison below depends on.
Json saved_events(const Tracer& t) { return Json::parse(saved(t).toStdString())["traceEvents"]; }

// The process-wide tracer, enabled and empty for each test, disabled and emptied after.
class GlobalTracer : public ::testing::Test {
 protected:
  void SetUp() override {
    redactor::tracer().reset();
    redactor::tracer().enable();
  }
  void TearDown() override {
    // Disabling matters beyond this fixture: a plain test below expects the process-wide tracer to
    // record nothing without switching it off itself.
    redactor::tracer().disable();
    redactor::tracer().reset();
  }
};

// Covers both ways to name a span. Without arguments the name comes from the enclosing method,
// giving "Worker.run" in category "engine"; with arguments the category comes first and the name
// second, the reverse of trace_block.
struct Worker {
  int run() {
    redactor::trace span;
    return 7;
  }
  int named() {
    redactor::trace span(u"worker", u"custom");
    return 8;
  }
  int fail() {
    redactor::trace span(u"worker", u"failing");
    throw std::runtime_error("broken");
  }
};

}  // namespace

TEST(Tracer, DisabledRecordsNothingAndStillRunsTheCode) {
  Tracer t;
  t.begin(u"a");
  t.end(u"a");
  t.instant(u"a");
  t.complete(u"a", 5.0);
  EXPECT_EQ(t.events_count(), 0);
  redactor::tracer().reset();
  EXPECT_EQ(Worker().run(), 7);
  int ran = 0;
  {
    redactor::trace_block block(u"block", u"engine", {{"page", 1}});
    ++ran;
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(redactor::tracer().events_count(), 0);
}

TEST(Tracer, EmptyTraceIsExactlyNineteenCharacters) {
  // Counted out: two braces, 13 for the quoted key, a colon, a space and two brackets make 19.
  EXPECT_EQ(saved(Tracer()), QByteArray("{\"traceEvents\": []}"));
}

TEST(Tracer, SavesOneAsciiLineRebasedToTheEarliestEvent) {
  Tracer t;
  t.enable();
  t.begin(u"span", u"engine", {{"page", 3}, {"name", QStringLiteral("Zoë")}, {"ok", true}, {"ratio", 0.5}});
  t.instant(u"mark");
  t.complete(u"done", 1e-05, u"detect");
  t.end(u"span");

  const QByteArray text = saved(t);
  EXPECT_FALSE(text.contains('\n'));
  for (char c : text) EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
  // The closing brace after the args object shows that args is the last key of its event.
  EXPECT_TRUE(text.contains(R"("args": {"page": 3, "name": "Zo\u00eb", "ok": true, "ratio": 0.5}})"));
  EXPECT_TRUE(text.contains(R"("cat": "detect", "ph": "X", )"));
  EXPECT_TRUE(text.contains(R"(, "dur": 1e-05})"));

  const Json events = Json::parse(text.toStdString())["traceEvents"];
  ASSERT_EQ(events.size(), 4u);
  const QList<redactor::TraceEvent> recorded = t.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json& e = events[i];
    const auto& r = recorded[static_cast<qsizetype>(i)];
    // events() keeps the times as recorded and only the saved copy is shifted. The first event
    // serves as the earliest because begin was called before the rest.
    EXPECT_DOUBLE_EQ(e["ts"].get<double>(), r.ts - recorded[0].ts);
    std::vector<std::string> keys;
    for (const auto& item : e.items()) keys.push_back(item.key());
    std::vector<std::string> expected{"name", "cat", "ph", "ts", "pid", "tid"};
    // Six keys are common to all; here "done" adds dur and the opening "span" event adds args.
    if (r.ph == u"X") expected.push_back("dur");
    if (!r.args.isEmpty()) expected.push_back("args");
    EXPECT_EQ(keys, expected);
  }
  EXPECT_EQ(events[0]["ts"].get<double>(), 0.0);
  EXPECT_GE(events[2]["ts"].get<double>(), events[1]["ts"].get<double>());
  // A second save must give the same events, so saving neither consumes nor shifts what is held.
  EXPECT_EQ(saved_events(t), events);
  EXPECT_EQ(t.events_count(), 4);
}

TEST(Tracer, DisableKeepsEventsAndResetDropsThem) {
  Tracer t;
  t.enable();
  t.instant(u"one");
  t.disable();
  t.instant(u"ignored");
  t.enable();
  t.instant(u"two");
  EXPECT_EQ(t.events_count(), 2);
  t.disable();
  t.reset();
  EXPECT_EQ(t.events_count(), 0);
  EXPECT_FALSE(t.enabled());
}

TEST(Tracer, FailedSaveKeepsTheEventsForAnotherTry) {
  Tracer t;
  t.enable();
  t.instant(u"one");
  QTemporaryDir dir;
  // The subdirectory "missing" was never created, and save is expected to throw rather than create
  // it.
  EXPECT_THROW(t.save(dir.filePath(QStringLiteral("missing/trace.json"))), redactor::FileError);
  EXPECT_EQ(t.events_count(), 1);
  EXPECT_EQ(saved_events(t).size(), 1u);
}

TEST(Tracer, ThreadsShareThePidButNotTheTid) {
  Tracer t;
  t.enable();
  t.instant(u"main");
  // Joining first makes the second event complete before events() is read, and fixes the order:
  // main, then other.
  std::thread([&] { t.instant(u"other"); }).join();
  const auto events = t.events();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0].pid, events[1].pid);
  EXPECT_NE(events[0].tid, events[1].tid);
}

TEST_F(GlobalTracer, BlockPutsItsValuesOnTheBeginEventOnly) {
  { redactor::trace_block block(u"regex", u"detect", {{"page", 2}}); }
  const auto events = redactor::tracer().events();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0].ph, QStringLiteral("B"));
  // The plain int 2 passed to the block is expected back as a qint64 value.
  EXPECT_EQ(events[0].args, (QList<std::pair<QString, redactor::TraceValue>>{{QStringLiteral("page"), qint64(2)}}));
  EXPECT_EQ(events[1].ph, QStringLiteral("E"));
  EXPECT_TRUE(events[1].args.isEmpty());
  EXPECT_EQ(events[1].name, QStringLiteral("regex"));
  EXPECT_EQ(events[1].cat, QStringLiteral("detect"));
}

// A block entered while disabled stays silent to its end, so no "E" appears without its "B". The
// second block starts enabled, thanks to the call inside the first, and loses its "E" because the
// tracer is off when it closes.
TEST_F(GlobalTracer, BlockDecidesOnEntryWhetherItRecords) {
  redactor::tracer().disable();
  {
    redactor::trace_block block(u"late");
    redactor::tracer().enable();
  }
  EXPECT_EQ(redactor::tracer().events_count(), 0);
  {
    redactor::trace_block block(u"cut");
    redactor::tracer().disable();
  }
  const auto events = redactor::tracer().events();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].ph, QStringLiteral("B"));
}

TEST_F(GlobalTracer, TraceSpansTheCallEvenWhenItThrows) {
  EXPECT_EQ(Worker().run(), 7);
  EXPECT_EQ(Worker().named(), 8);
  EXPECT_THROW(Worker().fail(), std::runtime_error);
  const auto events = redactor::tracer().events();
  ASSERT_EQ(events.size(), 6);
  const std::pair<const char*, const char*> expected[] = {
      {"Worker.run", "engine"}, {"Worker.run", "engine"}, {"custom", "worker"},
      {"custom", "worker"},     {"failing", "worker"},    {"failing", "worker"}};
  // The three calls run one after another without nesting, so even indexes are "B" and odd ones
  // "E", the throwing call included.
  for (qsizetype i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, QString::fromLatin1(expected[i].first));
    EXPECT_EQ(events[i].cat, QString::fromLatin1(expected[i].second));
    EXPECT_EQ(events[i].ph, QString::fromLatin1(i % 2 == 0 ? "B" : "E"));
    EXPECT_TRUE(events[i].args.isEmpty());
  }
}

// The cases put "::", spaces and commas where they could mislead a simple split. For Box, the
// return type, the namespace, the "<int>" and the trailing const all drop out, leaving
// "Box.items"; process_pdf has no class, and the "::" in its parameter must not supply one.
TEST(TraceName, IsClassAndMethodOfTheSignature) {
  const std::pair<const char*, const char*> cases[] = {
      {"int {anonymous}::Worker::run()", "Worker.run"},
      {"QList<redactor::RedactionCandidate> redactor::RegexProcessor::detect(const pdf_backend::Page&, const "
       "redactor::PageContext&)",
       "RegexProcessor.detect"},
      {"void process_pdf(std::map<int, int>)", "process_pdf"},
      {"std::vector<std::pair<int, int> > ns::Box<int>::items() const", "Box.items"},
  };
  for (const auto& [signature, name] : cases) {
    EXPECT_EQ(redactor::trace::qualified_name(signature), QString::fromLatin1(name)) << signature;
  }
}
