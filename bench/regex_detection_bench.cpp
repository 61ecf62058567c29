// Regex detection of one dense text page: 60 lines of mixed PII, one page per iteration.
//
// The page is made up in memory, so these figures are the detector's own cost: the pattern
// scan, the Luhn test, and locating each distinct value through the page's search (here a
// plain in-memory search over the page's words) or, on an OCR page, the word walk.

#include "redactor/fake_page.h"
#include "redactor/patterns.h"
#include "redactor/processors/internal/spatial_processor.h"
#include "redactor/processors/orchestrator.h"
#include "redactor/processors/regex_processor.h"

#include <benchmark/benchmark.h>

namespace {

QStringList dense_page_lines() {
  const QStringList templates{
      "Taxpayer SSN %1-45-67%2 and spouse XXX-XX-%3%2",
      "Employer EIN 12-34567%2, ITIN 912-78-%3%2, PTIN: P123456%2",
      "Call (555) 12%1-45%2 or +1 555.123.%3%2 after 5 pm",
      "Email jane.doe%2@example.com, cc tax-office@example.org",
      "Born January %1, 1980; spouse born 03/1%1/1975 in Springfield, IL 62704",
      "Card 4111 1111 1111 1111 expires 12/27, backup 5500 0000 0000 0004",
      "Routing Number: 0210000%2 account 12345678%2 at 1%1%2 Main Street",
      "Passport No. C123456%2, A-Number: A123456%2, Receipt Number: EAC12345678%2",
      "Mr. John Smith%1 of P.O. Box %1%2, Dr. Mary Ann Lee",
      "Bill to:",
      "Robert Brown",
      "Nothing personal on this line, only the amount of 1,234.56 dollars",
  };
  QStringList lines;
  for (int i = 0; i < 60; ++i) {
    const QString a = QString::number(100 + i), b = QString::number(10 + i % 90), c = QString::number(10 + i % 80);
    lines << QString(templates[i % templates.size()]).replace(QStringLiteral("%1"), a.right(1)).replace(
        QStringLiteral("%2"), b).replace(QStringLiteral("%3"), c);
  }
  return lines;
}

struct DensePage {
  DensePage() {
    page.set_lines(dense_page_lines());
    text = page.get_text();
  }
  redactor::PageContext context(bool ocr) const {
    return redactor::PageContext{.text = text, .words = page.words, .is_ocr_page = ocr, .textpage = nullptr,
                                 .enabled_types = config.enabled_types, .config = config};
  }

  testsupport::FakePage page;
  QString text;
  redactor::RedactionConfig config;
};

void report(benchmark::State& state, qsizetype candidates, const QString& text) {
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["chars"] = static_cast<double>(text.size());
  state.SetItemsProcessed(state.iterations());
}

// The whole detector over the page, read as a text page or as an OCR page.
void run_detect(benchmark::State& state, bool ocr) {
  const DensePage dense;
  const redactor::PageContext context = dense.context(ocr);
  redactor::RegexProcessor detector;
  qsizetype found = 0;
  for (auto _ : state) {
    const auto candidates = detector.detect(dense.page, context);
    found = candidates.size();
    benchmark::DoNotOptimize(candidates.data());
  }
  report(state, found, dense.text);
}

void BM_RegexDetectTextPage(benchmark::State& state) { run_detect(state, false); }
BENCHMARK(BM_RegexDetectTextPage)->Unit(benchmark::kMillisecond);

void BM_RegexDetectOcrPage(benchmark::State& state) { run_detect(state, true); }
BENCHMARK(BM_RegexDetectOcrPage)->Unit(benchmark::kMillisecond);

// The pattern scan alone: every active pattern over the page text.
void BM_PatternScanOnly(benchmark::State& state) {
  const DensePage dense;
  const redactor::PageContext context = dense.context(false);
  qsizetype matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const auto& [key, pattern] : redactor::build_active_patterns(context)) {
      matches += pattern.find_all(dense.text).size();
    }
    benchmark::DoNotOptimize(matches);
  }
  report(state, matches, dense.text);
}
BENCHMARK(BM_PatternScanOnly)->Unit(benchmark::kMillisecond);

