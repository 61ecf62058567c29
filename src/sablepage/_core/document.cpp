// The document object itself: opening, pages, copying and sanitation. Its members that
// read text, prefetch, strip metadata or save are defined with the code that does that work.

#include "sablepage/_core/document.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "textutil/text.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace sablepage {
namespace {

std::shared_ptr<QPDF> open_file(const QString& path, const std::optional<QString>& password) {
  auto qpdf = QPDF::create();
  const QByteArray name = QFile::encodeName(path);
  const std::string pass = password ? password->toStdString() : std::string();
  qpdf->processFile(name.constData(), password ? pass.c_str() : nullptr);
  return qpdf;
}

// The whole file, read once. The document is parsed from these bytes, never from the
// file again, so that the cache of parsed pages describes exactly the document's objects
// even when the file changes on disk while the document is open.
QByteArray read_file(const QString& path) {
  QFile file(path);
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
  }
  return bytes;
}

std::shared_ptr<QPDF> open_bytes(const QString& path, const QByteArray& bytes, const std::optional<QString>& password) {
  auto qpdf = QPDF::create();
  const std::string pass = password ? password->toStdString() : std::string();
  qpdf->processMemoryFile(QFile::encodeName(path).constData(), bytes.constData(), static_cast<size_t>(bytes.size()),
                          password ? pass.c_str() : nullptr);
  return qpdf;
}

// A copy of `value` owned by `target`: indirect objects are copied with everything they
// reference; direct containers are rebuilt item by item, since qpdf copies only indirect
// objects across documents.
QPDFObjectHandle copy_foreign_value(QPDF& target, QPDFObjectHandle value, int depth = 0) {
  if (value.isIndirect()) return target.copyForeignObject(value);
  if (depth >= MAX_WALK_DEPTH) return QPDFObjectHandle::newNull();
  if (value.isArray()) {
    QPDFObjectHandle out = QPDFObjectHandle::newArray();
    for (int i = 0, n = value.getArrayNItems(); i < n; ++i) {
      out.appendItem(copy_foreign_value(target, value.getArrayItem(i), depth + 1));
    }
    return out;
  }
  if (value.isDictionary()) {
    QPDFObjectHandle out = QPDFObjectHandle::newDictionary();
    for (const std::string& key : value.getKeys()) {
      out.replaceKey(key, copy_foreign_value(target, value.getKey(key), depth + 1));
    }
    return out;
  }
  return value.shallowCopy();
}

}  // namespace

Document::Document(PdfPtr pdf, std::optional<QString> source_path, std::optional<QByteArray> source_bytes,
                   bool was_encrypted)
    : pdf_(std::move(pdf)),
      source_path_(std::move(source_path)),
      source_bytes_(std::move(source_bytes)),
      was_encrypted_(was_encrypted) {}

Document::~Document() { release(); }

Document::Document(Document&& other) noexcept
    : pdf_(std::move(other.pdf_)),
      source_path_(std::move(other.source_path_)),
      source_bytes_(std::move(other.source_bytes_)),
      read_bytes_(std::move(other.read_bytes_)),
      was_encrypted_(other.was_encrypted_),
      owns_pdf_(other.owns_pdf_) {
  other.pdf_.reset();
}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    release();
    pdf_ = std::move(other.pdf_);
    source_path_ = std::move(other.source_path_);
    source_bytes_ = std::move(other.source_bytes_);
    read_bytes_ = std::move(other.read_bytes_);
    was_encrypted_ = other.was_encrypted_;
    owns_pdf_ = other.owns_pdf_;
    other.pdf_.reset();
  }
  return *this;
}

void Document::release() noexcept {
  if (pdf_ && owns_pdf_) {
    try {
      release_pdf(pdf_.get());
    } catch (...) {
    }
  }
}

Document Document::open(const QString& path, const std::optional<QString>& password) {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) throw DocumentOpenError(QStringLiteral("File not found: ") + path);

  QByteArray bytes;
  std::shared_ptr<QPDF> qpdf;
  try {
    bytes = read_file(path);
    qpdf = open_bytes(path, bytes, password);
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) std::throw_with_nested(EncryptionError(e.what()));
    std::throw_with_nested(DocumentOpenError(e.what()));
  } catch (const std::runtime_error& e) {
    // qpdf reports some damage (and unreadable files) as plain runtime errors.
    std::throw_with_nested(DocumentOpenError(e.what()));
  }

  if (qpdf->isEncrypted()) {
    QByteArray decrypted_bytes = serialise_pdf(*qpdf);
    qpdf->closeInputSource();
    PdfPtr decrypted = open_pdf_memory(decrypted_bytes);
    // The decrypted bytes are the source bytes, which the cache of parsed pages reads.
    return Document(std::move(decrypted), std::nullopt, std::move(decrypted_bytes), true);
  }
  Document doc(Pdf::adopt(std::move(qpdf), path, bytes), path);
  doc.read_bytes_ = std::move(bytes);
  return doc;
}

