#pragma once

#include "sablepage/_core/page.h"
#include "sablepage/_core/rect.h"
#include "sablepage/text/extraction/extraction.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <utility>

// Text search over a page's positioned text, as a person reads it (textutil/as_read.h: a
// ligature is its letters, on the page and in the query). A query matches across differences
// of white space (runs of spaces, tabs and line breaks in the page match any run of white
// space in the query) and, unless asked otherwise, of letter case. Each occurrence is
// covered by the whole rectangles of the spans it touches, shrunk vertically so that the
// boxes of neighbouring lines do not overlap, then merged into one rectangle per layout line
// (never across lines, however close their boxes lie).
namespace sablepage {

// The vertical shrink ratio of a search when the caller gives none.
inline constexpr double DEFAULT_SHRINK_RATIO = 0.15;

// One occurrence of a query.
struct TextMatch {
  QString text;        // the page's own text of the occurrence: its case, its white space
  QList<Rect> rects;   // one per layout line, top to bottom; never empty; top-down page coordinates
  int page_num;        // zero-based
  double confidence;   // 1.0 for text from the content streams, 0.8 for OCR text

  friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

std::size_t qHash(const TextMatch& match, std::size_t seed = 0) noexcept;

struct MatchOptions {
  int page_num = 0;
  bool case_sensitive = false;
  double confidence = 1.0;
  // Each span rectangle loses this share of its height at the top and again at the
  // bottom; zero or below leaves it as it is. At 0.5 nothing is left, so nothing matches.
  double shrink_ratio = DEFAULT_SHRINK_RATIO;
};

// Every occurrence of `query` in `text_box`, in ascending order of position; overlapping
// occurrences are all reported ("aa" in "aaa" twice). The span texts are joined as they
// are, so words of two spans with no white space between them join ("John" and "Smith"
// read "JohnSmith"). An empty or all-white-space query finds nothing. An occurrence made
// only of text drawn without area (its spans' own rectangles have none) is placed at those
// rectangles grown by half a point each way; other occurrences whose spans have no
// rectangle of positive width and height left are skipped.
QList<TextMatch> find_in_text_box(const TextBox& text_box, const QString& query, const MatchOptions& options = {});

// A text box made ready for searching once: its spans joined, white space collapsed and
// the result lower-cased. find() gives what find_in_text_box gives on the same box, so a
// page searched for many values reads and prepares its text only once. Immutable once
// built; it holds copies of what it needs, not the box.
// The rectangles of `matches` in order, each once: the same occurrence found in two
// readings of the same glyphs (as a copy gives them and as they are drawn) lies at the same
// place, and is one hit (Page::search_for).
QList<Rect> occurrence_rects(const QList<TextMatch>& matches);

class TextIndex {
 public:
  explicit TextIndex(const TextBox& text_box);

  QList<TextMatch> find(const QString& query, const MatchOptions& options = {}) const;

 private:
  // What a match takes of one span of the box.
  struct IndexedSpan {
    Rect rect{0, 0, 0, 0};
    int block_id = 0;
    int line_id = 0;
    bool blank = false;  // without area and is_whitespace_span: never placed
  };
  QList<IndexedSpan> spans_;
  QString raw_concat_;                                 // the span texts joined as they are
  QList<std::pair<qsizetype, qsizetype>> span_ranges_;  // each span's [start, end) in raw_concat_
  QString norm_concat_;                                // read, white space collapsed, ends trimmed
  QList<qsizetype> norm_to_raw_;                       // each character's index in raw_concat_
  QString lowered_concat_;                             // norm_concat_ lower-cased, one for one
};

// A search over one page, reading the page's text through the page (and so through its
// cache, which keeps the page's TextIndex too). It holds the page by reference: the page must outlive it.
class TextSearch {
 public:
  explicit TextSearch(const Page& page, double shrink_ratio = DEFAULT_SHRINK_RATIO)
      : page_(page), shrink_ratio_(shrink_ratio) {}

  // The page's text is read first, also for an empty query; its failures (OCR among
  // them) reach the caller. Confidence is 0.8 for OCR text, else 1.0.
  QList<TextMatch> find(const QString& query, bool case_sensitive = false, const TextSource& source = {}) const;

 private:
  const Page& page_;
  double shrink_ratio_;
};

}  // namespace sablepage
