#pragma once

#include <QString>
#include <QStringList>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <optional>
#include <set>

// Small readers of the qpdf object model that every part of the library shares.
namespace sablepage {

// The textual form of a PDF object wherever the library compares or returns text:
// a text string decoded by the PDF text-string rules (UTF-16BE after a byte-order mark,
// PDFDocEncoding otherwise), a name with its leading slash ("/Tx"), a number in decimal,
// a boolean as "true"/"false", an array as the textual forms of its items joined by ", "
// (a multiple-selection choice value). Anything else (null, dictionary, stream) has none.
std::optional<QString> object_text(QPDFObjectHandle obj);

// Identity of an object: (object number, generation), (0, 0) for a direct object.
inline QPDFObjGen identity(QPDFObjectHandle obj) { return obj.getObjGen(); }

// Walks of structure read from a file go no deeper than this and never visit an
// indirect object twice, so a crafted file can neither loop nor exhaust the stack.
inline constexpr int MAX_WALK_DEPTH = 64;

// Records the identity of an indirect object; false when it was seen already.
// Direct objects have no identity of their own and are always "new".
bool first_visit(std::set<QPDFObjGen>& seen, QPDFObjectHandle obj);

// Calls `visit` with every dictionary of the document: each indirect dictionary, each
// stream's dictionary, and every direct dictionary inside them (an annotation's action, a
// resource dictionary written inline), each once. For stores that any object may carry
// (/Metadata) and references that any object may hold (a /Dest). Indirect objects that
// nothing references any more are visited too; the save does not write them.
void for_each_dictionary(QPDF& pdf, const std::function<void(QPDFObjectHandle dict)>& visit);

// The texts a value holds, whatever its type: what a file stores in a key that expects
// another type (a note's /Subj written as a dictionary, its /Contents or a field's /V as a
// stream) still reaches the reader that looks for values. A string, name, number or boolean
// gives its textual form (object_text); an array or dictionary the texts of its items, in
// order (dictionary keys are not texts); a stream its decoded data read as a text string (as
// PDF text streams are). `complete` is false when something was left unread: a stream whose
// filters cannot be undone or that decodes to more than MAX_HELD_STREAM_BYTES, items nested
// deeper than MAX_WALK_DEPTH or past MAX_HELD_ITEMS. Each indirect object is read once, so a
// loop ends. Never throws: a read that fails counts as unread.
struct HeldTexts {
  QStringList texts;
  bool complete = true;
};
inline constexpr qsizetype MAX_HELD_STREAM_BYTES = qsizetype(16) << 20;
inline constexpr int MAX_HELD_ITEMS = 4096;
HeldTexts held_texts(QPDFObjectHandle obj);

// How far up a form field's /Parent chain its inheritable entries (/FT, /V, /DV, /Opt, /Ff,
// /TU) are looked for, and its clearing goes: the field and this many ancestors. Viewers
// follow the chain to its top; real forms nest a few levels, so a chain that runs on beyond
// is named as unread wherever it is cut.
inline constexpr int MAX_FIELD_ANCESTORS = MAX_WALK_DEPTH;

// Where an inheritable field entry stands: `holder` is the first dictionary of the /Parent
// chain, starting with the field itself, that has `key` (a null value counts as absent);
// absent when none has it. `cut` is true when the chain went on past MAX_FIELD_ANCESTORS, so
// that an ancestor beyond may hold it; a chain that loops back ends without being cut. A
// chain that cannot be read ends there, as not found.
struct InheritedEntry {
  std::optional<QPDFObjectHandle> holder;
  bool cut = false;
};
InheritedEntry inherited_field_entry(QPDFObjectHandle field, const std::string& key);

// An attribute of a page, inherited from the page tree when the page lacks it
// (/Rotate, /MediaBox, /CropBox, /Resources). Absent when no ancestor has it.
std::optional<QPDFObjectHandle> inherited_page_attribute(QPDFObjectHandle page, const std::string& key);

// The resources a Form XObject's content resolves its names through: its own /Resources,
// or, for a Form without them (written for PDF before 1.2, or with an empty direct
// dictionary), those of the stream that draws it. Own /Resources that are not a
// dictionary give null. Glyph capture, glyph removal and the image passes all use this, so
// they resolve a name to the same font or XObject.
QPDFObjectHandle form_resources(QPDFObjectHandle form, QPDFObjectHandle invoking_resources);

// The rectangle of a rectangle array (/MediaBox, /CropBox, /Rect, /BBox) with its corners
// put in order (x0 <= x1, y0 <= y1), whichever two opposite corners the file wrote; absent
// when it has fewer than four entries or one of them is not a finite number.
struct Box4 {
  double x0, y0, x1, y1;
};
std::optional<Box4> read_box(QPDFObjectHandle array);

// The part of `rect` (x0, y0, x1, y1 with x0 <= x1, y0 <= y1) that lies in `box` (corners
// in any order): what is written for a rectangle painted on a page, so that a box far
// outside the page never puts numbers into the content that readers refuse. Absent when
// it lies wholly outside `box` or a coordinate is not finite.
std::optional<Box4> clip_to_box(const Box4& rect, const Box4& box);

}  // namespace sablepage
