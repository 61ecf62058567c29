/*
 * Checks the audit log from timestamp text to saved JSON and the printed summary. Most JSON tests
 * record results in an AuditLogger, save it into a temporary directory and compare bytes, so key
 * order, indentation, number format and escaping are all pinned. The summary tests need no logger
 * state: they pass a result straight to the static summary_text. Page numbers are zero-based in
 * results and in the JSON, but the summary prints them one-based.
 */
#include "redactor/audit_log.h"

#include "redactor/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using pdf_backend::Rect;
using redactor::AuditLogger;
using redactor::AuditResult;
using redactor::RedactionMatch;

namespace {

QByteArray read(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// Takes the fraction apart from the whole seconds so a test can vary the microseconds alone; the
// sum is done in integers, so no digit is lost to rounding.
std::chrono::system_clock::time_point at(long long seconds, long long micros) {
  return std::chrono::system_clock::time_point(std::chrono::microseconds(seconds * 1000000 + micros));
}

constexpr long long MARCH_7_2025_090503 = 1741338303;

// Carries one match although its total says 2, so the expected JSON also shows that the total is
// written as given and not counted from the matches.
AuditResult sample_result() {
  AuditResult r{.input_file = QStringLiteral("in/José.pdf"),
                .output_file = QStringLiteral("out.pdf"),
                .total_redactions = 2,
                .by_type = {{QStringLiteral("SSN"), 1}, {QStringLiteral("Name"), 1}},
                .pages_affected = {0, 2},
                .timestamp = redactor::utc_timestamp(at(MARCH_7_2025_090503, 41200))};
  // The text mixes what JSON escaping must handle: an accented letter, quotes, a backslash, a tab,
  // a character beyond 16 bits and a slash. The last three values, the type key, origin and number
  // 12, must not appear in the log.
  r.matches.append(RedactionMatch{QStringLiteral("Name"), QStringLiteral("José \"J\" O'Neil\\\t😀/"), 2,
                                  {Rect(72, 0.1, 100.5, 1e-05)}, QStringLiteral("name"),
                                  QStringLiteral("annotation"), 12});
  return r;
}

}  // namespace

TEST(AuditTimestamp, IsUtcWithMicrosecondsUnlessTheyAreZero) {
  // 41200 microseconds is padded to six digits, .041200; dropping the leading zero would read as
  // 412 milliseconds.
  EXPECT_EQ(redactor::utc_timestamp(at(MARCH_7_2025_090503, 41200)), QStringLiteral("2025-03-07T09:05:03.041200+00:00"));
  EXPECT_EQ(redactor::utc_timestamp(at(MARCH_7_2025_090503, 0)), QStringLiteral("2025-03-07T09:05:03+00:00"));
  EXPECT_EQ(redactor::utc_timestamp(at(MARCH_7_2025_090503, 999999)), QStringLiteral("2025-03-07T09:05:03.999999+00:00"));
  EXPECT_TRUE(AuditResult{}.timestamp.endsWith(QStringLiteral("+00:00")));
}

TEST(AuditLogger, EmptyLogIsExactlyThreeKeys) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("audit.json"));
  AuditLogger().save(path);
  // An empty list stays on one line, and no newline follows the closing brace.
  EXPECT_EQ(read(path), QByteArray("{\n  \"redaction_audit\": [],\n  \"total_files\": 0,\n  \"total_redactions\": 0\n}"));
}

TEST(AuditLogger, WritesAsciiJsonInKeyOrderWithoutInternalFields) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("audit.json"));
  AuditLogger logger;
  logger.record(sample_result());
  logger.save(path);
  const QByteArray expected = R"({
  "redaction_audit": [
    {
      "timestamp": "2025-03-07T09:05:03.041200+00:00",
      "input_file": "in/Jos\u00e9.pdf",
      "output_file": "out.pdf",
      "total_redactions": 2,
      "by_type": {
        "SSN": 1,
        "Name": 1
      },
      "pages_affected": [
        0,
        2
      ],
      "images_blanked": 0,
      "warnings": [],
      "verification_failures": [],
      "verification_errors": [],
      "matches": [
        {
          "label": "Name",
          "matched_text": "Jos\u00e9 \"J\" O'Neil\\\t\ud83d\ude00/",
          "page": 2,
          "rects": [
            [
              72.0,
              0.1,
              100.5,
              1e-05
            ]
          ]
        }
      ]
    }
  ],
  "total_files": 1,
  "total_redactions": 2
})";
  EXPECT_EQ(read(path), expected);
}

TEST(AuditLogger, TotalsAddUpAndTheLogIsReplacedAtomicallyForTheOwnerOnly) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("audit.json"));
  {
    // The inner scope closes this file before the save. Its text is longer than the start of a new
    // log and its mode lets others read, so leftover bytes or inherited permissions would show.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous log that is much longer than the new one ...................................");
    old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
  }
  AuditLogger logger;
  AuditResult a = sample_result(), b = sample_result();
  b.total_redactions = 3;
  logger.record(a);
  logger.record(b);
  logger.save(path);

  const QByteArray text = read(path);
  // Totals are summed over the recorded results: 2 + 3 = 5 for two files.
  EXPECT_TRUE(text.endsWith("\"total_files\": 2,\n  \"total_redactions\": 5\n}"));
  const auto perms = QFile::permissions(path);
  EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                        QFileDevice::ExeOther));
  // Hidden files are listed too, so a temporary file left beside the log fails the test.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"audit.json"}));
}

TEST(AuditLogger, UnwritablePathThrowsAndLeavesNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("missing/audit.json"));
  // The parent directory does not exist, and save must report that instead of creating it.
  EXPECT_THROW(AuditLogger().save(path), redactor::FileError);
  EXPECT_FALSE(QFile::exists(path));
}

TEST(AuditLogger, SummaryListsSortedLabelsDistinctPagesAndWarnings) {
  AuditResult r{.input_file = QStringLiteral("a.pdf"),
                .output_file = QStringLiteral("b.pdf"),
                .total_redactions = 4,
                .by_type = {{QStringLiteral("SSN"), 3},
                            {QStringLiteral("Alien Registration Number and more"), 1},
                            {QStringLiteral("Name"), 2}},
                .pages_affected = {3, 0, 3},
                .warnings = {QStringLiteral("File has attachments")}};
  const QString rule(60, u'=');
  // Labels come out sorted, and one wider than the column is kept whole with a single space before
  // its count. Pages {3, 0, 3} lose the duplicate, are sorted and shifted by one, giving "1, 4".
  EXPECT_EQ(AuditLogger::summary_text(r),
            QStringLiteral("\n") + rule +
                QStringLiteral("\nFile:        a.pdf\nOutput:      b.pdf\nRedactions:  4\nBy type:\n"
                               "  Alien Registration Number and more 1\n"
                               "  Name                      2\n"
                               "  SSN                       3\n"
                               "Pages:       1, 4\nWarnings:\n  ! File has attachments\n") +
                rule + u'\n');

  // With nothing to list, the type, page and warning sections vanish, headings included.
  const AuditResult bare{.input_file = QStringLiteral("a.pdf"), .output_file = QStringLiteral("b.pdf")};
  EXPECT_EQ(AuditLogger::summary_text(bare),
            QStringLiteral("\n") + rule + QStringLiteral("\nFile:        a.pdf\nOutput:      b.pdf\nRedactions:  0\n") +
                rule + u'\n');
}
