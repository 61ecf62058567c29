/*
 * Both entry points first ask changes() whether anything would differ, and text that reads as it
 * stands skips the rebuild. Otherwise read() walks the text once and hands each resulting
 * character with its source index to a sink, so both give the same text. changes() has to detect
 * exactly what read() alters.
 */
#include "textutil/as_read.h"

namespace textutil {

namespace {

// The letters of U+FB00 .. U+FB06, in order.
constexpr const char16_t* LIGATURE_LETTERS[] = {u"ff", u"fi", u"fl", u"ffi", u"ffl", u"st", u"st"};

constexpr char16_t FIRST_LIGATURE = 0xFB00;
constexpr char16_t LAST_LIGATURE = 0xFB06;

bool is_read_ligature(QChar c) { return c.unicode() >= FIRST_LIGATURE && c.unicode() <= LAST_LIGATURE; }

// Whether reading `text` changes it at all; most page texts are read as they stand.
bool changes(const QString& text) {
  bool after_blank = false;
  for (QChar c : text) {
    if (is_read_ligature(c)) return true;
    const bool blank = c == u' ';
    if (blank && after_blank) return true;
    after_blank = blank;
  }
  return false;
}

template <typename Sink>
void read(const QString& text, Sink put) {
  bool after_blank = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (is_read_ligature(c)) {
      // U+FB03 gives index 3, "ffi", so three letters go out, all with the same i.
      for (const char16_t* letter = LIGATURE_LETTERS[c.unicode() - FIRST_LIGATURE]; *letter != 0; ++letter) {
        put(QChar(*letter), i);
      }
      // A ligature ends a run of blanks, so a blank right after it is kept.
      after_blank = false;
      continue;
    }
    const bool blank = c == u' ';
    if (!(blank && after_blank)) put(c, i);
    after_blank = blank;
  }
}

}  // namespace

ReadText read_with_sources(const QString& text) {
  ReadText out;
  if (!changes(text)) {
    out.text = text;
    out.source.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) out.source[i] = i;
    return out;
  }
  // Only a first guess: a ligature can add two characters, and both containers grow when needed.
  out.text.reserve(text.size() + 8);
  out.source.reserve(text.size() + 8);
  read(text, [&](QChar c, qsizetype from) {
    out.text += c;
    out.source.append(from);
  });
  return out;
}

QString as_read(const QString& text) {
  if (!changes(text)) return text;
  QString out;
  out.reserve(text.size() + 8);
  read(text, [&](QChar c, qsizetype) { out += c; });
  return out;
}

}  // namespace textutil
