#pragma once

#include <QString>
#include <QStringList>

// The characters that the OCR program mistakes for one another inside numbers: "I", "l", "|",
// "[", "]" and "!" read for "1", "O" or "o" read for "0", and a digit read where a letter
// stands ("1OE0915220715" for "IOE0915220715"). Text read by OCR is matched with these undone;
// the text layer of a born-digital page is not, since its characters are what the file says.
//
// Only tokens (runs of non-white-space characters) that hold an ASCII digit are touched, and
// in such a token only its alphanumeric runs (letters, digits and the confusable signs above;
// punctuation such as "-", ":" or "@" ends a run): a word without digits is never changed.
namespace redactor {

// The other readings of `text`, each of exactly its length and differing only where a
// confusable character was replaced, so that an offset in a reading is the same offset in
// `text`. Four ways of undoing the confusions are tried, and the distinct results that
// differ from `text` are returned in this order:
//   - every confusable character of a run that holds a digit read as a digit;
//   - every confusable character of a run that holds a letter read as a letter;
//   - each confusable character read as the nearest other letter or digit of its run after
//     it ("1OE0915..." gives "IOE0915..."), else the nearest before it;
//   - the same, the nearest before it first.
QStringList ocr_readings(const QString& text);

// The form in which words read by OCR and a text are compared: in every token that holds an
// ASCII digit, "I", "l", "|", "[", "]" and "!" become "1", "O" and "o" become "0"; other
// tokens stay as they are. Works on a single token as on a whole text.
QString fold_ocr_text(const QString& text);

// The folding of every confusable character whatever token it stands in: a text can only
// match OCR words with folded tokens where this form of it occurs in this form of theirs.
QString fold_ocr_everywhere(const QString& text);

}  // namespace redactor
