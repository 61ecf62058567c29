#include "sablepage/text/extraction/search.h"

#include "sablepage/text/extraction/internal/tokenizer.h"
#include "textutil/as_read.h"
#include "textutil/text.h"

#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <optional>
#include <tuple>

namespace sablepage {
namespace {

// The white space that the page text collapses. Other white space (no-break space, em
// space, ...) stays in the page text as an ordinary character, so a query's space does
// not match it; the query's own normalisation collapses all white space.
bool is_collapsed_space(QChar c) {
  switch (c.unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\r':
    case u'\f':
    case u'\v':
      return true;
    default:
      return false;
  }
}

// The page text with every run of collapsed white space turned into one space and the
// ends trimmed of all white space, and for each character of the result its index in
// `text` (a run's space maps to the run's first character).
std::pair<QString, QList<qsizetype>> normalize_with_mapping(const QString& text) {
  QString out(text.size(), Qt::Uninitialized);
  QList<qsizetype> norm_to_raw(text.size());
  char16_t* chars = reinterpret_cast<char16_t*>(out.data());
  qsizetype* raw = norm_to_raw.data();
  qsizetype n = 0;
  bool in_space = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (is_collapsed_space(c)) {
      if (!in_space && n > 0) {
        chars[n] = u' ';
        raw[n++] = i;
        in_space = true;
      }
    } else {
      chars[n] = c.unicode();
      raw[n++] = i;
      in_space = false;
    }
  }
  out.truncate(n);
  norm_to_raw.resize(n);
  qsizetype left = 0;
  qsizetype right = out.size();
  while (left < right && textutil::is_space(out[left])) ++left;
  while (right > left && textutil::is_space(out[right - 1])) --right;
  return {out.mid(left, right - left), norm_to_raw.mid(left, right - left)};
}

// What normalize_with_mapping and lower_keeping_positions make of a text of ASCII characters
// without two blanks in a row, which reads as it stands and lower-cases one for one, in one
// pass over it; nothing for any other text, which takes the two steps.
struct NormalizedAscii {
  QString text;
  QList<qsizetype> to_raw;
  QString lowered;
};

std::optional<NormalizedAscii> normalize_ascii(const QString& text) {
  const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
  // Told before anything is allocated: a page with one character of another kind (a curly
  // quote, a dash, a ligature) takes the two steps at the cost of this look alone.
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (in[i] >= 0x80 || (in[i] == u' ' && i > 0 && in[i - 1] == u' ')) return std::nullopt;
  }
  QString norm(text.size(), Qt::Uninitialized);
  QList<qsizetype> norm_to_raw(text.size());
  QString lowered(text.size(), Qt::Uninitialized);
  char16_t* chars = reinterpret_cast<char16_t*>(norm.data());
  char16_t* lower = reinterpret_cast<char16_t*>(lowered.data());
  qsizetype* raw = norm_to_raw.data();
  qsizetype n = 0;
  bool in_space = false;
  bool upper = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = in[i];
    if (is_collapsed_space(c)) {
      if (!in_space && n > 0) {
        chars[n] = lower[n] = u' ';
        raw[n++] = i;
        in_space = true;
      }
    } else {
      const bool capital = c >= u'A' && c <= u'Z';
      upper |= capital;
      chars[n] = c;
      lower[n] = capital ? c | 0x20 : c;
      raw[n++] = i;
      in_space = false;
    }
  }
  norm.truncate(n);
  norm_to_raw.resize(n);
  qsizetype left = 0;
  qsizetype right = n;
  while (left < right && textutil::is_space(QChar(chars[left]))) ++left;
  while (right > left && textutil::is_space(QChar(chars[right - 1]))) --right;
  // Stored as the two steps store them: the text and its positions as normalize_with_mapping
  // leaves them, the lower case in storage of its own only where it lowered a capital.
  NormalizedAscii out{norm.mid(left, right - left), norm_to_raw.mid(left, right - left), QString()};
  out.lowered = upper ? QString(lowered.constData() + left, right - left) : out.text;
  return out;
}

