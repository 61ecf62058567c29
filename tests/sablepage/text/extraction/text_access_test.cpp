// Reading a page's text: white-space normalisation, the search over positioned text, the
// text members of Page, and the cache of parsed pages with its dirty tracking.

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/text/extraction/glyph_capture.h"
#include "sablepage/text/extraction/internal/tokenizer.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/extraction/search.h"
#include "support/pdf_builder.h"
#include "textutil/as_read.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace sablepage;
using testsupport::PageOptions;
using testsupport::PdfBuilder;

namespace {

// A text box made by hand: each line is given as its span texts; a span is 10 pt wide
// per character, lines are 12 pt high and start `pitch` apart from y = 100.
TextBox make_box(const QList<QStringList>& lines, double pitch = 20) {
  TextBox box;
  for (int l = 0; l < lines.size(); ++l) {
    TextLine line;
    double x = 0;
    const double top = 100 + l * pitch;
    for (const QString& text : lines[l]) {
      line.spans.append(TextSpan{text, Rect(x, top, x + 10 * text.size(), top + 12), l, 0});
      x += 10 * text.size();
    }
    box.lines.append(line);
  }
  return box;
}

QStringList texts_of(const QList<TextMatch>& matches) {
  QStringList out;
  for (const TextMatch& m : matches) out << m.text;
  return out;
}

// A document with one line of text per entry of `lines` on page 0, 30 pt apart from the top.
QString build_text_pdf(const QTemporaryDir& dir, const QStringList& lines, const QString& name = "doc.pdf") {
  PdfBuilder builder;
  const int page = builder.add_page();
  for (int i = 0; i < lines.size(); ++i) builder.add_text(page, 72, 700 - 30 * i, lines[i]);
  return builder.save(dir.filePath(name));
}

// Replaces page 0's content by one line of text, as an edit of the open document would.
void rewrite_page_text(Document& doc, const QByteArray& text) {
  QPDF& q = doc.pikepdf_obj()->qpdf();
  QPDFObjectHandle page = q.getAllPages().at(0);
  const std::string font = page.getKey("/Resources").getKey("/Font").getKeys().begin()->c_str();
  mark_dirty(doc.pikepdf_obj().get());
  page.replaceKey("/Contents", q.newStream("BT " + font + " 12 Tf 72 700 Td (" + text.toStdString() + ") Tj ET"));
}

}  // namespace

// --- white space ---------------------------------------------------------------------------

