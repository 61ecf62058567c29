#include "sablepage/text/extraction/internal/page_text.h"

#include "sablepage/_core/page.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/extraction/search.h"
#include "textutil/as_read.h"
#include "textutil/text.h"

#include <QSet>

#include <algorithm>

#include <utility>

namespace sablepage {

TextBox extract_text_box_from_page(const Page& page) {
  const PdfPtr& pdf = page.pikepdf_pdf();
  if (!pdf) return {};
  if (is_dirty(pdf.get())) return live_session_for(pdf)->page_result(page.number())->text_box;
  return page.miner_session()->page_result(page.number())->text_box;
}

// --- Page members: the cache of parsed pages and the text read through it ---

std::shared_ptr<MinerSession> Page::miner_session() const {
  if (!pdf_) throw std::runtime_error("Page has no parent PDF reference");
  check_open();
  return session_for(pdf_, source_bytes_);
}

TextBox Page::keep_opened_text(const std::optional<QString>& as_read) const {
  if (!pdf_) return {};
  if (!text_box_cache_) {
    text_box_cache_ = miner_session()->page_result(number())->text_box;
    text_cache_ = as_read;
  }
  return *text_box_cache_;
}

TextBox Page::extract_text_box(const TextSource& source) const {
  if (source.ocr) return ocr_text_box(source.ocr_language, source.dpi);
  if (!text_box_cache_) text_box_cache_ = extract_text_box_from_page(*this);
  return *text_box_cache_;
}

std::shared_ptr<const TextIndex> Page::text_index(const TextSource& source) const {
  if (!source.ocr) {
    if (!text_index_cache_) text_index_cache_ = std::make_shared<const TextIndex>(extract_text_box(source));
    return text_index_cache_;
  }
  const QPair<QString, int> key(source.ocr_language, source.dpi);
  if (const auto it = ocr_text_index_cache_.constFind(key); it != ocr_text_index_cache_.cend()) return *it;
  return *ocr_text_index_cache_.insert(key, std::make_shared<const TextIndex>(extract_text_box(source)));
}

void Page::release_text_indexes() const {
  text_index_cache_.reset();
  ocr_text_index_cache_.clear();
}

Page::KeptText Page::take_kept_text() const {
  return KeptText{.text_box = std::exchange(text_box_cache_, std::nullopt),
                  .text = std::exchange(text_cache_, std::nullopt),
                  .ocr_text_boxes = std::exchange(ocr_text_box_cache_, {}),
                  .text_index = std::exchange(text_index_cache_, nullptr),
                  .ocr_text_indexes = std::exchange(ocr_text_index_cache_, {})};
}

QString Page::extract_text(const TextSource& source) const {
  if (source.ocr) return text_as_read(extract_text_box(source));
  if (!text_cache_) text_cache_ = text_as_read(extract_text_box(source));
  return *text_cache_;
}

std::variant<QString, QList<Word>> Page::get_text(const QString& kind, const TextSource& source) const {
  if (kind == QLatin1String("words")) return get_words(source);
  return extract_text(source);
}

QList<Word> Page::get_words(const TextSource& source) const { return words_in(extract_text_box(source)); }

QString text_as_read(const TextBox& box) { return textutil::as_read(box.text()); }

namespace {

// textutil::is_space over an ASCII character.
bool is_ascii_space(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

// The word a span's text gives: the text stripped of white space at its ends, as read; empty
// for a text of white space alone. Most texts are ASCII without two blanks in a row, which
// read as they stand: their stripped part is the text's own, shared, not copied.
QString word_of(const QString& text) {
  const char16_t* c = reinterpret_cast<const char16_t*>(text.constData());
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && c[from] < 0x80 && is_ascii_space(c[from])) ++from;
  while (to > from && c[to - 1] < 0x80 && is_ascii_space(c[to - 1])) --to;
  // Both ends are characters other than white space, or the text is empty.
  if (from == to) return {};
  if (c[from] >= 0x80 || c[to - 1] >= 0x80) return textutil::as_read(textutil::strip(text));
  char16_t all = 0;
  bool blanks = false;
  for (qsizetype i = from; i < to; ++i) {
    all |= c[i];
    blanks |= c[i] == u' ' && c[i + 1] == u' ';  // c[to - 1] is no blank: c[to] is never read
  }
  if (all >= 0x80 || blanks) return textutil::as_read(textutil::strip(text));
  return from == 0 && to == text.size() ? text : text.sliced(from, to - from);
}

// Whether a span's text holds a character other than white space (is_whitespace_span's
// converse), told without a call for each ASCII character.
bool has_ink(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar q) {
    const char16_t c = q.unicode();
    return c < 0x80 ? !is_ascii_space(c) : !textutil::is_space(q);
  });
}

}  // namespace

QList<Word> words_in(const TextBox& box) {
  // Room for every span that is not white space: at most one word each.
  qsizetype most = 0;
  for (const TextLine& line : box.lines) {
    most += std::count_if(line.spans.begin(), line.spans.end(), [](const TextSpan& s) { return has_ink(s.text); });
  }
  QList<Word> words;
  words.reserve(most);
  int word_no = 0;
  for (const TextLine& line : box.lines) {
    for (const TextSpan& span : line.spans) {
      // A span of white space alone leaves nothing once stripped.
      QString word = word_of(span.text);
      if (word.isEmpty()) continue;
      const auto [x0, y0, x1, y1] = span.rect;
      words.append(Word{x0, y0, x1, y1, std::move(word), span.block_id, span.line_id, word_no++, span.angle});
    }
  }
  return words;
}

QString Page::get_textbox(const Rect& rect, const TextSource& source) const {
  QStringList kept;
  for (const TextSpan& span : extract_text_box(source).all_spans()) {
    if (span.rect.intersects(rect) && !is_whitespace_span(span)) kept << span.text;
  }
  return textutil::as_read(kept.join(QLatin1Char(' ')));
}

QList<Rect> Page::search_for(const QString& text, const TextSource& source, std::optional<double> shrink_ratio) const {
  const TextSearch search(*this, shrink_ratio.value_or(DEFAULT_SHRINK_RATIO));
  return occurrence_rects(search.find(text, false, source));
}

bool Page::is_image_only() const { return extract_text_box().lines.isEmpty(); }

QStringList Page::unclosed_marked_content() const {
  if (!pdf_) return {};
  QStringList phrases;
  for (const OpenMarkedContent& open : miner_session()->page_result(number())->captured.open_marked) {
    const QString tag = open.tag.isEmpty() ? QString() : QLatin1Char(' ') + open.tag;
    phrases << (open.form.isEmpty() ? QStringLiteral("the marked content%1 in the page's content").arg(tag)
                                    : QStringLiteral("the marked content%1 in the Form XObject %2").arg(tag, open.form));
  }
  return phrases;
}

}  // namespace sablepage