// textutil's lower-casing (final sigma included), kept one character for one so that
// positions in the result are positions in `s`: a character whose full lower-case
// mapping is longer keeps only the mapping's first character, which is its simple
// mapping (U+0130 becomes "i" without the combining dot).
QString lower_keeping_positions(const QString& s) {
  QString lowered = textutil::lower(s);
  if (lowered.size() == s.size()) return lowered;
  QString source;
  source.reserve(s.size());
  for (qsizetype i = 0; i < s.size();) {
    const qsizetype n = s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate() ? 2 : 1;
    const QString one = s.mid(i, n);
    const QString mapped = textutil::lower(one);
    if (mapped.size() == n) {
      source += one;
    } else {
      source += mapped.left(mapped.front().isHighSurrogate() ? 2 : 1);
    }
    i += n;
  }
  return textutil::lower(source);
}

// How far a match on text without area is grown each way, in points.
constexpr double ZERO_AREA_PAD = 0.5;

// A rectangle of a span an occurrence touches, with the layout line the span belongs to.
struct LinePiece {
  Rect rect;
  int block_id;
  int line_id;
};

// One rectangle per line of the occurrence, top to bottom: the pieces of one layout line
// (consecutive in text order) merge into one rectangle, and pieces of different lines never
// do, also where tight leading makes their boxes overlap. A box that grew over two lines
// would cover the words of both lines between the occurrence's ends, on neither of which
// the occurrence lies.
QList<Rect> merge_rects_by_line(const QList<LinePiece>& pieces) {
  QList<Rect> out;
  const LinePiece* previous = nullptr;
  for (const LinePiece& piece : pieces) {
    if (previous != nullptr && previous->block_id == piece.block_id && previous->line_id == piece.line_id) {
      out.back() = out.back().merge(piece.rect);
    } else {
      out.append(piece.rect);
    }
    previous = &piece;
  }
  std::stable_sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
    return a.y0() != b.y0() ? a.y0() < b.y0() : a.x0() < b.x0();
  });
  return out;
}

}  // namespace

std::size_t qHash(const TextMatch& match, std::size_t seed) noexcept {
  return qHashMulti(seed, match.text, qHashRange(match.rects.begin(), match.rects.end()), match.page_num,
                    match.confidence);
}

TextIndex::TextIndex(const TextBox& text_box) {
  qsizetype count = 0;
  qsizetype length = 0;
  for (const TextLine& line : text_box.lines) {
    count += line.spans.size();
    for (const TextSpan& span : line.spans) length += span.text.size();
  }
  if (count == 0) return;
  // The span texts joined as they are, each span's range in the result and what a match
  // needs of the span, in one pass over the box.
  spans_.resize(count);
  span_ranges_.resize(count);
  raw_concat_.resize(length);
  QChar* chars = raw_concat_.data();
  qsizetype at = 0;
  qsizetype k = 0;
  for (const TextLine& line : text_box.lines) {
    for (const TextSpan& span : line.spans) {
      std::copy(span.text.cbegin(), span.text.cend(), chars + at);
      span_ranges_[k] = {at, at + span.text.size()};
      spans_[k] = IndexedSpan{span.rect, span.block_id, span.line_id, span.rect.is_empty() && is_whitespace_span(span)};
      at += span.text.size();
      ++k;
    }
  }
  // Searched as read: a query finds "duffield" in "du\uFB03eld", and an occurrence that takes
  // in part of a ligature takes in its whole character, and so its span. Most pages read as
  // they stand, and then each character is its own source.
  if (std::optional<NormalizedAscii> ascii = normalize_ascii(raw_concat_)) {
    norm_concat_ = std::move(ascii->text);
    norm_to_raw_ = std::move(ascii->to_raw);
    lowered_concat_ = std::move(ascii->lowered);
    return;
  }
  const QString as_read = textutil::as_read(raw_concat_);
  if (as_read.constData() == raw_concat_.constData()) {
    std::tie(norm_concat_, norm_to_raw_) = normalize_with_mapping(raw_concat_);
  } else {
    const textutil::ReadText read = textutil::read_with_sources(raw_concat_);
    std::tie(norm_concat_, norm_to_raw_) = normalize_with_mapping(read.text);
    for (qsizetype& at : norm_to_raw_) at = read.source[at];
  }
  lowered_concat_ = lower_keeping_positions(norm_concat_);
}