TEST(Tokenizer, NormalizeWhitespace) {
  const struct {
    QString in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\r\f\v ", ""},
      {"  a \t\n b  ", "a b"},
      {u"a\u00a0b\u2003c\u3000d\u001ce"_qs, "a b c d e"},
      {u"a\u200bb"_qs, u"a\u200bb"_qs},  // zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_whitespace(c.in), c.out) << c.in.toStdString();
}

// The one-pass normalisation gives what collapsing the pattern's white space and stripping
// give: every text of up to four characters drawn from white space of each kind, near misses
// (U+200B, U+FEFF, U+180E), letters, a surrogate pair and lone surrogates, and each
// character of the Basic Multilingual Plane between two letters and around a space.
TEST(Tokenizer, NormalizeWhitespaceAsThePatternCollapsesIt) {
  const textutil::Regex run(QStringLiteral("\\s+"));
  const auto by_pattern = [&](const QString& text) { return textutil::strip(run.sub(QStringLiteral(" "), text)); };
  const QList<QString> pieces{" ", "\t", "\n", "\r", "\f", "\v", u"\u001c"_qs, u"\u001f"_qs, u"\u0085"_qs,
                              u"\u00a0"_qs, u"\u1680"_qs, u"\u2000"_qs, u"\u200a"_qs, u"\u2028"_qs, u"\u2029"_qs,
                              u"\u202f"_qs, u"\u205f"_qs, u"\u3000"_qs, u"\u200b"_qs, u"\ufeff"_qs, u"\u180e"_qs,
                              "a", "Z", u"\U0001F600"_qs, QString(QChar(0xD800)), QString(QChar(0xDC00))};
  QList<QString> texts{QString()};
  QList<QString> level{QString()};
  for (int length = 1; length <= 4; ++length) {
    QList<QString> longer;
    for (const QString& text : level) {
      for (const QString& piece : pieces) longer << text + piece;
    }
    texts += longer;
    level = std::move(longer);
  }
  for (char16_t c = 1; c != 0; ++c) {
    texts << QStringLiteral("a") + QChar(c) + QStringLiteral("b") << QStringLiteral(" ") + QChar(c) + QStringLiteral(" x");
  }
  for (const QString& text : texts) {
    ASSERT_EQ(normalize_whitespace(text), by_pattern(text)) << textutil::repr(text).toStdString();
  }
}

TEST(Tokenizer, OffsetMapCoversTheJoinedTextWithoutGaps) {
  const auto [empty, no_ranges] = build_char_offset_map({});
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(no_ranges.isEmpty());
  const auto [joined, ranges] = build_char_offset_map({"ab", "", "c"});
  EXPECT_EQ(joined, "abc");
  EXPECT_EQ(ranges, (QList<std::pair<qsizetype, qsizetype>>{{0, 2}, {2, 2}, {2, 3}}));
}

// --- search over a text box ----------------------------------------------------------------

TEST(FindInTextBox, WhichOccurrencesAreFound) {
  const QString nbsp = u"\u00a0"_qs;
  const struct {
    const char* what;
    QList<QStringList> page;
    QString query;
    bool case_sensitive;
    QStringList expected;
  } cases[] = {
      {"overlapping occurrences", {{"aaa"}}, "aa", false, {"aa", "aa"}},
      {"case ignored by default", {{"John"}}, "JOHN", false, {"John"}},
      {"case-sensitive", {{"John"}}, "JOHN", true, {}},
      {"empty query", {{"John"}}, "", false, {}},
      {"white-space query", {{"John"}}, " \t\n", false, {}},
      {"empty box", {}, "John", false, {}},
      {"spaces in query", {{"John", " \t\r\n\f\v ", "Smith"}}, "John   Smith", false, {"John \t\r\n\f\v Smith"}},
      {"line feed in query", {{"John", "  ", "Smith"}}, "John\nSmith", false, {"John  Smith"}},
      {"part of a word", {{"Johnson"}}, "hns", false, {"hns"}},
      {"spans join as they are", {{"John", "Smith"}}, "JohnSmith", false, {"JohnSmith"}},
      {"no space between spans", {{"John", "Smith"}}, "John Smith", false, {}},
      {"page no-break space is a character", {{"John" + nbsp + "Smith"}}, "John Smith", false, {}},
      {"query no-break space is a space", {{"John Smith"}}, "John" + nbsp + "Smith", false, {"John Smith"}},
      {"leading white space of the page", {{" \t", "John"}}, "john", false, {"John"}},
      // U+0130 lower-cases to two characters; positions must not shift.
      {"dotted capital I before the hit", {{u"\u0130stanbul John"_qs}}, "john", false, {"John"}},
      {"dotted capital I in the hit", {{u"\u0130stanbul"_qs}}, "istanbul", false, {u"\u0130stanbul"_qs}},
      {"final sigma", {{u"ΟΔΟΣ"_qs}}, u"οδος"_qs, false, {u"ΟΔΟΣ"_qs}},
  };
  for (const auto& c : cases) {
    const QList<TextMatch> matches = find_in_text_box(make_box(c.page), c.query, {.case_sensitive = c.case_sensitive});
    EXPECT_EQ(texts_of(matches), c.expected) << c.what;
  }
}

TEST(FindInTextBox, OccurrenceAcrossALineBreakGivesOneRectanglePerLineUpperFirst) {
  const TextBox box = make_box({{"Call", " ", "John", "\n"}, {"Smith", " ", "now", "\n"}});
  const QList<TextMatch> matches = find_in_text_box(box, "john  smith", {.page_num = 4});
  ASSERT_EQ(matches.size(), 1);
  EXPECT_EQ(matches[0].text, "John\nSmith");
  EXPECT_EQ(matches[0].page_num, 4);
  EXPECT_EQ(matches[0].confidence, 1.0);
  // Shrunk by 0.15 of 12 pt at top and bottom; the line feed span joins its line's rectangle.
  EXPECT_EQ(matches[0].rects, (QList<Rect>{Rect(50, 101.8, 100, 110.2), Rect(0, 121.8, 50, 130.2)}));
}

TEST(FindInTextBox, ShrinkRatioAndLineMerging) {
  const struct {
    const char* what;
    double pitch;  // distance between line tops; lines are 12 pt high
    double ratio;
    QList<Rect> expected;
  } cases[] = {
      // Lines set tighter than their boxes are tall: each keeps its own box, so that none
      // grows over the words of both lines.
      {"unshrunk, overlapping lines stay apart", 6, 0.0, {Rect(0, 100, 50, 112), Rect(0, 106, 50, 118)}},
      {"shrunk, the same lines stay apart", 10, 0.15, {Rect(0, 101.8, 50, 110.2), Rect(0, 111.8, 50, 120.2)}},
      {"touching lines stay apart", 12, 0.0, {Rect(0, 100, 50, 112), Rect(0, 112, 50, 124)}},
      {"negative ratio shrinks nothing", 12, -1.0, {Rect(0, 100, 50, 112), Rect(0, 112, 50, 124)}},
      {"half the height leaves nothing", 20, 0.5, {}},
  };
  for (const auto& c : cases) {
    const TextBox box = make_box({{"John", "\n"}, {"Smith", "\n"}}, c.pitch);
    const QList<TextMatch> matches = find_in_text_box(box, "john smith", {.shrink_ratio = c.ratio});
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(matches.isEmpty()) << c.what;
    } else {
      ASSERT_EQ(matches.size(), 1) << c.what;
      EXPECT_EQ(matches[0].rects, c.expected) << c.what;
    }
  }
}

