#include "redactor/processors/internal/annotation_processor.h"

#include "redactor/processors/regex_processor.h"
#include "redactor/tracing.h"
#include "textutil/as_read.h"

#include <set>
#include <tuple>

namespace redactor {

namespace {

using pdf_backend::Rect;
using pdf_backend::Word;

// The boxes of the words that hold `value` where it reaches into `area`: the page's words
// are read in order with the white space between them left out, so that a value wrapped
// over lines (an e-mail address under its mailto: link) is found whole. Case is ignored;
// whole words are covered.
QList<Rect> words_under(const Rect& area, const QString& value, const QList<Word>& words) {
  QString needle = value;
  needle.removeIf([](QChar c) { return c.isSpace(); });
  if (needle.isEmpty()) return {};
  QString joined;
  QList<qsizetype> owner;  // the word of each character of `joined`
  for (qsizetype w = 0; w < words.size(); ++w) {
    for (const QChar c : words[w].text) {
      if (c.isSpace()) continue;
      joined += c;
      owner.append(w);
    }
  }
  QList<Rect> out;
  for (qsizetype at = joined.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
       at = joined.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
    QList<Rect> boxes;
    bool under = false;
    for (qsizetype w = owner[at]; w <= owner[at + needle.size() - 1]; ++w) {
      const Rect box(words[w].x0, words[w].y0, words[w].x1, words[w].y1);
      under = under || box.intersects(area);
      boxes.append(box);
    }
    if (!under) continue;
    for (const Rect& box : boxes) {
      if (!out.contains(box)) out.append(box);
    }
  }
  return out;
}

}  // namespace

QList<RedactionCandidate> AnnotationProcessor::detect(const pdf_backend::Page& page, const PageContext& context) {
  const trace span(u"detect", u"annotation_processor");
  const QList<pdf_backend::TextAnnotation> annotations = context.text_annotations(page);
  if (annotations.isEmpty()) return {};
  const PatternTable patterns = build_active_patterns(context);
  const int page_number = page.number();

  QList<RedactionCandidate> out;
  std::set<std::tuple<int, QString, QString>> seen;
  for (const pdf_backend::TextAnnotation& annotation : annotations) {
    for (const auto& [kind, text] : annotation.texts) {
      for (const auto& [key, matched] : pattern_values(text, patterns)) {
        if (!seen.emplace(annotation.xref, key, matched).second) continue;
        out.append(RedactionCandidate{.label = display_label(key),
                                      .matched_text = matched,
                                      .page = page_number,
                                      .rects = {annotation.rect},
                                      .confidence = 0.9,
                                      .source = QStringLiteral("annotation"),
                                      .type_key = key,
                                      .origin = QStringLiteral("annotation"),
                                      .annot_xref = annotation.xref});
        // What a link or note says is often shown on the page under it as well.
        const QList<Rect> shown = words_under(annotation.rect, matched, context.words);
        if (!shown.isEmpty()) {
          out.append(RedactionCandidate{.label = display_label(key),
                                        .matched_text = matched,
                                        .page = page_number,
                                        .rects = shown,
                                        .confidence = 0.9,
                                        .source = QStringLiteral("annotation"),
                                        .type_key = key});
        }
      }
    }
  }
  return out;
}

}  // namespace redactor
