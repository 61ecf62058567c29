/*
 * Collects timed events in memory, from several threads if need be, and writes them out as one
 * JSON object with a "traceEvents" list. Events reach the shared list through append(), which the
 * recording methods call only while tracing is enabled. The two scope classes send a begin event
 * when built and the matching end when destroyed, both to the single instance that tracer()
 * returns. A lock guards the list, and save() works on a copy of it.
 */
#include "redactor/tracing.h"

#include "redactor/errors.h"
#include "textutil/text.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace redactor {

namespace {

// Microseconds on a clock that never runs backwards. Its zero point is arbitrary, so only
// differences between two readings mean anything; save() passes on the earliest one to be
// subtracted.
double now_us() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::micro>(since).count();
}

quint64 thread_id() { return static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId())); }

// A JSON string with every character outside printable ASCII escaped.
std::string json_string(const QString& s) {
  // Invalid UTF-8 is replaced instead of making dump() throw, so one bad name cannot stop the
  // whole trace from being saved.
  return nlohmann::json(s.toStdString()).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string json_double(double v) { return textutil::format_general(v).toStdString(); }

// The branches are chosen at compile time for each alternative of the variant. The last one takes
// whatever is left as text, so a new alternative that is not a string needs its own branch before
// it.
std::string json_value(const TraceValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, qint64>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) return json_double(v);
        else return json_string(v);
      },
      value);
}

// {"name": ..., "cat": ..., "ph": ..., "ts": ..., "pid": ..., "tid": ...[, "dur"][, "args"]}
std::string entry_json(const TraceEvent& e, double t0) {
  std::string out = "{\"name\": " + json_string(e.name) + ", \"cat\": " + json_string(e.cat) +
                    ", \"ph\": " + json_string(e.ph) + ", \"ts\": " + json_double(e.ts - t0) +
                    ", \"pid\": " + std::to_string(e.pid) + ", \"tid\": " + std::to_string(e.tid);
  // Only complete events ("X") carry a duration; the 0.0 that the other kinds are given is not
  // written.
  if (e.ph == u"X") out += ", \"dur\": " + json_double(e.dur);
  if (!e.args.isEmpty()) {
    out += ", \"args\": {";
    for (qsizetype i = 0; i < e.args.size(); ++i) {
      if (i > 0) out += ", ";
      out += json_string(e.args[i].first) + ": " + json_value(e.args[i].second);
    }
    out += "}";
  }
  return out + "}";
}

}  // namespace

Tracer::Tracer() : pid_(QCoreApplication::applicationPid()) {}

void Tracer::reset() {
  std::lock_guard guard(lock_);
  events_.clear();
}

void Tracer::begin(QAnyStringView name, QAnyStringView cat, TraceArgs args) {
  if (enabled()) append(name, cat, "B", args, 0.0);
}

void Tracer::end(QAnyStringView name, QAnyStringView cat, TraceArgs args) {
  if (enabled()) append(name, cat, "E", args, 0.0);
}

void Tracer::instant(QAnyStringView name, QAnyStringView cat, TraceArgs args) {
  if (enabled()) append(name, cat, "i", args, 0.0);
}

void Tracer::complete(QAnyStringView name, double dur_us, QAnyStringView cat, TraceArgs args) {
  if (enabled()) append(name, cat, "X", args, dur_us);
}

void Tracer::append(QAnyStringView name, QAnyStringView cat, const char* ph, TraceArgs args, double dur) {
  // The views are copied into owned strings, and the time is read, before the lock is taken. This
  // keeps the lock short, but two threads may append in a different order from their timestamps.
  TraceEvent event{name.toString(), cat.toString(), QString::fromLatin1(ph), now_us(), pid_, thread_id(), {}, dur};
  event.args.reserve(static_cast<qsizetype>(args.size()));
  for (const TraceArg& a : args) event.args.append({QString::fromUtf8(a.name), a.value});
  std::lock_guard guard(lock_);
  events_.append(std::move(event));
}

void Tracer::save(const QString& path) const {
  // Working on a copy lets other threads go on recording while the text is built and written.
  const QList<TraceEvent> copy = events();
  double t0 = 0.0;
  if (!copy.isEmpty()) {
    // The earliest event need not be the first in the list, so it is searched for. Events at 500
    // and 480 are written with "ts" 20 and 0.
    t0 = std::min_element(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; })->ts;
  }
  std::string text = "{\"traceEvents\": [";
  for (qsizetype i = 0; i < copy.size(); ++i) {
    if (i > 0) text += ", ";
    text += entry_json(copy[i], t0);
  }
  text += "]}";

  QFile file(path);
  // A short write counts as a failure just as a failed open does, and both throw FileError.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    throw FileError(QStringLiteral("Cannot write trace file '%1': %2").arg(path, file.errorString()));
  }
}

qsizetype Tracer::events_count() const {
  std::lock_guard guard(lock_);
  return events_.size();
}

QList<TraceEvent> Tracer::events() const {
  std::lock_guard guard(lock_);
  return events_;
}

Tracer& tracer() {
  static Tracer instance;
  return instance;
}

trace_block::trace_block(QAnyStringView name, QAnyStringView cat, TraceArgs args) {
  Tracer& t = tracer();
  if (!t.enabled()) return;
  active_ = true;
  name_ = name.toString();
  cat_ = cat.toString();
  t.begin(name_, cat_, args);
}

trace_block::~trace_block() {
  // An end is sent only if the constructor sent a begin, so switching tracing on halfway through
  // the block adds no unmatched end.
  if (active_) tracer().end(name_, cat_);
}

trace::trace(QAnyStringView cat, QAnyStringView name, std::source_location where) {
  Tracer& t = tracer();
  if (!t.enabled()) return;
  active_ = true;
  // The signature is parsed only when tracing is on and no name was given.
  name_ = name.isEmpty() ? qualified_name(where.function_name()) : name.toString();
  cat_ = cat.toString();
  t.begin(name_, cat_);
}

trace::~trace() {
  if (active_) tracer().end(name_, cat_);
}

// Shortens a compiler's function signature to its last two name parts: "void
// redactor::Tracer::save(const QString&) const" gives "Tracer.save", and "int main()" gives
// "main".
QString trace::qualified_name(const char* function_signature) {
  const QString sig = QString::fromUtf8(function_signature);
  // The parameter list starts at the first "(" outside template brackets.
  int depth = 0;
  // Without a parameter list the name runs to the end of the text.
  qsizetype params = sig.size();
  for (qsizetype i = 0; i < sig.size(); ++i) {
    const QChar c = sig[i];
    if (c == u'<') ++depth;
    else if (c == u'>') --depth;
    else if (c == u'(' && depth == 0) {
      params = i;
      break;
    }
  }
  // The name starts after the last blank outside template brackets (the return type's end).
  qsizetype start = 0;
  depth = 0;
  // Going backwards, ">" opens a bracket and "<" closes it, so the blank in "Map<int, long>::find"
  // does not cut the name short.
  for (qsizetype i = params - 1; i >= 0; --i) {
    const QChar c = sig[i];
    if (c == u'>') ++depth;
    else if (c == u'<') --depth;
    else if (c == u' ' && depth == 0) {
      start = i + 1;
      break;
    }
  }
  QStringList parts = sig.mid(start, params - start).split(QStringLiteral("::"));
  for (QString& p : parts) p = p.left(p.indexOf(u'<') < 0 ? p.size() : p.indexOf(u'<'));
  return parts.size() >= 2 ? parts[parts.size() - 2] + u'.' + parts.last() : parts.last();
}

}  // namespace redactor
