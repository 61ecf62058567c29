// The pass over a page gives the same characters, words, boxes and glyph keys as it always
// has, on the files of real producers: every page of each file is written out (each span's
// text and box, each glyph's stream, index, box and width, the forms to scrub and the
// sequences left open) and the whole compared with a digest taken when the pass was
// known to be right. A change that means to read a page otherwise updates the table.

#include "sablepage/text/extraction/miner_session.h"
#include "support/corpus.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace sablepage;

namespace {

// Every reading of one page's pass written out: each span's text and box, each glyph's key,
// box and width, the forms to scrub and the sequences left open; numbers to a ten-thousandth.
QByteArray page_form(const sablepage::PageResult& result) {
  QByteArray out;
  const auto number = [&out](double v) {
    out += QByteArray::number(v, 'f', 4);
    out += ' ';
  };
  const auto rect = [&](const sablepage::Rect& r) {
    number(r.x0());
    number(r.y0());
    number(r.x1());
    number(r.y1());
  };
  const auto text = [&out](const QString& t) {
    out += QByteArray(reinterpret_cast<const char*>(t.constData()), t.size() * 2).toHex();
    out += ' ';
  };
  for (const sablepage::TextLine& line : result.text_box.lines) {
    for (const sablepage::TextSpan& span : line.spans) {
      text(span.text);
      rect(span.rect);
      number(span.block_id);
      number(span.line_id);
      number(span.angle);
    }
    out += '\n';
  }
  for (const sablepage::CapturedGlyph& glyph : result.captured.glyphs) {
    number(glyph.stream_objid.value_or(-1));
    number(glyph.local_index);
    rect(glyph.bbox);
    number(glyph.width_1k);
  }
  out += '\n';
  for (const int objid : result.captured.scrub_objids) number(objid);
  for (const sablepage::OpenMarkedContent& open : result.captured.open_marked) {
    text(open.tag);
    text(open.form);
  }
  return out;
}

enum class Source { Corpus, TestData };

struct Reading {
  Source source;
  const char* file;
  int pages;
  const char* digest;  // SHA-1 of every page's page_form, each followed by a form feed
};

const Reading READINGS[] = {
    {Source::Corpus, "001-trivial/minimal-document.pdf", 1, "8df6736124cd09db174ced94b083a66013374469"},
    {Source::Corpus, "002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 1, "46888e936aa0e32c8fa6f87f661e7b25035deb7c"},
    {Source::Corpus, "003-pdflatex-image/pdflatex-image.pdf", 1, "446c6649932f020457ec89daa09bbd68ba88affa"},
    {Source::Corpus, "004-pdflatex-4-pages/pdflatex-4-pages.pdf", 4, "8736445fa4a3048d006d17273336c44aa900ef08"},
    {Source::Corpus, "006-pdflatex-outline/pdflatex-outline.pdf", 4, "f9ee588ebfe5711ef52f2c49109a3f58ab237e47"},
    {Source::Corpus, "007-imagemagick-images/imagemagick-ASCII85Decode.pdf", 1, "6da06dc567f6bb5f67481526dfe5eb9a7ba69209"},
    {Source::Corpus, "007-imagemagick-images/imagemagick-CCITTFaxDecode.pdf", 1, "6da06dc567f6bb5f67481526dfe5eb9a7ba69209"},
    {Source::Corpus, "007-imagemagick-images/imagemagick-images.pdf", 6, "93a8d15fa0ae64863c12c0b8d2f95a66aba05b3a"},
    {Source::Corpus, "007-imagemagick-images/imagemagick-lzw.pdf", 1, "6da06dc567f6bb5f67481526dfe5eb9a7ba69209"},
    {Source::Corpus, "008-reportlab-inline-image/inline-image.pdf", 1, "6199512fc0ffbd9071b9c353c3aed14eb6a8ef07"},
    {Source::Corpus, "009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 117, "4f7d5ef83fff7c02e691f1cb0945e4b0182f0cc7"},
    {Source::Corpus, "010-pdflatex-forms/pdflatex-forms.pdf", 1, "a5d9cef8938776cc2f17cfc6e6e83ae453bf53d4"},
    {Source::Corpus, "011-google-doc-document/google-doc-document.pdf", 1, "bc38dba2c64bd8f73a35fc98516b4b64edca47a8"},
    {Source::Corpus, "012-libreoffice-form/libreoffice-form.pdf", 1, "52df4926140c54319680273c304812a8325ac7f7"},
    {Source::Corpus, "013-reportlab-overlay/reportlab-overlay.pdf", 1, "70e07bfc846f23a0437b9124d38f8b6601564369"},
    {Source::Corpus, "014-outlines/mistitled_outlines_example.pdf", 4, "f9ee588ebfe5711ef52f2c49109a3f58ab237e47"},
    {Source::Corpus, "015-arabic/habibi-oneline-cmap.pdf", 1, "75caf82b32e41c41882804b31af8dbdb54429f8d"},
    {Source::Corpus, "015-arabic/habibi-rotated.pdf", 4, "20eab28f50438cd72a2d84c6e3a8867b9134cbf1"},
    {Source::Corpus, "015-arabic/habibi.pdf", 1, "75caf82b32e41c41882804b31af8dbdb54429f8d"},
    {Source::Corpus, "016-libre-office-link/libre-office-link.pdf", 1, "9234e88707b41fd3ea355794f0a7e35dc08ddd14"},
    {Source::Corpus, "018-base64-image/base64image.pdf", 1, "e9a35c747897ff7bb3915af033a0b92023f12967"},
    {Source::Corpus, "019-grayscale-image/grayscale-image.pdf", 1, "6da06dc567f6bb5f67481526dfe5eb9a7ba69209"},
    {Source::Corpus, "020-xmp/xmp-metadata.pdf", 1, "e46cceb92c42a51cb508c7ca8dbabc693d360bfe"},
    {Source::Corpus, "021-pdfa/crazyones-pdfa.pdf", 1, "f331b2ad6660eee1d94e037efd0737978fa465e5"},
    {Source::Corpus, "022-pdfkit/pdfkit.pdf", 1, "9e708dd34cde4bdf0465de88ae536d28a9f509fd"},
    {Source::Corpus, "023-cmyk-image/cmyk-image.pdf", 1, "6da06dc567f6bb5f67481526dfe5eb9a7ba69209"},
    {Source::Corpus, "024-annotations/annotated_pdf.pdf", 1, "1ca378fbca7534dd05384ed854bcef1b97121717"},
    {Source::Corpus, "025-attachment/with-attachment.pdf", 1, "8df6736124cd09db174ced94b083a66013374469"},
    {Source::Corpus, "026-latex-multicolumn/multicolumn.pdf", 3, "0cd699f525fbd45b82df8bad8b8d940f1d0463f6"},
    {Source::TestData, "producers/chromium_justified.pdf", 1, "075eaece573ca7c8dc36d00d2412f58e455928af"},
    {Source::TestData, "producers/chromium_ligatures.pdf", 1, "7e4c124d2bf4ea3c33dcbf72a6a8c59d377896fa"},
    {Source::TestData, "producers/chromium_small_caps.pdf", 1, "de9a0fd6caf673dc6c09a819ccfc04f9b6f9b073"},
    {Source::TestData, "producers/chromium_table.pdf", 1, "3564a772895e01312fda4d742a9f724359120b86"},
    {Source::TestData, "producers/chromium_table_paragraph.pdf", 1, "5c1c8886601100ece7474be7489d232613ef7d86"},
    {Source::TestData, "producers/tagged_link_chromium.pdf", 1, "1b6597daad40d814e602a58dbeeacee51f6742c8"},
    {Source::TestData, "producers/tagged_link_writer.pdf", 1, "dc73ae2fe4673a89a48e7d94f0088fd681733b2e"},
};

QString path_of(const Reading& reading) {
  const QString file = QString::fromLatin1(reading.file);
  return reading.source == Source::Corpus ? testsupport::corpus_path(file)
                                          : QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/") + file;
}

}  // namespace

TEST(PageResults, EveryPageOfRealFilesReadsAsBefore) {
  for (const Reading& reading : READINGS) {
    SCOPED_TRACE(reading.file);
    QFile file(path_of(reading));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    MinerSession session(file.readAll());
    QCryptographicHash hash(QCryptographicHash::Sha1);
    int pages = 0;
    for (; session.read_parsed_page(pages, [](QPDFObjectHandle) { return true; }); ++pages) {
      hash.addData(page_form(*session.page_result(pages)));
      hash.addData("\f");
    }
    EXPECT_EQ(pages, reading.pages);
    EXPECT_EQ(hash.result().toHex(), QByteArray(reading.digest));
  }
}

// Readers of the pages ahead on several threads at once, each page interpreted on a parse of
// its reader's own, read what one thread reads through the cache's own passes: every span,
// every glyph with its stream's number as the open document has it (a cache made from a
// serialisation translates them), and the content bytes of every page.
TEST(PageResults, ReadersApartOnSeveralThreadsReadWhatTheCacheReads) {
  MinerSession::Renumbering renumbering;
  for (int n = 1; n < 5000; ++n) renumbering.emplace(n, n + 7000);
  constexpr int THREADS = 4;
  for (const Reading& reading : READINGS) {
    SCOPED_TRACE(reading.file);
    QFile file(path_of(reading));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    MinerSession apart(bytes, renumbering);
    MinerSession single(bytes, renumbering);

    std::vector<std::shared_ptr<const PageResult>> results(reading.pages);
    std::vector<std::string> contents(reading.pages);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&] {
        for (int n; (n = next++) < reading.pages;) {
          apart.read_page_apart(n, [&](QPDFObjectHandle page) {
            contents[n] = content_bytes(page);
            return true;
          });
          results[n] = apart.page_result_apart(n);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();

    for (int n = 0; n < reading.pages; ++n) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(results[n]);
      EXPECT_EQ(*results[n], *single.page_result(n));
      EXPECT_EQ(results[n], apart.page_result(n));  // kept as a pass's result
      single.read_parsed_page(n, [&](QPDFObjectHandle page) {
        EXPECT_EQ(contents[n], content_bytes(page));
        return true;
      });
    }
    // A page outside the document reads as the cache's own pass reads it.
    EXPECT_EQ(*apart.page_result_apart(reading.pages), PageResult());
    EXPECT_FALSE(apart.read_page_apart(reading.pages, [](QPDFObjectHandle) { return true; }));
  }
}
