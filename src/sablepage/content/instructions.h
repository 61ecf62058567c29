#pragma once

#include <QByteArray>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Content streams as lists of instructions, for everything that reads or rewrites page
// and Form XObject content: glyph removal, image redaction, overlays and probes.
//
// An instruction is an operator with the operands that precede it, as PDF objects (numbers,
// strings, names, arrays, dictionaries). A whole inline image ("BI" dictionary "ID" data
// "EI") is one instruction. Parsing reads the tokens qpdf's content tokenizer reads (and finds
// the end of inline image data by qpdf's own search); operands are direct
// objects that belong to no document, so instruction lists may be kept, edited and moved
// between documents freely.
//
// What a caller may rely on:
// - unparse_content(parse(x)) parses back to the same instructions; instructions whose
//   operands came from a parse are written with the same values (a real keeps its digits,
//   a string its bytes, a name its characters).
// - Damaged content is read the way viewers read it, without failing: tokens that cannot be
//   an operand (a stray ")" or "}", an unterminated string at the end) and operands that no
//   operator takes (at the end of the stream, or in front of an inline image) draw nothing
//   and are left out; a dictionary with an odd number of items gets null as its last value;
//   an inline image whose data never ends is dropped with what follows it.
// - The page's streams of an array-valued /Contents are read as one stream, with a line
//   break between two streams where the first does not end in one.
namespace sablepage {

struct ContentInstruction {
  // The operator as written ("Tj", "'", "BDC"); "BI" for an inline image.
  std::string op;
  // For an inline image: the keys and values of its dictionary, in order.
  std::vector<QPDFObjectHandle> operands;
  // Inline images only: the bytes between "ID " and "EI" exactly as read (usually ending
  // in the white space before "EI").
  std::optional<std::string> image_data;

  ContentInstruction() = default;
  explicit ContentInstruction(std::string op, std::vector<QPDFObjectHandle> operands = {})
      : op(std::move(op)), operands(std::move(operands)) {}
  static ContentInstruction inline_image(std::vector<QPDFObjectHandle> dictionary, std::string data);

  bool is_inline_image() const { return image_data.has_value(); }

  // Same operator, same image data and operands that unparse alike.
  friend bool operator==(const ContentInstruction& a, const ContentInstruction& b);
};

using ContentInstructions = std::vector<ContentInstruction>;

// Parses unencoded content-stream bytes.
ContentInstructions parse_content_bytes(const QByteArray& data);
ContentInstructions parse_content_bytes(std::string_view data);
ContentInstructions parse_content_bytes(const std::string& data);
inline ContentInstructions parse_content_bytes(const char* data) { return parse_content_bytes(std::string_view(data)); }

// Whether `content` draws no XObject and no inline image and names no shared property list
// (which a walk over it would change in place): whatever its redaction changes is its own.
bool draws_own_content_only(const ContentInstructions& content);

// Content parsed before it is needed: `instructions` is parse_content_bytes(`bytes`), so a
// caller whose content has exactly these bytes may take the instructions instead of parsing.
struct ParsedContent {
  std::string bytes;
  ContentInstructions instructions;
  // draws_own_content_only(instructions), where it was worked out with the parse.
  std::optional<bool> own_content_only{};
};

// The content of a page dictionary (every stream of /Contents, in order; a page without
// /Contents has none) or of one stream (a Form XObject), decoded through every filter
// that content can carry (RunLength too; not the image-only ones). Decoding errors of qpdf (a filter it cannot decode,
// damaged data) propagate. The rewriters store edited content unfiltered, and the save
// compresses it.
ContentInstructions parse_content(QPDFObjectHandle page_or_stream);
// The decoded bytes that parse_content reads. A stream under a filter that content cannot
// carry throws SablepageError naming the stream and its filter.
std::string content_bytes(QPDFObjectHandle page_or_stream);
// The streams whose content content_bytes joins, in order: the stream itself, or every
// stream of a page dictionary's /Contents (one stream, or the streams of an array).
std::vector<QPDFObjectHandle> content_streams_of(QPDFObjectHandle page_or_stream);

// The offsets in `content` at which "BI" stands as a word (no letter or digit on either
// side): every place where an inline image may begin, found without a parse. A "BI" inside
// a string, a comment or image data is among them too.
std::vector<std::size_t> inline_image_keywords(const std::string& content);

// Whether the content of a page dictionary or a Form XObject draws an inline image. Only
// content that holds an inline_image_keywords offset is parsed; a stream under a filter that
// content cannot carry is passed over (the unread-content walk names it). Decoding errors of
// damaged data propagate.
bool draws_inline_image(QPDFObjectHandle page_or_stream);
// The same of decoded content bytes (content_bytes'), read without the objects.
bool content_draws_inline_image(const std::string& content);

// Whether every filter of the stream can be decoded as content is decoded (here and by the
// text interpreter); a stream without filters can.
bool content_filters_decodable(QPDFObjectHandle stream);

// The filter names of a stream as written ("/RunLengthDecode", "/ASCIIHexDecode /FlateDecode").
QString stream_filter_names(QPDFObjectHandle stream);

// Content-stream bytes: each instruction on a line of its own, operands separated by
// single spaces and written as qpdf writes objects.
QByteArray unparse_content(const ContentInstructions& instructions);
// The same bytes, appended to `out`: for a writer that puts more around them.
void append_unparsed(std::string& out, const ContentInstructions& instructions);

// Makes one new unfiltered stream holding `data` and sets it as the page's /Contents,
// replacing a single stream or an array alike. The old streams are left as they are; the
// page no longer refers to them.
void replace_page_content(QPDF& pdf, QPDFObjectHandle page, const QByteArray& data);

// The page's own /Resources, made the page's own first when it is inherited (a copy of
// the inherited dictionary, so that the existing content keeps every name it uses).
QPDFObjectHandle own_page_resources(QPDFObjectHandle page);

// Replaces the data of an existing stream (a Form XObject) by unencoded bytes, dropping
// its filter.
void replace_stream_content(QPDFObjectHandle stream, const QByteArray& data);

// A real-number operand with qpdf's default formatting (at most six decimals, trailing
// zeros and a bare decimal point dropped).
QPDFObjectHandle real_operand(double value);
// Appends real_operand(value) as unparse_content writes it, without making the object.
void append_real(std::string& out, double value);

}  // namespace sablepage
