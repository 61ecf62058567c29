#pragma once

#include <QAnyStringView>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <source_location>
#include <utility>
#include <variant>
#include <vector>

// A process-wide recorder of timed events, saved as a trace file in the Chrome Trace Event
// Format for a trace viewer. Disabled (the default), every recording call costs one test of a
// flag and records nothing; the entry enables it when the program runs with "--trace".
//
// A trace is a performance record and is written to disk: the values attached to events are
// counts, page numbers and lengths, never document text.
namespace redactor {

// A value attached to an event.
using TraceValue = std::variant<std::nullptr_t, bool, qint64, double, QString>;

// One extra named value of a recording call: {"page", 3}. Names are string literals.
struct TraceArg {
  const char* name;
  TraceValue value;
};
using TraceArgs = std::initializer_list<TraceArg>;

// One recorded event.
struct TraceEvent {
  QString name;
  QString cat;
  QString ph;    // "B" begin, "E" end, "i" instant, "X" complete
  double ts;     // monotonic clock in microseconds, as read (save() rebases)
  qint64 pid;
  quint64 tid;
  QList<std::pair<QString, TraceValue>> args;  // in the order given
  double dur = 0.0;                            // microseconds; "X" events only

  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

class Tracer {
 public:
  Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // Switch recording on or off; recorded events stay either way.
  void enable() { enabled_.store(true, std::memory_order_relaxed); }
  void disable() { enabled_.store(false, std::memory_order_relaxed); }
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Drops every recorded event, enabled or not.
  void reset();

  void begin(QAnyStringView name, QAnyStringView cat = u"engine", TraceArgs args = {});
  void end(QAnyStringView name, QAnyStringView cat = u"engine", TraceArgs args = {});
  void instant(QAnyStringView name, QAnyStringView cat = u"engine", TraceArgs args = {});
  // An event with a known duration; its time stamp is the moment of this call.
  void complete(QAnyStringView name, double dur_us, QAnyStringView cat = u"engine", TraceArgs args = {});

  // Writes the trace file at `path`, in place: one line {"traceEvents": [...]}, ASCII only,
  // time stamps rebased to the earliest event. Works enabled or not and changes nothing, so
  // recording goes on and the trace may be saved again. Throws FileError naming the path.
  void save(const QString& path) const;

  qsizetype events_count() const;
  // A copy of the recorded events, in recording order.
  QList<TraceEvent> events() const;

 private:
  void append(QAnyStringView name, QAnyStringView cat, const char* ph, TraceArgs args, double dur);

  std::atomic<bool> enabled_{false};
  QList<TraceEvent> events_;
  mutable std::mutex lock_;
  qint64 pid_;
};

// The process's tracer.
Tracer& tracer();

// A span around the rest of the enclosing scope, with extra values on its begin event only.
// Entered while the tracer is disabled, it records nothing, even if tracing starts before it
// ends.
class [[nodiscard]] trace_block {
 public:
  explicit trace_block(QAnyStringView name, QAnyStringView cat = u"engine", TraceArgs args = {});
  ~trace_block();
  trace_block(const trace_block&) = delete;
  trace_block& operator=(const trace_block&) = delete;

 private:
  QString name_;
  QString cat_;
  bool active_ = false;
};

// A span around a whole operation: put it first in the function body. Without a name the
// span is named after the enclosing function ("Class.method"). Begin and end carry no values.
class [[nodiscard]] trace {
 public:
  explicit trace(QAnyStringView cat = u"engine", QAnyStringView name = {},
                 std::source_location where = std::source_location::current());
  ~trace();
  trace(const trace&) = delete;
  trace& operator=(const trace&) = delete;

  // "Class.method" of a function signature as the compiler spells it.
  static QString qualified_name(const char* function_signature);

 private:
  QString name_;
  QString cat_;
  bool active_ = false;
};

}  // namespace redactor