QList<TextMatch> TextIndex::find(const QString& query, const MatchOptions& options) const {
  if (spans_.isEmpty()) return {};
  const QString norm_query = normalize_whitespace(textutil::as_read(query));
  const QString& search_text = options.case_sensitive ? norm_concat_ : lowered_concat_;
  const QString search_query = options.case_sensitive ? norm_query : lower_keeping_positions(norm_query);
  if (search_query.isEmpty()) return {};

  QList<TextMatch> matches;
  for (qsizetype pos = search_text.indexOf(search_query); pos >= 0;
       pos = search_text.indexOf(search_query, pos + 1)) {
    const qsizetype raw_start = norm_to_raw_[pos];
    const qsizetype raw_end = norm_to_raw_[pos + search_query.size() - 1] + 1;

    // The spans touched, in order: span ranges are consecutive, so the first is the first
    // that ends after the start and the last the one before the first that starts at the end.
    QList<LinePiece> matched_rects;
    QList<LinePiece> without_area;
    const auto first = std::partition_point(span_ranges_.cbegin(), span_ranges_.cend(),
                                            [&](const auto& range) { return range.second <= raw_start; });
    for (auto it = first; it != span_ranges_.cend() && it->first < raw_end; ++it) {
      if (it->second <= raw_start) continue;
      const IndexedSpan& span = spans_[it - span_ranges_.cbegin()];
      const Rect rect = options.shrink_ratio > 0 ? span.rect.shrink(options.shrink_ratio) : span.rect;
      if (rect.width() > 0 && rect.height() > 0) {
        matched_rects.append({rect, span.block_id, span.line_id});
      } else if (span.rect.is_empty() && span.rect.is_valid() && !span.blank) {
        without_area.append({span.rect, span.block_id, span.line_id});
      }
    }
    // Text drawn without area is still read by every extractor: a match made only of it is
    // placed where it lies, in a box grown by half a point each way, so that whoever
    // covers the box covers its glyphs.
    if (matched_rects.isEmpty()) {
      for (const LinePiece& piece : without_area) {
        matched_rects.append({piece.rect.pad(ZERO_AREA_PAD, ZERO_AREA_PAD), piece.block_id, piece.line_id});
      }
    }
    if (matched_rects.isEmpty()) continue;
    matches.append(TextMatch{raw_concat_.mid(raw_start, raw_end - raw_start), merge_rects_by_line(matched_rects),
                             options.page_num, options.confidence});
  }
  return matches;
}

QList<TextMatch> find_in_text_box(const TextBox& text_box, const QString& query, const MatchOptions& options) {
  return TextIndex(text_box).find(query, options);
}

QList<Rect> occurrence_rects(const QList<TextMatch>& matches) {
  QList<Rect> rects;
  // A text mostly occurs once or twice on a page: a few rectangles are compared in turn, as
  // the set compares them, without a table to build.
  constexpr qsizetype FEW = 16;
  qsizetype total = 0;
  for (const TextMatch& match : matches) total += match.rects.size();
  if (total <= FEW) {
    for (const TextMatch& match : matches) {
      for (const Rect& rect : match.rects) {
        if (!rects.contains(rect)) rects.append(rect);
      }
    }
    return rects;
  }
  QSet<Rect> seen;
  for (const TextMatch& match : matches) {
    for (const Rect& rect : match.rects) {
      if (!seen.contains(rect)) {
        seen.insert(rect);
        rects.append(rect);
      }
    }
  }
  return rects;
}

QList<TextMatch> TextSearch::find(const QString& query, bool case_sensitive, const TextSource& source) const {
  const std::shared_ptr<const TextIndex> index = page_.text_index(source);
  MatchOptions options;
  options.page_num = page_.number();
  options.case_sensitive = case_sensitive;
  options.confidence = source.ocr ? 0.8 : 1.0;
  options.shrink_ratio = shrink_ratio_;
  return index->find(query, options);
}

}  // namespace sablepage
