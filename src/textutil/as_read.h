#pragma once

#include <QList>
#include <QString>

// The text of a page as a person reads it, which is what a viewer's copy, pdftotext and every
// reader of a printed page give, and what detection, search and the check of a written output
// compare against. Producers with OpenType shaping draw "fi", "ff", "fl", "ffi", "ffl" and
// "st" as one glyph whose text is one ligature code point (U+FB00 to U+FB06); justified lines
// get gaps that the layout fills with a run of blanks where a person sees one. So:
//   - a ligature is read as its letters (its compatibility decomposition: U+FB03 is "ffi");
//   - a run of two or more blanks (U+0020) is read as one blank.
// Nothing else changes: line breaks, tabs, other white space and every other character stay.
//
// Pure; any thread.
namespace textutil {

// `text` as read, with, for each of its characters, the index in the given text of the
// character it was read from: the letters of a ligature all point at the ligature, a run's
// blank at the run's first blank. Offsets are QString indexes, one per UTF-16 unit.
struct ReadText {
  QString text;
  QList<qsizetype> source;

  friend bool operator==(const ReadText&, const ReadText&) = default;
};
ReadText read_with_sources(const QString& text);

// The text alone, for callers that need no way back.
QString as_read(const QString& text);

}  // namespace textutil
