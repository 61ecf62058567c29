// The prefetch's records across the process boundary: exact round trips, and refusal of
// anything that is not a record.

#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/workers/internal/protocol.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QFile>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <unistd.h>

using namespace sablepage;

namespace {

// Through bytes, as the pipe carries them.
QCborValue over_the_wire(const QCborValue& value) {
  QCborStreamReader reader(value.toCbor());
  return QCborValue::fromCbor(reader);
}

const double TINY = std::numeric_limits<double>::denorm_min();
const double HUGE_ = std::numeric_limits<double>::max();
const double INF = std::numeric_limits<double>::infinity();

ExtractRecord awkward_record() {
  const QString lone_surrogate = QString(QChar(0xD83D)) + QStringLiteral("x");
  TextBox box{{TextLine{{TextSpan{"Zoë", Rect(72.123456789012345, 0.1 + 0.2, 100, 112), 0, 0, 270},
                         TextSpan{lone_surrogate, Rect(-0.0, -5e-324, 1e300, HUGE_), 0, 1},
                         TextSpan{QString(QChar(0)) + "\n", Rect(TINY, TINY, INF, INF), INT_MAX, INT_MIN}}},
               TextLine{},
               TextLine{{TextSpan{"", Rect(0, 0, 0, 0), 3, 0}, TextSpan{" ", Rect(1, 1, 2, 2), 3, 0},
                         TextSpan{QString(QChar(0xDC00)), Rect(2, 1, 3, 2), 3, 0}}}}};
  CapturedPage captured{{CapturedGlyph{std::nullopt, 0, Rect(1, 2, 3, 4), 500.25},
                         CapturedGlyph{12, 7, Rect(-0.0, 0.1, 0.30000000000000004, 1e-310), 0.0},
                         CapturedGlyph{INT_MAX, INT_MAX, Rect(0, 0, 0, 0), -1.5}},
                        {12, 40, 7},
                        {OpenMarkedContent{"/Span", ""}, OpenMarkedContent{lone_surrogate, "/Fm1"}}};
  QList<PlacedImageText> placed{PlacedImageText{"ID 123\nnext", {Word{1.5, 2.25, 3.125, 4.0625, "ID", 1, 2, 0},
                                                                  Word{5, 6, 7, 8, lone_surrogate, 1, 2, 1},
                                                                  Word{9, 6, 10, 8, "x", 1, 2, 2}}},
                                PlacedImageText{}};
  return ExtractRecord{41, box, captured, placed};
}

TEST(PrefetchRecords, RoundTripExactly) {
  const ExtractRecord record = awkward_record();
  const ExtractRecord without_ocr{0, {}, {}, std::nullopt};
  const ExtractRecord with_no_images{3, record.text_box, {}, QList<PlacedImageText>{}};
  for (const ExtractRecord& r : {record, without_ocr, with_no_images}) {
    SCOPED_TRACE(r.page_number);
    const QCborValue encoded = to_cbor(r);
    const ExtractRecord back = extract_record_from_cbor(over_the_wire(encoded));
    EXPECT_EQ(back, r);
    // Bit for bit, which == cannot tell for -0.0.
    EXPECT_EQ(to_cbor(back).toCbor(), encoded.toCbor());
  }
  EXPECT_TRUE(std::signbit(extract_record_from_cbor(to_cbor(record)).captured.glyphs[1].bbox.x0()));

  const ImageOcrRecord image{5, *record.placed};
  EXPECT_EQ(image_ocr_record_from_cbor(over_the_wire(to_cbor(image))), image);
}

// The texts of a decoded record share their storage: each still ends in a null, and a
// change to one, whoever else holds the others, changes no other.
TEST(PrefetchRecords, DecodedTextsActAsTextsOfTheirOwn) {
  TextBox box{{TextLine{{TextSpan{"Jane", Rect(0, 0, 1, 1), 0, 0}, TextSpan{" ", Rect(1, 0, 2, 1), 0, 0},
                         TextSpan{"Roe", Rect(2, 0, 3, 1), 0, 0}}},
               TextLine{{TextSpan{"12 Main", Rect(0, 1, 3, 2), 0, 1}}}}};
  const TextBox decoded = text_box_from_cbor(over_the_wire(to_cbor(box)));
  ASSERT_EQ(decoded, box);
  for (const TextLine& line : decoded.lines) {
    for (const TextSpan& span : line.spans) EXPECT_EQ(span.text.utf16()[span.text.size()], 0) << span.text.toStdString();
  }

  QString first = decoded.lines[0].spans[0].text;
  first += QStringLiteral(" Q. Public");
  first.prepend(QStringLiteral("Ms "));
  EXPECT_EQ(first, "Ms Jane Q. Public");
  EXPECT_EQ(decoded, box);

  // The last holder of the storage changes it in place: what the others held is gone.
  QString last;
  {
    TextBox alone = text_box_from_cbor(over_the_wire(to_cbor(box)));
    last = alone.lines[0].spans[2].text;
  }
  last.append(QStringLiteral(" Jr"));
  EXPECT_EQ(last, "Roe Jr");
  EXPECT_EQ(last.utf16()[last.size()], 0);
  last.append(QStringLiteral(" and more text than the storage had after it"));
  last.replace(0, 3, QStringLiteral("Doe"));
  EXPECT_EQ(last, "Doe Jr and more text than the storage had after it");
  EXPECT_EQ(last.utf16()[last.size()], 0);
}

// A worker writes each page's record straight into bytes (append_cbor) and sends them as a
// part already encoded: the bytes are those of the record's value, and so is the frame.
TEST(PrefetchRecords, WrittenAsTheirValuesEncode) {
  std::vector<ExtractRecord> records{awkward_record(), ExtractRecord{0, {}, {}, std::nullopt}};
  for (const char* file : {"015-arabic/habibi.pdf", "026-latex-multicolumn/multicolumn.pdf",
                           "011-google-doc-document/google-doc-document.pdf"}) {
    QFile in(testsupport::corpus_path(QString::fromLatin1(file)));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file;
    MinerSession session(in.readAll());
    for (int n = 0; n < 3; ++n) {
      const std::shared_ptr<const PageResult> page = session.page_result(n);
      records.push_back(ExtractRecord{n, page->text_box, page->captured, QList<PlacedImageText>{}});
    }
  }
  for (const ExtractRecord& r : records) {
    SCOPED_TRACE(r.page_number);
    QByteArray bytes("kept");  // appended to, as a sender's buffer is
    append_cbor(r, bytes);
    ASSERT_TRUE(bytes.startsWith("kept"));
    const QByteArray encoded = bytes.mid(4);
    EXPECT_EQ(encoded, to_cbor(r).toCbor());
    EXPECT_EQ(extract_record_from_cbor(over_the_wire(QCborValue::fromCbor(encoded))), r);
  }

  const QByteArray part = to_cbor(records.front()).toCbor();
  QCborMap map;
  map.insert(QStringLiteral("id"), 7);
  map.insert(QStringLiteral("part"), to_cbor(records.front()));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  workers::write_part_frame(fds[1], QCborValue(7), part);
  workers::write_frame(fds[1], map);
  ::close(fds[1]);
  QByteArray written;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) written.append(chunk, n);
  ::close(fds[0]);
  ASSERT_EQ(written.size() % 2, 0);
  EXPECT_EQ(written.first(written.size() / 2), written.sliced(written.size() / 2));
}