// One page of the engine benchmark's dense file (50 lines, 10 SSNs and 10 phone numbers), each
// built-in pattern over it alone: which patterns the page's detection spends its time in.
QStringList ledger_page_lines() {
  QStringList lines;
  for (int l = 0; l < 50; ++l) {
    QString text = QStringLiteral("Page %1 line %2: the ledger records each payment, its date and the account.").arg(7).arg(l);
    if (l % 5 == 1) {
      text = QStringLiteral("Member SSN %1-%2-%3 verified").arg(100 + (7 + l) % 600).arg(10 + l).arg(1007);
    } else if (l % 5 == 3) {
      text = QStringLiteral("Call (555) %1-%2 after noon").arg(200 + l).arg(1007);
    }
    lines << text;
  }
  return lines;
}

QString ledger_page_text() { return ledger_page_lines().join(u'\n'); }

void BM_PatternOverLedgerPage(benchmark::State& state) {
  const auto& [key, pattern] = *std::next(redactor::PII_PATTERNS().begin(), state.range(0));
  const QString text = ledger_page_text();
  qsizetype matches = 0;
  for (auto _ : state) {
    matches = pattern.find_all(text).size();
    benchmark::DoNotOptimize(matches);
  }
  state.SetLabel(key.toStdString());
  report(state, matches, text);
}
BENCHMARK(BM_PatternOverLedgerPage)->DenseRange(0, 14)->Unit(benchmark::kMicrosecond);

// The values of every active pattern in that page, as the detector finds them (patterns whose
// quick test finds nothing are not run).
void BM_PatternValuesOfLedgerPage(benchmark::State& state) {
  const redactor::RedactionConfig config;
  const QString text = ledger_page_text();
  const redactor::PageContext context{.text = text, .words = {}, .is_ocr_page = false, .textpage = nullptr,
                                      .enabled_types = config.enabled_types, .config = config};
  const redactor::PatternTable patterns = redactor::build_active_patterns(context);
  qsizetype found = 0;
  for (auto _ : state) {
    found = redactor::find_pattern_values(patterns, text, false, 0).size();
    benchmark::DoNotOptimize(found);
  }
  report(state, found, text);
}
BENCHMARK(BM_PatternValuesOfLedgerPage)->Unit(benchmark::kMicrosecond);

// What a reader thread finds ahead in that page, its words laid out line by line: the
// patterns, the place of each value and the values right of or below their labels.
void BM_FindAheadLedgerPage(benchmark::State& state) {
  redactor::RedactionConfig config;
  config.spatial_detection = true;  // as the settings have it unless turned off
  testsupport::FakePage page;
  page.set_lines(ledger_page_lines());
  const QString text = ledger_page_text();
  const redactor::PageContext context{.text = text, .words = page.words, .is_ocr_page = false,
                                      .textpage = nullptr, .enabled_types = config.enabled_types, .config = config};
  qsizetype found = 0;
  for (auto _ : state) {
    const redactor::TextFinds finds = redactor::find_ahead(context, 0, &page);
    found = finds.patterns.size() + finds.labelled.size();
    benchmark::DoNotOptimize(found);
  }
  report(state, found, text);
}
BENCHMARK(BM_FindAheadLedgerPage)->Unit(benchmark::kMicrosecond);

// The label detector alone over that page's words.
void BM_LabelsOfLedgerPage(benchmark::State& state) {
  redactor::RedactionConfig config;
  config.spatial_detection = true;
  testsupport::FakePage page;
  page.set_lines(ledger_page_lines());
  const redactor::PageContext context{.text = ledger_page_text(), .words = page.words, .is_ocr_page = false,
                                      .textpage = nullptr, .enabled_types = config.enabled_types, .config = config};
  qsizetype found = 0;
  for (auto _ : state) {
    redactor::SpatialLabelProcessor labels;
    found = labels.detect_words(context, 0).size();
    benchmark::DoNotOptimize(found);
  }
  report(state, found, context.text);
}
BENCHMARK(BM_LabelsOfLedgerPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