Document Document::from_bytes(QByteArray bytes) {
  PdfPtr pdf;
  try {
    pdf = open_pdf_memory(bytes);
  } catch (const std::exception& e) {
    std::throw_with_nested(DocumentOpenError(e.what()));
  }
  return Document(std::move(pdf), std::nullopt, std::move(bytes), false);
}

Document Document::from_pikepdf(PdfPtr pdf) { return Document(std::move(pdf)); }

Document Document::borrowing(PdfPtr pdf) {
  Document doc(std::move(pdf));
  doc.owns_pdf_ = false;
  return doc;
}

QPDF& Document::qpdf() const {
  if (!pdf_) throw SablepageError("Document is closed");
  return pdf_->qpdf();
}

bool Document::is_closed() const { return !pdf_ || pdf_->is_closed(); }

const PdfPtr& Document::pikepdf_obj() const {
  qpdf();  // throws once closed
  return pdf_;
}

int Document::size() const { return static_cast<int>(qpdf().getAllPages().size()); }

Page Document::operator[](int index) const {
  const std::vector<QPDFObjectHandle>& pages = qpdf().getAllPages();
  const int count = static_cast<int>(pages.size());
  if (index < 0) index += count;
  if (index < 0 || index >= count) {
    throw std::out_of_range(QStringLiteral("Page index %1 out of range for %2-page document")
                                .arg(index)
                                .arg(count)
                                .toStdString());
  }
  return Page(pages[static_cast<size_t>(index)], index, pdf_, source_path_, read_bytes_ ? read_bytes_ : source_bytes_);
}

QList<Page> Document::pages() const {
  QList<Page> out;
  const int count = size();
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.append((*this)[i]);
  return out;
}

bool Document::needs_pass() const { return qpdf().isEncrypted(); }

bool Document::authenticate(const QString& password) {
  qpdf();
  if (!source_path_) return false;
  std::shared_ptr<QPDF> reopened;
  try {
    reopened = open_file(*source_path_, password);
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return false;
    throw;
  }
  // The old PDF object stays alive for the pages that still hold it.
  release();
  pdf_ = Pdf::adopt(std::move(reopened), source_path_);
  read_bytes_.reset();  // the cache serialises the reopened document instead
  owns_pdf_ = true;
  return true;
}

void Document::close() {
  if (!pdf_) return;
  pdf_->close();
  if (owns_pdf_) release_pdf(pdf_.get());
}

std::shared_ptr<void> Document::close_keeping_caches() {
  if (!pdf_) return nullptr;
  pdf_->close();
  return owns_pdf_ ? release_pdf_keeping_caches(pdf_.get()) : nullptr;
}

QString Document::to_string() const {
  QString shown = source_path_ && !source_path_->isEmpty() ? *source_path_ : QStringLiteral("<memory>");
  shown.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return QStringLiteral("Document('%1', pages=%2)").arg(shown).arg(size());
}

Document Document::copy() const {
  QPDF& source = qpdf();
  auto target = QPDF::create();
  target->emptyPDF();
  // Stream data is copied now, so the copy stays whole after this document is closed.
  source.setImmediateCopyFrom(true);
  QPDFPageDocumentHelper pages(*target);
  for (const QPDFObjectHandle& page : source.getAllPages()) pages.addPage(QPDFPageObjectHelper(page), false);

  QPDFObjectHandle info = source.getTrailer().getKey("/Info");
  if (info.isDictionary() && !info.getKeys().empty()) {
    QPDFObjectHandle copied = target->makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (const std::string& key : info.getKeys()) copied.replaceKey(key, copy_foreign_value(*target, info.getKey(key)));
    target->getTrailer().replaceKey("/Info", copied);
  }
  return Document(Pdf::adopt(std::move(target)), source_path_);
}