// Spans without area add nothing to a match that has area; a match made only of them (text
// drawn at size 0, read by every extractor) is placed at their boxes grown by half a point.
TEST(FindInTextBox, SpansWithoutAreaPlaceOnlyAMatchOfTheirOwn) {
  TextBox box = make_box({{"John", " ", "Smith"}});
  box.lines[0].spans[2].rect = Rect(50, 100, 50, 112);  // no width
  const QList<TextMatch> matches = find_in_text_box(box, "john smith", {.shrink_ratio = 0});
  ASSERT_EQ(matches.size(), 1);
  EXPECT_EQ(matches[0].rects, (QList<Rect>{Rect(0, 100, 50, 112)}));
  const QList<TextMatch> alone = find_in_text_box(box, "smith");
  ASSERT_EQ(alone.size(), 1);
  EXPECT_EQ(alone[0].rects, (QList<Rect>{Rect(49.5, 99.5, 50.5, 112.5)}));
  // Equal matches are one key.
  EXPECT_EQ((QSet<TextMatch>{matches[0], matches[0]}).size(), 1);
}

TEST(TextIndex, OneIndexAnswersEveryQueryAsAFreshSearchOfItsBox) {
  // Empty spans with an area: one inside an occurrence counts, one at its edge does not.
  TextBox box = make_box({{"Call", " ", "", "John", "", " ", "Smith"}, {"JOHN", " ", "smith", ""}});
  box.lines[0].spans[2].rect = Rect(50, 100, 55, 112);
  box.lines[0].spans[4].rect = Rect(90, 100, 95, 112);
  box.lines[1].spans[3].rect = Rect(100, 120, 105, 132);
  const TextIndex index(box);
  const struct {
    QString query;
    bool case_sensitive;
  } queries[] = {{"john smith", false}, {"JOHN", true}, {"John", true}, {"call john", false}, {"n", false},
                 {"", false},           {"smith", true}};
  for (const auto& q : queries) {
    const MatchOptions options{.page_num = 2, .case_sensitive = q.case_sensitive, .shrink_ratio = 0};
    const QList<TextMatch> matches = index.find(q.query, options);
    EXPECT_EQ(matches, find_in_text_box(box, q.query, options)) << q.query.toStdString();
  }
  const QList<TextMatch> john_smith = index.find("john smith", {.shrink_ratio = 0});
  ASSERT_EQ(texts_of(john_smith), (QStringList{"John Smith", "JOHN smith"}));
  EXPECT_EQ(john_smith[0].rects, (QList<Rect>{Rect(50, 100, 150, 112)}));
  EXPECT_EQ(john_smith[1].rects, (QList<Rect>{Rect(0, 120, 100, 132)}));
}