TEST(PrefetchRecords, RefuseWhatIsNoRecord) {
  // A record is [page, text box, capture, placed]; a text box is [line sizes, numbers
  // (eight per span, the last its text's length), texts].
  const QCborArray good = to_cbor(awkward_record()).toArray();
  const QCborArray box = good[1].toArray();
  const auto with = [](QCborArray array, qsizetype i, const QCborValue& v) {
    array[i] = v;
    return QCborValue(array);
  };
  const QCborTag tag = box[1].tag();
  // The record with the number at `index` of part `array` of `part` (an array of numbers)
  // replaced by `value`.
  const auto number_changed = [&](qsizetype part, qsizetype array, qsizetype index, double value) {
    const QCborArray parts = good[part].toArray();
    QByteArray changed = parts[array].taggedValue().toByteArray();
    std::memcpy(changed.data() + 8 * index, &value, 8);
    return with(good, part, with(parts, array, QCborValue(tag, changed)));
  };
  const auto numbers_with = [&](qsizetype index, double value) { return number_changed(1, 1, index, value); };
  const QByteArray numbers = box[1].taggedValue().toByteArray();
  // A capture is [glyph numbers (seven per glyph: object number, NaN for none, index, box,
  // width), scrub numbers, open sequences].
  const auto glyphs_with = [&](qsizetype index, double value) { return number_changed(2, 0, index, value); };
  const QByteArray texts = box[2].toByteArray();
  const double many = 1000;  // spans in the first line

  struct Case {
    const char* name;
    QCborValue value;
  };
  const Case cases[] = {
      {"not an array", QCborValue(7)},
      {"too few parts", QCborArray{good[0], good[1], good[2]}},
      {"page number as text", with(good, 0, QString("1"))},
      {"numbers cut short", with(good, 1, with(box, 1, QCborValue(tag, numbers.chopped(8))))},
      {"numbers without their tag", with(good, 1, with(box, 1, numbers))},
      {"a fractional block number", numbers_with(4, 0.5)},
      {"a fractional writing direction", numbers_with(6, 0.5)},
      {"a block number that is no number", numbers_with(4, std::nan(""))},
      {"a line number beyond an int", numbers_with(5, 3e9)},
      {"a fractional object number", glyphs_with(0, 0.5)},
      {"an object number beyond an int", glyphs_with(7, -1e10)},
      {"an infinite glyph index", glyphs_with(1, INF)},
      {"a text longer than the texts", numbers_with(7, 1e6)},
      {"a negative text length", numbers_with(7, -1)},
      {"lines that claim more spans", with(good, 1, with(box, 0, QCborValue(tag, QByteArray(reinterpret_cast<const char*>(&many), 8))))},
      {"texts as a text string", with(good, 1, with(box, 2, QString("abc")))},
      {"texts of an odd byte count", with(good, 1, with(box, 2, texts + 'x'))},
      {"texts left over", with(good, 1, with(box, 2, texts + "xy"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(extract_record_from_cbor(c.value), RecordFormatError);
  }
}

}  // namespace