// --- sanitation -------------------------------------------------------------------

void Document::strip_redaction_residue(const QList<int>& page_numbers) {
  QPDF& q = qpdf();
  mark_dirty(pdf_.get());
  const std::vector<QPDFObjectHandle>& pages = q.getAllPages();
  for (int n : page_numbers) {
    if (n < 0 || n >= static_cast<int>(pages.size())) continue;
    QPDFObjectHandle page = pages[static_cast<size_t>(n)];
    for (const char* key : {"/Thumb", "/PieceInfo"}) {
      if (!page.hasKey(key)) continue;
      pdf_->drop_object(page.getKey(key));
      page.removeKey(key);
    }
  }
  try {
    QPDFObjectHandle root = q.getRoot();
    if (root.hasKey("/PieceInfo")) root.removeKey("/PieceInfo");
  } catch (const std::exception&) {
    // A damaged catalog keeps what cannot be removed; the pages above are clean.
  }
}

QStringList Document::attachment_names() const {
  QPDF& q = qpdf();
  try {
    QPDFEmbeddedFileDocumentHelper files(q);
    QStringList names;
    for (const auto& [name, spec] : files.getEmbeddedFiles()) names << QString::fromStdString(name);
    return names;
  } catch (const std::exception&) {
    try {
      QPDFObjectHandle names = q.getRoot().getKey("/Names");
      if (names.isDictionary() && names.hasKey("/EmbeddedFiles")) return {QStringLiteral("(unreadable attachment name)")};
    } catch (const std::exception&) {
    }
    return {};
  }
}

QStringList Document::outline_titles() const {
  QPDF& q = qpdf();
  QStringList titles;
  try {
    QPDFObjectHandle outlines = q.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary()) return titles;
    std::vector<QPDFObjectHandle> stack;
    if (outlines.hasKey("/First")) stack.push_back(outlines.getKey("/First"));
    std::set<QPDFObjGen> visited;
    while (!stack.empty() && titles.size() < MAX_OUTLINE_TITLES) {
      QPDFObjectHandle item = stack.back();
      stack.pop_back();
      if (!item.isDictionary() || item.isStream()) continue;
      if (!first_visit(visited, item)) continue;
      if (item.hasKey("/Title")) {
        if (auto title = object_text(item.getKey("/Title"))) titles << *title;
      }
      // Children come before the next sibling: /First is pushed last.
      if (item.hasKey("/Next")) stack.push_back(item.getKey("/Next"));
      if (item.hasKey("/First")) stack.push_back(item.getKey("/First"));
    }
  } catch (const std::exception&) {
    // A damaged outline yields the titles read so far.
  }
  return titles;
}