// A page of ASCII text is indexed in one pass of its own; it must answer every query as the
// general reading does. The same page with a last line that is not ASCII is read the general
// way, and no query made of the page's characters reaches into that line.
TEST(TextIndex, AsciiPagesAnswerAsTheGeneralReadingDoes) {
  const QString alphabet = QStringLiteral("aAbB-  \t\n\r\x1c");
  std::mt19937 random(20261220);
  const auto pick = [&](int most) {
    QString s;
    for (int n = std::uniform_int_distribution<int>(0, most)(random); n > 0; --n) {
      s += alphabet[std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(random)];
    }
    return s;
  };
  int ascii_pages = 0;
  for (int round = 0; round < 400; ++round) {
    QList<QStringList> lines(std::uniform_int_distribution<int>(1, 3)(random));
    for (QStringList& line : lines) {
      for (int k = std::uniform_int_distribution<int>(1, 5)(random); k > 0; --k) line << pick(4);
    }
    const TextBox ascii = make_box(lines);
    QString joined;
    for (const QStringList& line : lines) joined += line.join(QString());
    if (!joined.contains(QStringLiteral("  "))) ++ascii_pages;
    QList<QStringList> marked = lines;
    marked.append({QStringLiteral("\u00E9")});
    const TextIndex fast(ascii);
    const TextIndex general(make_box(marked));
    for (int q = 0; q < 6; ++q) {
      const QString query = pick(4);
      for (const bool case_sensitive : {false, true}) {
        const MatchOptions options{.case_sensitive = case_sensitive, .shrink_ratio = 0};
        const QList<TextMatch> found = fast.find(query, options);
        ASSERT_EQ(found, general.find(query, options))
            << textutil::repr(joined).toStdString() << " / " << textutil::repr(query).toStdString();
        // The rectangles of the occurrences, each once, in the order they first come.
        QList<Rect> once;
        for (const TextMatch& m : found) {
          for (const Rect& r : m.rects) {
            if (!once.contains(r)) once.append(r);
          }
        }
        EXPECT_EQ(occurrence_rects(found), once);
      }
    }
  }
  EXPECT_GT(ascii_pages, 100);  // the one-pass reading was taken
}

// Each span that is not white space alone gives one word: its text stripped, as read. Spans
// of ASCII text take a shorter way there, which must give the same words as the long one.
TEST(WordsIn, EachSpanGivesItsTextStrippedAsRead) {
  const QString alphabet = QString::fromUtf16(u"aB1-.  \t\n\x1c\u00A0\u2003\uFB01\u00E9");
  std::mt19937 random(1220);
  for (int round = 0; round < 300; ++round) {
    QList<QStringList> lines(std::uniform_int_distribution<int>(1, 3)(random));
    for (QStringList& line : lines) {
      for (int k = std::uniform_int_distribution<int>(1, 6)(random); k > 0; --k) {
        QString text;
        // Mostly ASCII, as pages are; now and then a character beyond.
        const qsizetype letters = std::uniform_int_distribution<int>(0, 9)(random) == 0 ? alphabet.size() : 9;
        for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
          text += alphabet[std::uniform_int_distribution<qsizetype>(0, letters - 1)(random)];
        }
        line << text;
      }
    }
    const TextBox box = make_box(lines);
    QList<Word> expected;
    for (const TextLine& line : box.lines) {
      for (const TextSpan& span : line.spans) {
        if (is_whitespace_span(span)) continue;
        const auto [x0, y0, x1, y1] = span.rect;
        expected.append(Word{x0, y0, x1, y1, textutil::as_read(textutil::strip(span.text)), span.block_id,
                             span.line_id, static_cast<int>(expected.size()), span.angle});
      }
    }
    const QList<Word> words = words_in(box);
    ASSERT_EQ(words, expected) << round;
    for (const Word& w : words) EXPECT_FALSE(w.word.isEmpty());
  }
}

// Ligature glyphs are searched as their letters, on the page and in the query, and an
// occurrence that takes in part of a ligature takes in its span: "efrain" in "e\uFB00rain"
// finds the whole word, and so does a query pasted with the ligature.
TEST(TextIndex, LigaturesAreSearchedAsTheirLetters) {
  const QString email = QString::fromUtf16(u"e\uFB00rain.du\uFB03eld@example.org");  // "effrain.duffield@..."
  const TextBox box = make_box({{email, " ", "wrote"}, {"Copy", " ", QString::fromUtf16(u"sta\uFB00"), "  ", "only"}});
  const TextIndex index(box);
  const struct {
    QString query;
    QStringList found;  // the page's own texts of the occurrences
  } cases[] = {
      {"effrain.duffield@example.org", {email}},
      {QString::fromUtf16(u"du\uFB03eld"), {QString::fromUtf16(u"du\uFB03eld")}},
      {"duf", {QString::fromUtf16(u"du\uFB03")}},  // ends inside the ligature: the whole character is in
      {"ffield@", {QString::fromUtf16(u"\uFB03eld@")}},
      {"field", {QString::fromUtf16(u"\uFB03eld")}},
      {"staff only", {QString::fromUtf16(u"sta\uFB00  only")}},
      {"efr", {}},
  };
  for (const auto& c : cases) {
    const QList<TextMatch> matches = index.find(c.query, {.shrink_ratio = 0});
    EXPECT_EQ(texts_of(matches), c.found) << c.query.toStdString();
    // An occurrence anywhere in the e-mail covers the e-mail's span.
    if (!matches.isEmpty() && c.query != "staff only") {
      EXPECT_EQ(matches[0].rects, (QList<Rect>{box.lines[0].spans[0].rect})) << c.query.toStdString();
    }
  }
}

