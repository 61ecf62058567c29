/*
 * Assembles a minimal CFF font program byte by byte and wraps such a program in a PDF font on a
 * page. The Top DICT holds offsets to parts that come after it, so cff_program fixes that DICT's
 * size first, works out the offsets, and only then writes it. The sizes and the final
 * concatenation must follow the same order of parts.
 */
#include "support/font_programs.h"

#include <string>
#include <vector>

namespace testsupport {

namespace {

// Most significant byte first: 391 in two bytes gives 0x01 0x87.
QByteArray big_endian(quint32 value, int bytes) {
  QByteArray out;
  for (int i = bytes - 1; i >= 0; --i) out.append(char((value >> (8 * i)) & 0xff));
  return out;
}

// A CFF INDEX with four-byte offsets.
QByteArray cff_index(const std::vector<QByteArray>& items) {
  // An empty INDEX is only its zero count, with no offset size and no offsets.
  if (items.empty()) return QByteArray(2, '\0');
  QByteArray out = big_endian(quint32(items.size()), 2) + char(4);
  // Offsets count from 1 and there is one more than there are items, the last marking the end:
  // items of 3 and 2 bytes give 1, 4, 6.
  quint32 offset = 1;
  out += big_endian(offset, 4);
  for (const QByteArray& item : items) out += big_endian(offset += quint32(item.size()), 4);
  for (const QByteArray& item : items) out += item;
  return out;
}

// A DICT operand in its five-byte form, so that a DICT's size does not depend on its values.
QByteArray cff_int(quint32 value) { return char(29) + big_endian(value, 4); }

}  // namespace

QByteArray cff_program(const QByteArray& name, const std::map<int, QByteArray>& glyphs) {
  std::vector<QByteArray> strings;
  QByteArray charset(1, '\0'), encoding(1, '\0');  // both format 0
  // The count is a single byte, so at most 255 glyphs fit, and the codes must lie in 0 to 255.
  encoding += char(glyphs.size());
  std::vector<QByteArray> charstrings{QByteArray(1, char(14))};  // .notdef: endchar
  // Charset, encoding and charstrings are parallel lists, so each pass must append to all of them.
  // Glyph numbers follow ascending code: {65: A, 66: B} makes A glyph 1 with string 391 and B
  // glyph 2 with string 392. Only the charstrings have an entry for .notdef, which the other two
  // leave implied.
  for (const auto& [code, glyph] : glyphs) {
    charset += big_endian(quint32(391 + strings.size()), 2);  // custom strings follow the 391 standard ones
    strings.push_back(glyph);
    encoding += char(code);
    charstrings.push_back(QByteArray(1, char(14)));
  }
  const QByteArray private_dict("\x8b\x14", 2);  // defaultWidthX 0

  const QByteArray header("\x01\x00\x04\x04", 4);
  const QByteArray names = cff_index({name});
  const QByteArray string_index = cff_index(strings);
  const QByteArray global_subrs = cff_index({});
  // Three entries of a five-byte operand and a one-byte operator, then Private with two operands
  // and its operator: 29 bytes. Adding or dropping an entry in `top` must change this sum, or the
  // offsets below go wrong.
  constexpr int TOP_DICT_SIZE = 3 * 6 + 11;
  const int top_index_size = 2 + 1 + 2 * 4 + TOP_DICT_SIZE;
  // Offsets count from the start of the program. For the name "Test" and glyphs A and B the parts
  // take 4 + 15 + 40 + 17 + 2 bytes, so the charset is at 78, the encoding at 83, the charstrings
  // at 87 and the private DICT at 109.
  const quint32 charset_at = quint32(header.size() + names.size() + top_index_size + string_index.size() + global_subrs.size());
  const quint32 encoding_at = charset_at + quint32(charset.size());
  const quint32 charstrings_at = encoding_at + quint32(encoding.size());
  const QByteArray charstring_index = cff_index(charstrings);
  const quint32 private_at = charstrings_at + quint32(charstring_index.size());
  // Operands come before their operator, and Private takes its size first, then its offset.
  const QByteArray top = cff_int(charset_at) + char(15) + cff_int(encoding_at) + char(16) + cff_int(charstrings_at) +
                         char(17) + cff_int(quint32(private_dict.size())) + cff_int(private_at) + char(18);
  return header + names + cff_index({top}) + string_index + global_subrs + charset + encoding + charstring_index +
         private_dict;
}

void add_cff_font(PdfBuilder& builder, int page, const QByteArray& resource, const QByteArray& program,
                  const QByteArray& encoding) {
  QPDF& pdf = builder.qpdf();
  QPDFObjectHandle file = QPDFObjectHandle::newStream(&pdf, program.toStdString());
  file.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1C"));
  QPDFObjectHandle descriptor = QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName /ProgramOnly /Flags 4 /FontBBox [0 -200 500 700] /ItalicAngle 0 "
      "/Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 >>");
  descriptor.replaceKey("/FontFile3", pdf.makeIndirectObject(file));
  std::string widths;
  for (int i = 0; i < 256; ++i) widths += " 500";
  QPDFObjectHandle font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /ProgramOnly /FirstChar 0 "
                                                  "/LastChar 255 /Widths [" + widths + "] >>");
  font.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
  // Without /Encoding a reader falls back on the encoding inside the program, which is where
  // cff_program puts the codes.
  if (!encoding.isEmpty()) font.replaceKey("/Encoding", QPDFObjectHandle::parse(encoding.toStdString()));
  QPDFObjectHandle resources = builder.page_resources(page);
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    builder.page_dict(page).replaceKey("/Resources", resources);
  }
  // Fonts already on the page stay; only one under the same resource name is replaced.
  if (!resources.getKey("/Font").isDictionary()) resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
  resources.getKey("/Font").replaceKey("/" + resource.toStdString(), pdf.makeIndirectObject(font));
}

}  // namespace testsupport
