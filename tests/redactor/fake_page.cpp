/*
 * Answers a page's text, search, form and image reads from lists a test fills in, so code that
 * takes a page can run without a PDF. Searching, plain text and text box reads all derive from
 * `words`, and replacing that list changes them together. Many of the const reads also leave a
 * call count or their last argument in mutable members, which a test can check afterwards.
 */
#include "redactor/fake_page.h"

#include "textutil/text.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace testsupport {

using pdf_backend::Rect;
using pdf_backend::Word;

// For the line "ab cd" at index 0, "ab" spans x 50 to 62 and "cd" 68 to 80, both y 100 to 110.
// Word numbers run on across lines.
QList<Word> FakePage::layout(const QStringList& lines) {
  QList<Word> out;
  int word_no = 0;
  for (int line = 0; line < lines.size(); ++line) {
    double x = 50;
    const double y = 100 + 12.0 * line;
    for (const QString& token : textutil::split(lines[line])) {
      const double width = 6.0 * token.size();
      out.append(Word{x, y, x + width, y + 10, token, line, 0, word_no++});
      x += width + 6;
    }
  }
  return out;
}

Rect FakePage::box_of(const QString& word_text) const {
  for (const Word& w : words) {
    if (w.text == word_text) return Rect(w.x0, w.y0, w.x1, w.y1);
  }
  throw std::out_of_range("no such word");
}

QList<Rect> FakePage::search_for(const QString& text, bool, const pdf_backend::OCRTextPage* textpage) const {
  ++search_calls;
  last_textpage = textpage;
  // A preset is looked up by the text as passed, before folding; a preset empty list forces a
  // search without hits.
  if (search_hits.contains(text)) return search_hits.value(text);

  const QString needle = textutil::split(text).join(u' ').toLower();
  // An empty needle would match at the same place forever, as the loop advances by its length.
  if (needle.isEmpty()) return {};
  index_words();
  const QString& hay = hay_;
  const QList<qsizetype>& owner = owner_;

  QList<Rect> out;
  for (qsizetype at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.size())) {
    std::map<std::pair<int, int>, Rect> per_line;
    // The map sorts by block and line number; this list keeps the lines in the order the hit
    // reaches them.
    QList<std::pair<int, int>> order;
    for (qsizetype k = at; k < at + needle.size(); ++k) {
      if (owner[k] < 0) continue;
      const Word& w = words[owner[k]];
      const std::pair<int, int> line{w.block_no, w.line_no};
      const Rect box(w.x0, w.y0, w.x1, w.y1);
      const auto it = per_line.find(line);
      if (it == per_line.end()) {
        per_line.emplace(line, box);
        order.append(line);
      } else {
        const Rect& r = it->second;
        it->second = Rect(std::min(r.x0(), box.x0()), std::min(r.y0(), box.y0()), std::max(r.x1(), box.x1()),
                          std::max(r.y1(), box.y1()));
      }
    }
    for (const auto& line : order) out.append(per_line.at(line));
  }
  return out;
}

void FakePage::index_words() const {
  // The kept copy shares its data with `words` until `words` is changed, so this cheap test also
  // notices edits in place.
  if (indexed_words_.isSharedWith(words) && !hay_.isNull()) return;
  indexed_words_ = words;
  hay_ = QStringLiteral("");
  owner_.clear();
  for (qsizetype i = 0; i < words.size(); ++i) {
    if (i > 0) {
      hay_ += u' ';
      owner_.append(-1);
    }
    hay_ += words[i].text.toLower();
    // "ab cd" gives the owners 0 0 -1 1 1, so a hit on "b c" covers both words.
    owner_.append(QList<qsizetype>(words[i].text.size(), i));
  }
}

QList<Word> FakePage::get_text_words(const pdf_backend::OCRTextPage* textpage) const {
  ++word_reads;
  last_textpage = textpage;
  return words;
}

QString FakePage::get_text(const pdf_backend::OCRTextPage*) const {
  QString out;
  for (qsizetype i = 0; i < words.size(); ++i) {
    const bool same_line = i > 0 && words[i].block_no == words[i - 1].block_no && words[i].line_no == words[i - 1].line_no;
    if (i > 0) out += same_line ? u' ' : u'\n';
    out += words[i].text;
  }
  return out;
}

QString FakePage::get_textbox(const Rect& rect) const {
  textbox_reads.append(rect);
  QStringList texts;
  for (const Word& w : words) {
    const double ix0 = std::max(w.x0, rect.x0()), ix1 = std::min(w.x1, rect.x1());
    const double iy0 = std::max(w.y0, rect.y0()), iy1 = std::min(w.y1, rect.y1());
    // Boxes that merely touch do not overlap.
    if (ix1 > ix0 && iy1 > iy0 && !textutil::strip(w.text).isEmpty()) texts.append(w.text);
  }
  return texts.join(u' ');
}

QList<pdf_backend::WidgetRecord> FakePage::widgets() const {
  ++widget_reads;
  return widget_records;
}

QList<pdf_backend::TextAnnotation> FakePage::text_annotations() const {
  ++annotation_reads;
  return annotations;
}

QList<pdf_backend::PlacedImageText> FakePage::ocr_placed_images(const QString& language, int) const {
  ++ocr_calls;
  last_ocr_language = language;
  // The call is counted before the throw, so a failed attempt still shows.
  if (!ocr_failure.isEmpty()) throw std::runtime_error(ocr_failure.toStdString());
  return placed_images;
}

}  // namespace testsupport
