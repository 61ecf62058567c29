#include "sablepage/_core/page.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/forms/detector.h"
#include "sablepage/text/miner_session.h"
#include "sablepage/text/ocr.h"
#include "sablepage/text/page_text.h"
#include "sablepage/text/search.h"
#include "textutil/text.h"

#include <cmath>
#include <stdexcept>

namespace sablepage {

Page::Page(QPDFObjectHandle page, int page_num, PdfPtr pdf, std::optional<QString> source_path,
           std::optional<QByteArray> source_bytes)
    : page_(std::move(page)),
      page_num_(page_num),
      pdf_(std::move(pdf)),
      source_path_(std::move(source_path)),
      source_bytes_(std::move(source_bytes)) {}

void Page::check_open() const {
  if (pdf_ && pdf_->is_closed()) throw SablepageError("Document is closed");
}

Rect Page::rect() const {
  check_open();
  std::optional<QPDFObjectHandle> box = inherited_page_attribute(page_, "/MediaBox");
  std::optional<Box4> values = box ? read_box(*box) : std::nullopt;
  if (!values) {
    // A page without a usable MediaBox is shown as US Letter, as viewers do.
    return Rect(0, 0, 612, 792);
  }
  return Rect(values->x0, values->y0, values->x1, values->y1);
}

int Page::rotation() const {
  check_open();
  std::optional<QPDFObjectHandle> rotate = inherited_page_attribute(page_, "/Rotate");
  if (!rotate) return 0;
  if (!rotate->isNumber()) throw std::runtime_error("/Rotate is not a number");
  const double value = rotate->getNumericValue();
  if (!std::isfinite(value)) throw std::runtime_error("/Rotate is not a finite number");
  // Whole turns drop out before the cast, so a huge value cannot overflow it.
  const long long degrees = static_cast<long long>(std::fmod(std::trunc(value), 360.0));
  return static_cast<int>(((degrees % 360) + 360) % 360);
}

std::shared_ptr<MinerSession> Page::miner_session() const {
  if (!pdf_) throw std::runtime_error("Page has no parent PDF reference");
  check_open();
  return session_for(pdf_, source_bytes_);
}

QString Page::to_string() const {
  return QStringLiteral("Page(%1, rect=%2)").arg(page_num_).arg(rect().to_string());
}

// --- text ---

TextBox Page::ocr_text_box(const QString& language, int dpi) const {
  const QPair<QString, int> key(language, dpi);
  if (const auto it = ocr_text_box_cache_.constFind(key); it != ocr_text_box_cache_.cend()) return *it;
  return *ocr_text_box_cache_.insert(key, TesseractOCR::extract(*this, language, dpi));
}

TextBox Page::extract_text_box(const TextSource& source) const {
  if (source.ocr) return ocr_text_box(source.language, source.dpi);
  if (!text_box_cache_) text_box_cache_ = extract_text_box_from_page(*this);
  return *text_box_cache_;
}

QString Page::extract_text(const TextSource& source) const { return extract_text_box(source).text(); }

std::variant<QString, QList<Word>> Page::get_text(const QString& kind, const TextSource& source) const {
  if (kind == QLatin1String("words")) return get_words(source);
  return extract_text(source);
}

QList<Word> Page::get_words(const TextSource& source) const {
  QList<Word> words;
  int word_no = 0;
  for (const TextLine& line : extract_text_box(source).lines) {
    for (const TextSpan& span : line.spans) {
      QString word = textutil::strip(span.text);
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
  return kept.join(QLatin1Char(' '));
}

QList<Rect> Page::search_for(const QString& text, const TextSource& source, std::optional<double> shrink_ratio) const {
  const TextSearch search(*this, shrink_ratio.value_or(DEFAULT_SHRINK_RATIO));
  QList<Rect> rects;
  for (const TextMatch& match : search.find(text, false, source)) rects += match.rects;
  return rects;
}

bool Page::is_image_only() const { return extract_text_box().lines.isEmpty(); }

QList<FormWidget> Page::widgets() const {
  if (!pdf_) return {};
  check_open();
  // The lent document leaves this document's cache and dirty mark as they are.
  const QList<FormField> fields = FormFieldDetector(Document::borrowing(pdf_)).detect();
  const Rect media = rect();
  QList<FormWidget> widgets;
  for (const FormField& field : fields) {
    if (field.page_num != page_num_) continue;
    const Rect& r = field.rect;
    const Rect top_down(r.x0() - media.x0(), media.y1() - r.y1(), r.x1() - media.x0(), media.y1() - r.y0());
    widgets.append(FormWidget{field.xref, field.field_type,
                              field.value.isEmpty() ? std::nullopt : std::optional<QString>(field.value), top_down});
  }
  return widgets;
}

}  // namespace sablepage
