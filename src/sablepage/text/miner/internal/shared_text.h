#pragma once

#include <QString>

// Texts that many glyphs share, in a form that costs nothing to copy.
//
// A page holds one text and one font name per glyph, copied from its font into the
// character and on into spans. A copy of an ordinary QString counts a reference and its
// end counts it back, on every glyph; the strings given here point at storage that lives
// as long as the process and is never changed, so that copying and dropping them touches
// no count and allocates nothing. They compare, hash and read like any other string; a
// change to one copies it first, as Qt does for every such string.
namespace sablepage::miner {

// The text of one UTF-16 code unit (a lone surrogate included), over a static table.
QString unit_text(char16_t unit);

// `text` itself, or, for a text of exactly one code unit, the same text as unit_text
// gives: what a font keeps for its codes, so that every glyph shown copies it for free.
QString shared_text(QString text);

// A font's name, interned for the life of the process: the same characters, over storage
// that is never freed. The names a process interns are bounded (in their count and their
// length); a name beyond the bound is given back as it came, an ordinary string.
QString interned_name(const QString& name);

// Texts made over one block of storage that they share: a page's words cost one allocation
// rather than one each, and letting go of them one count each, the last one freeing the
// block. Each is followed in the block by a null, as any string's text is; they read,
// compare and copy as any other strings, and a change to one copies it first unless it is
// the block's last holder, as Qt does for every string. A text that the block has no room
// left for gets storage of its own.
class TextBlock {
 public:
  // Room for `units` code units, the texts' nulls included; the block is made for the first text.
  explicit TextBlock(qsizetype units) : room_(units) {}
  // A copy would write its texts over those of the block it was copied from.
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  // A text of `size` code units, which `fill` writes into the char16_t* it is given.
  template <typename Fill>
  QString text(qsizetype size, Fill&& fill) {
    if (size <= 0) return QString(0, Qt::Uninitialized);
    if (!block_.d_ptr() && room_ > size) start();
    if (end_ - at_ <= size) {
      QString own(size, Qt::Uninitialized);
      fill(reinterpret_cast<char16_t*>(own.data()));
      return own;
    }
    char16_t* text = at_;
    fill(text);
    text[size] = u'\0';
    at_ += size + 1;
    block_.d_ptr()->ref();
    return QString(QStringPrivate(block_.d_ptr(), text, size));
  }

 private:
  void start();

  qsizetype room_;
  QStringPrivate block_;  // holds one count on the block while texts are made over it
  char16_t* at_ = nullptr;
  char16_t* end_ = nullptr;
};

}  // namespace sablepage::miner
