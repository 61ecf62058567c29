#pragma once

#include "pdf_backend/page.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testsupport {

// A page made up by a test: its words, and optionally the search hits of given texts.
//
// Without a preset hit list, search_for() searches the words the way the real page search
// does: both sides lower-cased, white-space runs as one blank, words of a line joined by a
// blank and lines by a line feed. A hit covers the whole boxes of the words it touches,
// one rectangle per line.
class FakePage : public pdf_backend::Page {
 public:
  explicit FakePage(int number = 0) : number_(number) {}

  // Words laid out line by line: 6 pt per character, a 6 pt gap between words, lines 12 pt
  // apart starting at (50, 100), each line its own block.
  static QList<pdf_backend::Word> layout(const QStringList& lines);
  void set_lines(const QStringList& lines) { words = layout(lines); }
  // The word (first occurrence) with this text.
  pdf_backend::Rect box_of(const QString& word_text) const;

  QList<pdf_backend::Word> words;
  QMap<QString, QList<pdf_backend::Rect>> search_hits;  // preset results by exact text

  // What the form, annotation and image reads return. get_textbox() answers from `words`,
  // each word standing for a text span. ocr_placed_images() throws `ocr_failure` when set.
  QList<pdf_backend::Drawing> drawings;
  QList<pdf_backend::WidgetRecord> widget_records;
  QList<pdf_backend::TextAnnotation> annotations;
  bool images = false;
  QList<pdf_backend::PlacedImageText> placed_images;
  QString ocr_failure;

  mutable int search_calls = 0;
  mutable int word_reads = 0;
  mutable const pdf_backend::OCRTextPage* last_textpage = nullptr;
  mutable QList<pdf_backend::Rect> textbox_reads;  // the rectangles get_textbox() was asked for
  mutable int widget_reads = 0;
  mutable int annotation_reads = 0;
  mutable int ocr_calls = 0;
  mutable QString last_ocr_language;

  int number() const override { return number_; }
  QList<pdf_backend::Rect> search_for(const QString& text, bool quads = false,
                                      const pdf_backend::OCRTextPage* textpage = nullptr) const override;
  QList<pdf_backend::Word> get_text_words(const pdf_backend::OCRTextPage* textpage = nullptr) const override;
  QString get_text(const pdf_backend::OCRTextPage* textpage = nullptr) const override;
  QString get_textbox(const pdf_backend::Rect& rect) const override;
  QList<pdf_backend::Drawing> get_drawings() const override { return drawings; }
  QList<pdf_backend::WidgetRecord> widgets() const override;
  QList<pdf_backend::TextAnnotation> text_annotations() const override;
  bool has_images() const override { return images; }
  QList<pdf_backend::PlacedImageText> ocr_placed_images(const QString& language = QStringLiteral("eng"),
                                                       int render_dpi = 300) const override;

 private:
  // The page text the search runs over, and for each of its characters the index of the word
  // it belongs to (-1 for a separator); rebuilt when `words` is replaced.
  void index_words() const;

  int number_;
  mutable QList<pdf_backend::Word> indexed_words_;
  mutable QString hay_;
  mutable QList<qsizetype> owner_;
};

}  // namespace testsupport
