#include "redactor/processors/base.h"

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
