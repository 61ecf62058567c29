#include "redactor/processors/base.h"

#include <QHashFunctions>

#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace redactor {

RedactionMatch RedactionCandidate::to_match() const {
  return RedactionMatch{label, matched_text, page, rects, type_key, origin, annot_xref};
}

const QList<pdf_backend::WidgetRecord>& PageReads::widgets() const {
  return widgets_.get([&] { return page_.widgets(); });
}

const QList<pdf_backend::TextAnnotation>& PageReads::text_annotations() const {
  return annotations_.get([&] { return page_.text_annotations(); });
}

bool PageReads::has_images() const {
  return has_images_.get([&] { return page_.has_images(); });
}

bool TextFinds::hold_for(const PageContext& context) const {
  if (context.is_ocr_page || context.textpage != nullptr || context.text != text) return false;
  // A list that shares the words' data holds the same words: a change to either would
  // have copied it. Only another list is fingerprinted, on both sides, so that what is found
  // ahead costs nothing for a check that a turn given the very words never makes.
  return (context.words.constData() == words.constData() && context.words.size() == words.size()) ||
         redactor::words_fingerprint(context.words) == redactor::words_fingerprint(words);
}

std::size_t words_fingerprint(const QList<pdf_backend::Word>& words) {
  std::size_t h = qHash(words.size());
  for (const pdf_backend::Word& w : words) {
    h = qHashMulti(h, w.x0, w.y0, w.x1, w.y1, w.text, w.block_no, w.line_no, w.word_no, w.angle);
  }
  return h;
}

DetectionProcessor::~DetectionProcessor() = default;

QString DetectionProcessor::name() const {
  const char* raw = typeid(*this).name();
  QString full = QString::fromLatin1(raw);
#if defined(__GNUG__)
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) full = QString::fromLatin1(demangled.get());
#endif
  const qsizetype colon = full.lastIndexOf(QStringLiteral("::"));
  return colon < 0 ? full : full.mid(colon + 2);
}

}  // namespace redactor