// --- the text members of a page ------------------------------------------------------------

TEST(PageText, WordsTextAndTextInRectangle) {
  QTemporaryDir dir;
  Document doc = Document::open(build_text_pdf(dir, {" John  Smith ", "Call now"}));
  const Page page = doc[0];
  EXPECT_FALSE(page.is_image_only());
  // Lines joined by a line feed; a run of blanks is read as one.
  EXPECT_EQ(page.extract_text(), " John Smith \n\nCall now\n");

  const QList<Word> words = page.get_words();
  QStringList texts;
  for (int i = 0; i < words.size(); ++i) {
    texts << words[i].word;
    EXPECT_EQ(words[i].word_no, i);
  }
  EXPECT_EQ(texts, (QStringList{"John", "Smith", "Call", "now"}));
  EXPECT_EQ(words[0].block_no, words[1].block_no);
  EXPECT_NE(words[1].block_no, words[2].block_no);
  EXPECT_LT(words[0].y1, words[2].y0);  // top-down: the first line is above

  const struct {
    const char* what;
    Rect rect;
    QString expected;
  } regions[] = {
      {"one word", Rect(words[0].x0, words[0].y0, words[0].x1, words[0].y1), "John"},
      {"the first line", Rect(0, words[0].y0, 612, words[0].y1), "John Smith"},
      {"touching a word's edge, over white space", Rect(words[0].x1, words[0].y0, words[0].x1 + 1, words[0].y1), ""},
      {"both lines", Rect(0, 0, 612, 792), "John Smith Call now"},
  };
  for (const auto& r : regions) EXPECT_EQ(page.get_textbox(r.rect), r.expected) << r.what;

  for (const QString kind : {"words", "WORDS", "text", ""}) {
    const auto result = page.get_text(kind);
    if (kind == "words") {
      EXPECT_EQ(std::get<QList<Word>>(result), words);
    } else {
      EXPECT_EQ(std::get<QString>(result), page.extract_text()) << kind.toStdString();
    }
  }
}

// The double-quote operator moves to the next line before it shows its string, as the
// single quote does: the value it shows is read on a line of its own, not glued to the line
// before ("Order 2024457-55-5462").
TEST(PageText, TheDoubleQuoteOperatorStartsANewLine) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  const QByteArray font = builder.font_resource(page);
  builder.add_raw_content(page, "BT " + font + " 12 Tf 14 TL 72 700 Td (Order 2024457) Tj 1 0 (523-41-7782) \" "
                                "0 0 (Kept line) \" ET");
  Document doc = Document::open(builder.save(dir.filePath("quote.pdf")));
  const Page p = doc[0];
  EXPECT_EQ(p.extract_text(), "Order 2024457\n\n523-41-7782\n\nKept line\n");
  const QList<Word> words = p.get_words();
  ASSERT_EQ(words.size(), 5);
  EXPECT_LT(words[1].y1, words[2].y0);  // the value lies below the line before
  EXPECT_LT(words[2].y1, words[3].y0);
  EXPECT_EQ(words[2].x0, words[0].x0);  // at the start of its line
}

// Glyphs inside marked content with /ActualText read as that text, as a copy gives it: a
// replacement on one line, a ligature inside a word, a word hyphenated over two lines
// (shared out over the lines by their glyphs). Where the glyphs read otherwise, their own
// reading follows the page's lines, line by line with the glyphs beside them, since every
// viewer draws them; where they read the same (white space aside), nothing follows.
TEST(PageText, ActualTextReadsAsACopyGivesItAndTheGlyphsAsDrawn) {
  struct Case {
    const char* name;
    QByteArray ops;
    QString text;
  };
  const Case cases[] = {
      {"other glyphs", "/Span << /ActualText (SSN 123) >> BDC BT /F1 12 Tf 72 700 Td (Ref 0000) Tj ET EMC",
       "SSN 123\n\nRef 0000"},
      {"a ligature", "BT /F1 12 Tf 72 700 Td (o) Tj /Span << /ActualText (ffi) >> BDC (X) Tj EMC (ce) Tj ET",
       "office\n\noXce"},
      {"hyphenated", "/Span << /ActualText (hyphenation) >> BDC BT /F1 12 Tf 72 700 Td (hyphen-) Tj 0 -30 Td (ation) Tj ET EMC",
       "hyphen\n\nation\n\nhyphen-\nation"},
      {"the same glyphs", "/Span << /ActualText (Ref 0000) >> BDC BT /F1 12 Tf 72 700 Td (Ref  0000) Tj ET EMC",
       "Ref 0000\n"},
      {"an empty text", "BT /F1 12 Tf 72 700 Td (SSN ) Tj /Span << /ActualText () >> BDC (123) Tj EMC ET", "SSN \n\nSSN 123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    PdfBuilder builder;
    const int page = builder.add_page();
    builder.font_resource(page);
    builder.add_raw_content(page, c.ops);
    Document doc = Document::open(builder.save(dir.filePath("actual.pdf")));
    EXPECT_EQ(doc[0].extract_text(), c.text);
  }
}

// Glyphs that read as their /ActualText but for letter case (small capitals) give their
// text twice, once in each reading, at the same place: a search finds it there once.
TEST(PageText, AnOccurrenceInBothReadingsIsOneHit) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.font_resource(page);
  builder.add_raw_content(page, "/Span << /ActualText (Jo Kim) >> BDC BT /F1 12 Tf 72 700 Td (JO KIM) Tj ET EMC");
  Document doc = Document::open(builder.save(dir.filePath("caps.pdf")));
  EXPECT_EQ(doc[0].extract_text(), QStringLiteral("Jo Kim\n\nJO KIM"));
  EXPECT_EQ(doc[0].search_for(QStringLiteral("jo kim")).size(), 1);
}

