// Real producers' files: redacting one word on each page removes that word, and nothing
// else, from the text that pdftotext and our own extraction read from the saved file.

#include "redaction_fixtures.h"

#include "sablepage/_core/document.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

namespace {

using namespace redaction_fixtures;
using sablepage::Document;

// The text without white space and without the bidirectional marks that pdftotext puts
// around right-to-left runs, so that removing a word leaves exactly the rest.
QString compact(const QString& text) {
  QString out;
  for (const QString& word : words(text)) {
    for (const QChar c : word) {
      const char16_t u = c.unicode();
      if (u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)) continue;
      out += c;
    }
  }
  return out;
}

QString reversed(QString s) {
  std::reverse(s.begin(), s.end());
  return s;
}

// Whether `after` is `before` with one occurrence of `word` (or of the word reversed, as
// right-to-left text may come out) taken out.
bool is_without_one(const QString& before, const QString& after, const QString& word) {
  if (before.size() - after.size() != word.size()) return false;
  for (const QString& form : {word, reversed(word)}) {
    for (qsizetype at = before.indexOf(form); at >= 0; at = before.indexOf(form, at + 1)) {
      if (QString(before).remove(at, form.size()) == after) return true;
    }
  }
  return false;
}

bool occurs(const QString& text, const QString& word) { return text.contains(word) || text.contains(reversed(word)); }

bool is_word(const QString& s) {
  return s.size() >= 3 && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isLetterOrNumber() || c.isMark(); });
}

class CorpusRedaction : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusRedaction, OneWordPerPageGoesAndNothingElse) {
  QTemporaryDir dir;
  const QString in = testsupport::copy_into(dir, testsupport::corpus_path(GetParam()));
  ASSERT_FALSE(in.isEmpty());
  const QString out = dir.filePath("redacted.pdf");

  struct Chosen {
    QString word, ours_before, external_before;
  };
  std::vector<std::optional<Chosen>> chosen;
  {
    Document doc = Document::open(in);
    for (int i = 0; i < doc.size(); ++i) {
      sablepage::Page page = doc[i];
      const QString ours = compact(page.extract_text());
      const QString external = compact(pdftotext(in, i));
      // The word and its box come from pdftotext (top-down in the page as displayed, the
      // frame of our own capture too), so that the choice does not rest on our extraction.
      std::optional<Chosen> pick;
      for (const PlacedWord& placed : pdftotext_words(in, i)) {
        const QString word = compact(placed.text);
        if (!is_word(word) || !occurs(ours, word) || !occurs(external, word)) continue;
        const sablepage::Rect box(placed.x0, placed.y0, placed.x1, placed.y1);
        page.add_redaction(from_capture_frame(page.pikepdf_page(), box.shrink(0.25)));
        pick = Chosen{word, ours, external};
        break;
      }
      page.apply_redactions();
      chosen.push_back(pick);
    }
    doc.save(out);
  }

  int redacted = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (!chosen[i]) continue;
    ++redacted;
    const Chosen& c = *chosen[i];
    const int page = static_cast<int>(i);
    const QString ours = compact(our_text(out, page)), external = compact(pdftotext(out, page));
    EXPECT_TRUE(is_without_one(c.ours_before, ours, c.word))
        << "page " << page << ", word " << c.word.toStdString() << "\nbefore: " << c.ours_before.toStdString()
        << "\nafter:  " << ours.toStdString();
    EXPECT_TRUE(is_without_one(c.external_before, external, c.word))
        << "page " << page << ", word " << c.word.toStdString() << "\nbefore: " << c.external_before.toStdString()
        << "\nafter:  " << external.toStdString();
  }
  EXPECT_GT(redacted, 0) << "no page had a word to redact";
}

INSTANTIATE_TEST_SUITE_P(Producers, CorpusRedaction,
                         ::testing::Values("001-trivial/minimal-document.pdf",
                                           "004-pdflatex-4-pages/pdflatex-4-pages.pdf",
                                           "002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf",
                                           "011-google-doc-document/google-doc-document.pdf",
                                           "008-reportlab-inline-image/inline-image.pdf",
                                           "013-reportlab-overlay/reportlab-overlay.pdf", "022-pdfkit/pdfkit.pdf",
                                           "015-arabic/habibi.pdf", "015-arabic/habibi-rotated.pdf",
                                           "015-arabic/habibi-oneline-cmap.pdf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('/'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return "f" + name + "_" + std::to_string(info.index);
                         });

}  // namespace
