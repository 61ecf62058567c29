#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>
#include <vector>

// Writing PDF objects and documents.
namespace sablepage {

// Everything the library writes (content-stream operands, and every object of a saved or
// copied document) is written as qpdf's own unparsing writes it, through what this header
// offers: unparse_content (content/instructions.h) writes each operand as unparse_object
// does (numbers, names, strings and arrays of them by the same rules without qpdf's string
// building, which a test holds to qpdf's byte for byte), and every QPDFWriter write of a
// document runs inside NamesWrittenEscaped (write_pdf, serialise_pdf).
// qpdf keeps a name by its characters, with the #xx escapes of the file undone ("/F#231" is
// held as "/F#1"), and escapes on writing what a name cannot hold bare: white space, bytes
// outside 33 to 126, delimiters; an invalid escape it read ("/A#zz") comes back as it was.
// The qpdf releases this program is built against leave a '#' of a name's characters bare
// when they write it, so that "/F#1" would be read back as a different name (the font of a
// "Tf" is then not found and the text is not drawn). These write a '#' as "#23" on every
// release, and leave every other name exactly as qpdf writes it.

// The content-stream form of an operand (a number, string, name, array, dictionary).
std::string unparse_object(QPDFObjectHandle obj);

// For the lifetime of this guard, every name of the document that holds a '#' (a value of
// an array or dictionary, a dictionary key, an indirect object that is a name) is held in
// the form qpdf writes as "#23"; the destructor puts each back as it was. Wrap every
// QPDFWriter::write of a document in one (serialise_pdf(QPDF&) and write_pdf do; a caller of
// serialise_pdf(QPDFWriter&) holds one itself), on the document's own thread: the names
// read differently while it lives.
class NamesWrittenEscaped {
 public:
  explicit NamesWrittenEscaped(QPDF& pdf);
  ~NamesWrittenEscaped();
  NamesWrittenEscaped(const NamesWrittenEscaped&) = delete;
  NamesWrittenEscaped& operator=(const NamesWrittenEscaped&) = delete;

 private:
  struct Change {
    QPDFObjectHandle container;  // array, dictionary, or null for an indirect name
    int index = -1;              // array item; -1 for a dictionary entry
    std::string key;             // dictionary key as it was
    std::string written_key;     // the key while the guard lives (empty: not renamed)
    QPDFObjectHandle value;      // the value as it was
    QPDFObjGen indirect;         // an indirect object that is a name
  };
  void restore();

  QPDF& pdf_;
  std::vector<Change> changes_;
};

// Runs `writer` (made on `qpdf`) inside NamesWrittenEscaped: the one way the library writes a
// document to a file.
void write_pdf(QPDF& qpdf, QPDFWriter& writer);

}  // namespace sablepage