bool Document::has_javascript() const {
  QPDF& q = qpdf();
  try {
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary() && names.hasKey("/JavaScript")) return true;
    QPDFObjectHandle action = root.getKey("/OpenAction");
    if (action.isDictionary()) {
      const QString type = object_text(action.getKey("/S")).value_or(QString());
      if (type == QLatin1String("/JavaScript")) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

namespace {

// Drops what shows or repeats a dictionary's value: its appearances, the icons a button
// shows (/MK /I, /RI, /IX, which a viewer draws when it makes the appearance afresh), its
// rich-text and default values.
void drop_shown_value(QPDFObjectHandle dict) {
  for (const char* key : {"/AP", "/RV", "/DV"}) {
    if (dict.hasKey(key)) dict.removeKey(key);
  }
  QPDFObjectHandle captions = dict.getKey("/MK");
  if (!captions.isDictionary()) return;
  for (const char* key : {"/I", "/RI", "/IX"}) {
    if (captions.hasKey(key)) captions.removeKey(key);
  }
}

// Empties one field dictionary's value and drops its appearances and copies of the value.
void clear_field_dictionary(QPDFObjectHandle dict) {
  try {
    dict.replaceKey("/V", QPDFObjectHandle::newString(""));
    drop_shown_value(dict);
  } catch (const std::exception&) {
    // One unwritable dictionary must not stop the clearing of the rest of the field.
  }
}

// The widgets among `field`'s kids: a field shown by several widgets (radio groups,
// repeated fields) keeps its value in each widget's appearance. Kids that are fields of
// their own (they have /T) are not among them.
std::vector<QPDFObjectHandle> widget_kids(QPDFObjectHandle field, std::set<QPDFObjGen>& seen) {
  std::vector<QPDFObjectHandle> out;
  try {
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (!kids.isArray()) return out;
    for (int i = 0, n = kids.getArrayNItems(); i < n; ++i) {
      QPDFObjectHandle kid = kids.getArrayItem(i);
      if (!kid.isDictionary() || kid.hasKey("/T")) continue;
      if (first_visit(seen, kid)) out.push_back(kid);
    }
  } catch (const std::exception&) {
  }
  return out;
}

// Drops the appearance (and any stored value) of every widget among `field`'s kids.
void clear_widget_kids(QPDFObjectHandle field, std::set<QPDFObjGen>& seen) {
  for (QPDFObjectHandle kid : widget_kids(field, seen)) {
    try {
      if (kid.hasKey("/V")) kid.replaceKey("/V", QPDFObjectHandle::newString(""));
      drop_shown_value(kid);
    } catch (const std::exception&) {
    }
  }
}

bool holds_any(const QString& text, const QStringList& values) {
  const QString folded = textutil::casefold(text);
  for (const QString& value : values) {
    const QString needle = textutil::casefold(textutil::strip(value));
    if (!needle.isEmpty() && folded.contains(needle)) return true;
  }
  return false;
}

// Whether a stored entry holds one of `values`, whatever type the file gave it.
bool entry_holds_any(QPDFObjectHandle obj, const QStringList& values) {
  const QStringList texts = held_texts(obj).texts;
  return std::any_of(texts.cbegin(), texts.cend(), [&](const QString& text) { return holds_any(text, values); });
}

// The text of a state name, without its slash, as a reader compares it with a value.
QString state_text(const std::string& name) {
  return QString::fromUtf8(name.size() > 1 ? name.substr(1) : std::string());
}

// Whether `field` or an ancestor of it says that it is a button.
bool is_button(QPDFObjectHandle field) {
  InheritedEntry typed = inherited_field_entry(field, "/FT");
  return typed.holder && typed.holder->getKey("/FT").isNameAndEquals("/Btn");
}

// The object with this number, whatever its generation.
QPDFObjectHandle object_by_number(QPDF& q, int xref) {
  for (const auto& [id, entry] : q.getXRefTable()) {
    if (id.getObj() == xref) return q.getObject(id);
  }
  return q.getObject(xref, 0);
}

}  // namespace

void clear_field_values(QPDFObjectHandle field) {
  std::set<QPDFObjGen> seen_kids;
  clear_field_dictionary(field);
  clear_widget_kids(field, seen_kids);
}

bool remove_stored_texts(QPDFObjectHandle field, const QStringList& values) {
  bool removed = false;
  try {
    for (const char* key : {"/TU", "/TM"}) {
      if (field.hasKey(key) && entry_holds_any(field.getKey(key), values)) {
        field.removeKey(key);
        removed = true;
      }
    }
    QPDFObjectHandle captions = field.getKey("/MK");
    if (captions.isDictionary()) {
      for (const char* key : {"/CA", "/RC", "/AC"}) {
        if (captions.hasKey(key) && entry_holds_any(captions.getKey(key), values)) {
          captions.removeKey(key);
          removed = true;
        }
      }
    }
    QPDFObjectHandle options = field.getKey("/Opt");
    if (options.isArray()) {
      // A button's options are the export values of its widgets, one per kid in order: an
      // entry is replaced where it stands, so that the others keep naming their widgets.
      const bool button = is_button(field);
      std::vector<QPDFObjectHandle> kept;
      bool held = false;
      for (int i = 0, n = options.getArrayNItems(); i < n; ++i) {
        QPDFObjectHandle option = options.getArrayItem(i);
        if (!entry_holds_any(option, values)) {
          kept.push_back(option);
          continue;
        }
        held = true;
        if (button) kept.push_back(QPDFObjectHandle::newUnicodeString(QStringLiteral("Option %1").arg(i + 1).toStdString()));
      }
      if (held) {
        removed = true;
        field.replaceKey("/Opt", QPDFObjectHandle::newArray(kept));
        // The selection counts positions in the options as they were.
        if (!button && field.hasKey("/I")) field.removeKey("/I");
      }
    }
  } catch (const std::exception&) {
    // An unwritable field keeps what could not be removed; the output check sees it.
  }
  return removed;
}

bool rename_state_names(const std::vector<QPDFObjectHandle>& fields, const QStringList& values) {
  if (values.isEmpty()) return false;
  // Every dictionary that names the states: the fields given and their widget kids.
  std::vector<QPDFObjectHandle> scope;
  std::set<QPDFObjGen> seen;
  for (QPDFObjectHandle field : fields) {
    if (!field.isDictionary() || !first_visit(seen, field)) continue;
    scope.push_back(field);
    for (QPDFObjectHandle kid : widget_kids(field, seen)) scope.push_back(kid);
  }
  static const char* const NAMED[] = {"/V", "/DV", "/AS"};
  static const char* const APPEARANCES[] = {"/N", "/D", "/R"};
  std::set<std::string> used;
  std::vector<std::string> doomed;
  const auto note = [&](const std::string& name) {
    if (!used.insert(name).second || name == "/Off") return;
    if (holds_any(state_text(name), values)) doomed.push_back(name);
  };
  for (QPDFObjectHandle dict : scope) {
    try {
      for (const char* key : NAMED) {
        QPDFObjectHandle value = dict.getKey(key);
        if (value.isName()) note(value.getName());
      }
      QPDFObjectHandle ap = dict.getKey("/AP");
      if (!ap.isDictionary()) continue;
      for (const char* kind : APPEARANCES) {
        QPDFObjectHandle states = ap.getKey(kind);
        if (!states.isDictionary() || states.isStream()) continue;
        for (const std::string& state : states.getKeys()) note(state);
      }
    } catch (const std::exception&) {
    }
  }
  if (doomed.empty()) return false;

  // Fresh names that no state of the field has: /On, /On2, /On3, ...
  std::map<std::string, std::string> renamed;
  int next = 1;
  for (const std::string& name : doomed) {
    std::string fresh;
    do {
      fresh = next == 1 ? std::string("/On") : "/On" + std::to_string(next);
      ++next;
    } while (used.count(fresh) != 0);
    used.insert(fresh);
    renamed.emplace(name, fresh);
  }
  for (QPDFObjectHandle dict : scope) {
    try {
      for (const char* key : NAMED) {
        QPDFObjectHandle value = dict.getKey(key);
        if (!value.isName()) continue;
        if (const auto it = renamed.find(value.getName()); it != renamed.end()) {
          dict.replaceKey(key, QPDFObjectHandle::newName(it->second));
        }
      }
      QPDFObjectHandle ap = dict.getKey("/AP");
      if (!ap.isDictionary()) continue;
      for (const char* kind : APPEARANCES) {
        QPDFObjectHandle states = ap.getKey(kind);
        if (!states.isDictionary() || states.isStream()) continue;
        for (const auto& [old_name, fresh] : renamed) {
          if (!states.hasKey(old_name)) continue;
          QPDFObjectHandle appearance = states.getKey(old_name);
          states.removeKey(old_name);
          states.replaceKey(fresh, appearance);
        }
      }
    } catch (const std::exception&) {
      // A dictionary that cannot be written keeps its names; the output check sees them.
    }
  }
  return true;
}

void Document::clear_form_field(int xref, const QStringList& values) {
  QPDF& q = qpdf();
  mark_dirty(pdf_.get());
  QPDFObjectHandle current;
  try {
    current = object_by_number(q, xref);
  } catch (const std::exception&) {
    return;
  }
  // The widget and every field above it, as far as its inherited value is read.
  std::vector<QPDFObjectHandle> chain;
  std::set<QPDFObjGen> seen;
  for (int up = 0; up <= MAX_FIELD_ANCESTORS && current.isDictionary(); ++up) {
    if (!first_visit(seen, current)) break;
    chain.push_back(current);
    try {
      if (!current.hasKey("/Parent")) break;
      current = current.getKey("/Parent");
    } catch (const std::exception&) {
      break;
    }
  }
  // State names are renamed first, while every appearance still lists them.
  rename_state_names(chain, values);
  std::set<QPDFObjGen> seen_kids;
  for (QPDFObjectHandle dict : chain) {
    clear_field_dictionary(dict);
    if (!values.isEmpty()) remove_stored_texts(dict, values);
    clear_widget_kids(dict, seen_kids);
  }
  strip_xfa_packet(q);
}

void strip_xfa_packet(QPDF& pdf) {
  try {
    QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
    if (acroform.isDictionary() && acroform.hasKey("/XFA")) acroform.removeKey("/XFA");
  } catch (const std::exception&) {
  }
}

}  // namespace sablepage