TEST(PageText, WordsFromAGivenTextBox) {
  QTemporaryDir dir;
  PdfBuilder builder;
  for (int i = 0; i < 2; ++i) builder.add_page();
  Document doc = Document::open(builder.save(dir.filePath("blank.pdf")));
  // The pages' text boxes are put into the cache before any page reads them.
  std::shared_ptr<MinerSession> session = doc.miner_session();
  session->seed(0, make_box({{"a", " ", "bb", " ", " John ", "\n"}, {"\u00a0", "Smith", "x"}}), {});
  session->seed(1, make_box({{" "}}), {});

  const QList<Word> words = doc[0].get_words();
  QStringList texts;
  for (const Word& w : words) texts << w.word + "/" + QString::number(w.word_no) + "/" + QString::number(w.block_no);
  EXPECT_EQ(texts, (QStringList{"a/0/0", "bb/1/0", "John/2/0", "Smith/3/1", "x/4/1"}));
  EXPECT_EQ(words[2], (Word{50, 100, 110, 112, "John", 0, 0, 2}));  // the whole span's rectangle
  // Kept spans are joined unstripped by one space, and read with a run of blanks as one;
  // "bb" ends at x = 40.
  EXPECT_EQ(doc[0].get_textbox(Rect(30, 100, 200, 112)), "bb John ");
  EXPECT_EQ(doc[0].get_textbox(Rect(40, 100, 200, 112)), " John ");  // touching "bb" only

  const Page space_only = doc[1];
  EXPECT_FALSE(space_only.is_image_only());  // a line of white space is still a line
  EXPECT_TRUE(space_only.get_words().isEmpty());
}

TEST(PageText, SearchForAcrossALineBreak) {
  QTemporaryDir dir;
  Document doc = Document::open(build_text_pdf(dir, {"Call John", "Smith now"}));
  const Page page = doc[0];
  const QList<Rect> rects = page.search_for("john  smith");
  ASSERT_EQ(rects.size(), 2);
  EXPECT_LT(rects[0].y1(), rects[1].y0());  // upper line first, the two apart

  const QList<Rect> unshrunk = page.search_for("john  smith", {}, 0.0);
  ASSERT_EQ(unshrunk.size(), 2);
  EXPECT_NEAR(rects[0].height(), unshrunk[0].height() * 0.7, 1e-9);
  EXPECT_EQ(page.search_for("JOHN").size(), 1);
}

// The index goes, the text box it was built from stays: a search after the release reads
// the page as the first search did, also once the page's content was rewritten since.
TEST(PageText, ASearchAfterTheIndexIsReleasedAnswersAsBefore) {
  QTemporaryDir dir;
  Document doc = Document::open(build_text_pdf(dir, {"Call John", "Smith now"}));
  const Page page = doc[0];
  const QList<Rect> rects = page.search_for("john smith");
  ASSERT_EQ(rects.size(), 2);
  const std::shared_ptr<const TextIndex> index = page.text_index();

  page.release_text_indexes();
  rewrite_page_text(doc, "Bobby Jones");
  EXPECT_EQ(page.search_for("john smith"), rects);
  EXPECT_NE(page.text_index(), index);  // built again
  EXPECT_TRUE(page.search_for("bobby").isEmpty());
  page.release_text_indexes();  // twice, and with nothing built, is harmless
  page.release_text_indexes();
  EXPECT_EQ(page.search_for("SMITH NOW").size(), 1);
}

