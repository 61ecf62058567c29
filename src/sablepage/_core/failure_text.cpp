#include "sablepage/_core/failure_text.h"

#include "sablepage/_core/errors.h"

#include <QLoggingCategory>
#include <QStringList>

#include <qpdf/QPDFExc.hh>

#include <new>
#include <typeinfo>

namespace sablepage {

namespace {

Q_LOGGING_CATEGORY(lcErrors, "sablepage.errors")

enum class Kind { Damage, Other };

struct Phrase {
  const char* pattern;  // a piece of the library's text, compared without case
  Kind kind;
  const char* plain;
};

// The texts of qpdf 11 (its damaged-file and stream messages), zlib through qpdf, Poppler,
// and the C++ library, most particular first.
constexpr Phrase PHRASES[] = {
    {"unable to find /Root", Kind::Damage, "its document catalogue cannot be found"},
    {"/Root", Kind::Damage, "its document catalogue cannot be read"},
    {"can't find PDF header", Kind::Damage, "it does not begin the way a PDF file does"},
    {"unable to find trailer", Kind::Damage, "the part that says where its contents begin (its trailer) cannot be found"},
    {"trailer", Kind::Damage, "the part that says where its contents begin (its trailer) cannot be read"},
    {"unable to find page tree", Kind::Damage, "its list of pages cannot be found"},
    {"/Pages", Kind::Damage, "its list of pages cannot be read"},
    {"pages tree", Kind::Damage, "its list of pages cannot be read"},
    {"startxref", Kind::Damage, "its table of contents (the cross-reference table) cannot be found"},
    {"xref", Kind::Damage, "its table of contents (the cross-reference table) is damaged"},
    {"unfilterable stream", Kind::Damage, "a stream in it is compressed in a way that cannot be decoded"},
    {"unknown filter", Kind::Damage, "a stream in it is compressed in a way that cannot be decoded"},
    {"unsupported filter", Kind::Damage, "a stream in it is compressed in a way that cannot be decoded"},
    {"inflate", Kind::Damage, "compressed data in it is damaged"},
    {"zlib", Kind::Damage, "compressed data in it is damaged"},
    {"flate", Kind::Damage, "compressed data in it is damaged"},
    {"LZW", Kind::Damage, "compressed data in it is damaged"},
    {"DCT", Kind::Damage, "an image in it is damaged"},
    {"jpeg", Kind::Damage, "an image in it is damaged"},
    {"encryption", Kind::Other, "it is encrypted in a way that cannot be opened"},
    {"security handler", Kind::Other, "it is encrypted in a way that cannot be opened"},
    {"invalid password", Kind::Other, "it is protected by a password"},
    {"loop", Kind::Damage, "its structure refers back to itself without end"},
    {"recursion", Kind::Damage, "its structure is nested too deeply to be read"},
    {"depth", Kind::Damage, "its structure is nested too deeply to be read"},
    {"stream", Kind::Damage, "a stream in it is damaged"},
    {"object", Kind::Damage, "an object in it is damaged"},
    {"dictionary", Kind::Damage, "an object in it is damaged"},
    {"parse", Kind::Damage, "part of it cannot be parsed"},
    {"unexpected", Kind::Damage, "part of it cannot be parsed"},
    {"EOF", Kind::Damage, "it ends before its data does (the file is cut short)"},
    {"end of file", Kind::Damage, "it ends before its data does (the file is cut short)"},
    {"No such file", Kind::Other, "it no longer exists"},
    {"Permission denied", Kind::Other, "it may not be read (permission denied)"},
    {"Syntax Error", Kind::Damage, "part of it cannot be parsed"},
    {"bad_alloc", Kind::Other, "there was not enough memory to read it"},
    {"out of memory", Kind::Other, "there was not enough memory to read it"},
};

constexpr const char* LIBRARY_FALLBACK = "part of it cannot be read";

// The chain of a failure, outermost first.
struct Link {
  QString text;
  bool from_library;  // raised by a library, not worded by this program
};

void collect(const std::exception& e, QList<Link>& chain) {
  const bool ours = dynamic_cast<const SablepageError*>(&e) != nullptr;
  // What qpdf raises, and what the C++ library raises for memory and sizes; this program's
  // own failures are runtime errors and invalid arguments of its own wording.
  const bool library = !ours && (dynamic_cast<const QPDFExc*>(&e) != nullptr ||
                                 dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                                 dynamic_cast<const std::length_error*>(&e) != nullptr ||
                                 typeid(e) == typeid(std::logic_error) || typeid(e) == typeid(std::exception));
  chain.append({QString::fromUtf8(e.what()), library});
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& nested) {
    if (chain.size() < 32) collect(nested, chain);
  } catch (...) {
  }
}

// The phrase of the innermost link that one names, innermost first: the cause is told, not
// what the layers above made of it.
const Phrase* phrase_of(const QList<Link>& chain) {
  for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
    for (const Phrase& phrase : PHRASES) {
      if (it->text.contains(QLatin1String(phrase.pattern), Qt::CaseInsensitive)) return &phrase;
    }
  }
  return nullptr;
}

QList<Link> chain_of(const std::exception& failure) {
  QList<Link> chain;
  collect(failure, chain);
  // A failure of the library's own kind that passes a nested failure's text on word for
  // word (DocumentOpenError(e.what())) carries a library's words, whatever type the nested
  // one has.
  for (qsizetype i = 1; i < chain.size(); ++i) {
    if (chain[i].text == chain[i - 1].text) chain[i].from_library = chain[i - 1].from_library = true;
  }
  return chain;
}

}  // namespace

bool is_library_text(const std::exception& failure) { return chain_of(failure).front().from_library; }

bool is_damage(const std::exception& failure) {
  const Phrase* phrase = phrase_of(chain_of(failure));
  return phrase == nullptr || phrase->kind == Kind::Damage;
}

QString plain_reason(const std::exception& failure) {
  const QList<Link> chain = chain_of(failure);
  if (!chain.front().from_library) return chain.front().text;
  QStringList raw;
  for (const Link& link : chain) raw << link.text;
  qCDebug(lcErrors).noquote() << "Failure as raised:" << raw.join(QStringLiteral(" <- "));
  const Phrase* phrase = phrase_of(chain);
  return QString::fromLatin1(phrase != nullptr ? phrase->plain : LIBRARY_FALLBACK);
}

}  // namespace sablepage
