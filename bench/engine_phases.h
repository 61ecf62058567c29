// Where an engine run's wall time went, from the engine's tracer, for the benchmarks that
// run the engine: enable the tracer before the run, then print phases_line().

#pragma once

#include "redactor/tracing.h"

#include <QString>

#include <algorithm>
#include <map>
#include <string>

namespace benchsupport {

// Where the last run's wall time went, from the engine's tracer: its phases, the page
// steps and how much of them waited for a page's OCR, and the tail from the end of the
// last wait for OCR to the written output.
inline std::string phases_line() {
  std::map<QString, double> begun;
  std::map<QString, double> ms;
  double last = 0, last_wait_end = 0;
  for (const redactor::TraceEvent& e : redactor::tracer().events()) {
    last = std::max(last, e.ts);
    if (e.name == u"ocr_wait" && e.ph == u"E") last_wait_end = e.ts;
    if (e.cat != u"pipeline" && e.cat != u"wait" && e.cat != u"page" && e.cat != u"finalize") continue;
    const QString key = e.cat == u"page" ? QStringLiteral("page steps") : e.name;
    if (e.ph == u"B") begun[e.name] = e.ts;
    if (e.ph == u"E" && begun.count(e.name)) ms[key] += (e.ts - begun[e.name]) / 1000.0;
  }
  QString line;
  for (const auto& [name, value] : ms) line += QStringLiteral(" %1 %2 ms;").arg(name).arg(value, 0, 'f', 0);
  if (last_wait_end > 0) {
    line += QStringLiteral(" after the last page's OCR %1 ms;").arg((last - last_wait_end) / 1000.0, 0, 'f', 0);
  }
  return line.toStdString();
}

}  // namespace benchsupport