TEST(PageText, PagesWithoutTextOrWithoutDocument) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  Document doc = Document::open(builder.save(dir.filePath("blank.pdf")));
  const Page opened = doc[0];
  const Page detached(builder.page_dict(0), 0);
  for (const Page* page : {&opened, &detached}) {
    EXPECT_TRUE(page->is_image_only());
    EXPECT_EQ(page->extract_text(), "");
    EXPECT_EQ(page->get_textbox(Rect(0, 0, 612, 792)), "");
    EXPECT_TRUE(page->get_words().isEmpty());
    EXPECT_TRUE(page->search_for("a").isEmpty());
  }
  EXPECT_TRUE(detached.widgets().isEmpty());
}

TEST(PageText, WidgetsInTopDownPageCoordinates) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int plain = builder.add_page();
  const int shifted = builder.add_page(PageOptions{.origin_y = 100});
  const int filled = builder.add_field(plain, {.name = "a", .value = "Ann", .rect = QRectF(100, 700, 100, 20)});
  const int empty = builder.add_field(shifted, {.name = "b", .value = "", .rect = QRectF(100, 800, 100, 20)});
  Document doc = Document::open(builder.save(dir.filePath("w.pdf")));

  const QList<FormWidget> first = doc[0].widgets();
  ASSERT_EQ(first.size(), 1);  // the field of the other page is not listed
  EXPECT_EQ(first[0], (FormWidget{filled, 1, QString("Ann"), Rect(100, 72, 200, 92)}));
  const QList<FormWidget> second = doc[1].widgets();
  ASSERT_EQ(second.size(), 1);
  EXPECT_EQ(second[0], (FormWidget{empty, 1, std::nullopt, Rect(100, 72, 200, 92)}));
}

// --- the cache of parsed pages -------------------------------------------------------------

TEST(MinerSession, EachPageOnceOutOfRangeEmptyFirstResultStays) {
  QTemporaryDir dir;
  Document doc = Document::open(build_text_pdf(dir, {"Alice"}));
  std::shared_ptr<MinerSession> session = doc.miner_session();
  EXPECT_FALSE(session->has_page(0));
  const auto first = session->page_result(0);
  EXPECT_EQ(session->page_result(0), first);  // the very same pair
  EXPECT_EQ(first->captured.glyphs.size(), 5);
  EXPECT_EQ(first->text_box.text(), "Alice\n");

  for (int outside : {-1, 1}) {
    EXPECT_EQ(*session->page_result(outside), PageResult{});
    EXPECT_TRUE(session->has_page(outside));
  }

  session->seed(0, TextBox{}, CapturedPage{});
  EXPECT_EQ(session->page_result(0), first);
  session->seed(7, make_box({{"seeded"}}), CapturedPage{});
  session->seed(7, TextBox{}, CapturedPage{});
  EXPECT_EQ(session->page_result(7)->text_box.text(), "seeded");

  // A page let go of is handed over and kept no more: a seed for it is refused, and asking
  // for it interprets it again.
  EXPECT_EQ(session->let_go_of_page(0), first);
  EXPECT_FALSE(session->has_page(0));
  session->seed(0, make_box({{"late"}}), CapturedPage{});
  EXPECT_FALSE(session->has_page(0));
  EXPECT_EQ(*session->page_result(0), *first);
  EXPECT_EQ(session->let_go_of_page(3), nullptr);
}

TEST(MinerSession, DocumentsShareACacheOnlyWhenTheirBytesAreTheSame) {
  QTemporaryDir dir;
  const QString path = build_text_pdf(dir, {"Alice"});
  const QDateTime mtime = QFileInfo(path).lastModified();
  Document first = Document::open(path);
  Document second = Document::open(path);
  EXPECT_EQ(first.miner_session(), second.miner_session());

  // The file is replaced by one of the same size and time stamp after `first` was
  // opened: `first` still reads what it opened, a document opened now reads the new text.
  QTemporaryDir other;
  const QString changed = build_text_pdf(other, {"Bobby"});
  ASSERT_EQ(QFileInfo(changed).size(), QFileInfo(path).size());
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::copy(changed, path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(mtime, QFileDevice::FileModificationTime));
  file.close();

  Document third = Document::open(path);
  EXPECT_NE(third.miner_session(), first.miner_session());
  EXPECT_EQ(first[0].extract_text(), "Alice\n");
  EXPECT_EQ(third[0].extract_text(), "Bobby\n");

  // Releasing one of two sharing documents leaves the other its cache.
  std::shared_ptr<MinerSession> shared = first.miner_session();
  second.close();
  EXPECT_EQ(first.miner_session(), shared);
}

