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

}  // namespace sablepage::miner
