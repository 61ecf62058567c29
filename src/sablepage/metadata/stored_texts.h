#pragma once

#include <QString>

#include <functional>

class QPDF;

namespace sablepage {

// One text that a file stores, wherever it is: what a check of a written file searches when
// it must know that nothing removed is left anywhere in it, not only on its pages.
struct StoredText {
  enum class Kind {
    String,          // a string object, decoded as a text string (UTF-16 or PDFDocEncoding)
    Name,            // a name, as a value or a dictionary key, without its slash
    ContentStrings,  // the strings a content stream's operators show or carry (/ActualText
                     // of a marked-content sequence too), those of one text run joined
    StreamData,      // the decoded data of any other stream (XMP, scripts, attachments)
    BinaryData,      // the same for data that is no text (not UTF-8, and more than one byte
                     // in ten a control or non-ASCII byte): a short text turns up by chance
    Unreadable,      // a stream whose data could not be decoded: `text` says why
  };
  int object = 0;  // the object's number and generation; 0 0 for the trailer
  int generation = 0;
  Kind kind = Kind::String;
  QString text;
};

// Hands `sink` the texts of every object of `pdf`, in object order, those that nothing
// references any more included, and then those of the trailer. Content streams (pages',
// Form XObjects', tiling patterns', Type 3 glyph procedures') give the strings of their
// operands, as a stream's bytes hold text only there; images (thumbnails too), font
// programs, colour profiles and character maps give nothing (pixels and glyph data are no
// text); object and cross-reference streams give nothing of their own, as their objects
// are read one by one. Every other stream is decoded once, by every standard filter but DCT.
void for_each_stored_text(QPDF& pdf, const std::function<void(const StoredText&)>& sink);

}  // namespace sablepage