TEST(MinerSession, CapturedStreamNumbersNameTheObjectsOfCopiedAndWrappedDocuments) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  QPDF& q = builder.qpdf();
  // Objects nobody refers to: a serialisation drops them and numbers the form lower.
  for (int i = 0; i < 5; ++i) q.makeIndirectObject(QPDFObjectHandle::newInteger(i));
  const QByteArray font = builder.font_resource(page);
  QPDFObjectHandle form = q.newStream("BT " + font.toStdString() + " 12 Tf 72 600 Td (Inside) Tj ET");
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Fm1", form);
  builder.page_dict(page).getKey("/Resources").replaceKey("/XObject", xobjects);
  builder.add_raw_content(page, "q /Fm1 Do Q");
  const QString path = builder.save(dir.filePath("form.pdf"));

  Document opened = Document::open(path);
  Document wrapped = Document::from_pikepdf(open_pdf_memory(builder.bytes()));
  Document copied = opened.copy();
  auto form_objid = [](const Document& doc) {
    return doc[0].pikepdf_page().getKey("/Resources").getKey("/XObject").getKey("/Fm1").getObjectID();
  };
  for (Document* doc : {&opened, &wrapped, &copied}) {
    const int live_objid = form_objid(*doc);
    const CapturedPage captured = doc->miner_session()->page_result(0)->captured;
    ASSERT_EQ(captured.glyphs.size(), 6);
    for (const CapturedGlyph& glyph : captured.glyphs) EXPECT_EQ(glyph.stream_objid, live_objid);
  }
  // The wrapped document's cache parses a serialisation whose numbers differ.
  const QByteArray serialised = wrapped.miner_session()->data();
  EXPECT_NE(capture_page_glyphs(serialised, 0).glyphs.front().stream_objid, form_objid(wrapped));
}

TEST(MinerSession, EditedDocumentReadsFreshTextWhileTheCaptureStaysPristine) {
  QTemporaryDir dir;
  Document doc = Document::open(build_text_pdf(dir, {"Alice"}));
  const Page before = doc[0];
  EXPECT_EQ(before.extract_text(), "Alice\n");
  std::shared_ptr<MinerSession> session = doc.miner_session();

  rewrite_page_text(doc, "Bobby Jones");
  EXPECT_TRUE(is_dirty(doc.pikepdf_obj().get()));
  EXPECT_EQ(doc[0].extract_text(), "Bobby Jones\n");
  EXPECT_EQ(before.extract_text(), "Alice\n");  // a Page keeps what it read
  EXPECT_EQ(doc.miner_session(), session);
  EXPECT_EQ(session->page_result(0)->text_box.text(), "Alice\n");
  EXPECT_EQ(session->page_result(0)->captured.glyphs.size(), 5);
  // A page asked to keep the text as opened reads the file's text, the edit notwithstanding,
  // from then on; one that has read already keeps what it read.
  const Page opened = doc[0];
  EXPECT_EQ(opened.keep_opened_text().text(), "Alice\n");
  EXPECT_EQ(opened.extract_text(), "Alice\n");
  EXPECT_EQ(opened.get_words().size(), 1);
  // What it kept taken out of it, it reads the document as it is now.
  const Page::KeptText kept = opened.take_kept_text();
  ASSERT_TRUE(kept.text_box);
  EXPECT_EQ(kept.text_box->text(), "Alice\n");
  EXPECT_EQ(opened.extract_text(), "Bobby Jones\n");
  const Page read_edited = doc[0];
  EXPECT_EQ(read_edited.extract_text(), "Bobby Jones\n");
  EXPECT_EQ(read_edited.keep_opened_text().text(), "Bobby Jones\n");

  // The parse of the edited document serves every read until the next change.
  const PdfPtr& pdf = doc.pikepdf_obj();
  EXPECT_EQ(live_session_for(pdf), live_session_for(pdf));
  rewrite_page_text(doc, "Carol");
  EXPECT_EQ(doc[0].extract_text(), "Carol\n");
  EXPECT_EQ(doc[0].get_words().size(), 1);
  doc[0].widgets();  // lends the document out without releasing its mark
  EXPECT_TRUE(is_dirty(pdf.get()));

  // Closing forgets the mark; a closed document's text cannot be read.
  doc.close();
  EXPECT_FALSE(is_dirty(pdf.get()));
  EXPECT_THROW(live_session_for(pdf), SablepageError);
}
