#include "sablepage/text/miner/interpreter.h"

#include "sablepage/_core/objects.h"
#include "sablepage/text/miner/geometry.h"

#include <QLoggingCategory>

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcInterpreter, "sablepage.text.miner.interpreter")

namespace sablepage::miner {

// The state of one stream being interpreted. A form gets a fresh one, as the reference
// engine gives it a fresh interpreter: its text state does not come from the invoker.
struct PageInterpreter::Frame {
  QPDFObjectHandle fonts;     // /Font of the resources in force, or null
  QPDFObjectHandle xobjects;  // /XObject of the resources in force, or null
  QPDFObjectHandle resources;
  std::vector<std::pair<std::string, std::shared_ptr<Font>>> fontmap;  // fonts looked up so far
  Matrix ctm = MATRIX_IDENTITY;
  TextState text;
  std::vector<std::pair<Matrix, TextState>> saved;  // q ... Q
  std::size_t unsaved = 0;                          // q operators beyond MAX_SAVED_STATES
  OperandStack args;
  QString form;  // the resource name of the Form XObject drawn, slash included; empty for the page
  // Open marked-content sequences: the tag and /ActualText of each, its /Alt and /E, the
  // number of the page's characters drawn before it opened, and whether it opened inside a
  // sequence with a text of its own (in this stream or in one that draws it).
  struct Marked {
    QString tag;
    std::optional<QString> actual_text;
    QStringList alternates;
    std::size_t first_char = 0;
    bool nested = false;
  };
  std::vector<Marked> marked;
  std::size_t unmarked = 0;  // sequences opened beyond MAX_MARKED_DEPTH
};

namespace {

bool all_numbers(std::span<const Operand> args) {
  for (const Operand& o : args) {
    if (!o.is_number()) return false;
  }
  return true;
}

// Collects decoded bytes up to a limit and drops the rest.
class BoundedSink : public Pipeline {
 public:
  BoundedSink(std::string& out, std::size_t limit) : Pipeline("content stream", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    const std::size_t room = limit_ > out_.size() ? limit_ - out_.size() : 0;
    if (len > room) truncated_ = true;
    out_.append(reinterpret_cast<const char*>(data), std::min(len, room));
  }
  void finish() override {}
  bool truncated() const { return truncated_; }

 private:
  std::string& out_;
  std::size_t limit_;
  bool truncated_ = false;
};

}  // namespace

std::string decode_content(QPDFObjectHandle stream, std::size_t limit) {
  std::string data;
  BoundedSink sink(data, limit);
  bool attempted = false;
  stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
  if (sink.truncated()) qCWarning(lcInterpreter) << "content stream cut at" << limit << "bytes";
  // Without decoding, the bytes are still encoded: nothing in them can be read as content.
  if (!attempted) {
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    if (filter.isName() || (filter.isArray() && filter.getArrayNItems() > 0)) data.clear();
  }
  return data;
}

PageInterpreter::PageInterpreter(ResourceManager& rsrcmgr, LayoutDevice& device)
    : rsrcmgr_(rsrcmgr), device_(device) {}

PageInterpreter::~PageInterpreter() = default;

void PageInterpreter::process_page(const PageSetup& page) {
  const Matrix ctm = page.initial_ctm();
  device_.begin_page(page, ctm);
  // The streams of /Contents are one sequence; a line break keeps a token from running on
  // from one stream into the next.
  form_data_.clear();  // forms are decoded once per page
  content_budget_ = MAX_CONTENT_BYTES;
  open_texts_ = 0;
  std::string data;
  for (std::size_t i = 0; i < page.contents.size() && data.size() < content_budget_; ++i) {
    if (i > 0) data.push_back('\n');
    data += decode_content(page.contents[i], content_budget_ - data.size());
  }
  content_budget_ -= data.size();
  render_contents(page.resources, data, ctm, QString());
  device_.end_page(page);
}

void PageInterpreter::render_contents(QPDFObjectHandle resources, const std::string& data, const Matrix& ctm,
                                      const QString& form) {
  Frame frame;
  frame.form = form;
  frame.resources = resources;
  if (resources.isDictionary()) {
    if (QPDFObjectHandle fonts = resources.getKey("/Font"); fonts.isDictionary()) frame.fonts = fonts;
    if (QPDFObjectHandle xobjects = resources.getKey("/XObject"); xobjects.isDictionary()) frame.xobjects = xobjects;
  }
  frame.ctm = ctm;
  device_.set_ctm(ctm);

  Frame* outer = std::exchange(frame_, &frame);
  struct Restore {
    Frame*& current;
    Frame* outer;
    ~Restore() { current = outer; }
  } restore{frame_, outer};
  execute(data);
  // A sequence left open at the end of its stream ends there: it encloses what the stream
  // drew after it, the Forms the stream drew included, and nothing the invoking stream
  // draws next. One that carries a text of its own is reported.
  while (!frame.marked.empty()) end_marked(true);
}

void PageInterpreter::execute(const std::string& data) {
  ContentParser parser(data);
  OperandStack& args = frame_->args;
  Op op;
  while (parser.next(args, op)) {
    if (op == Op::Unknown) continue;
    const int count = operand_count(op);
    if (count < 0) {
      // Colour components: how many depends on the colour space, and none is used here.
      args.clear();
      continue;
    }
    const auto n = static_cast<std::size_t>(count);
    if (args.size() < n) {
      // Too few operands: they are used up and the operator does nothing.
      args.clear();
      continue;
    }
    run(op, args.top(n));
    args.pop(n);
  }
}

void PageInterpreter::run(Op op, std::span<const Operand> a) {
  Frame& fr = *frame_;
  TextState& ts = fr.text;
  switch (op) {
    case Op::q:
      if (fr.saved.size() < MAX_SAVED_STATES) fr.saved.emplace_back(fr.ctm, ts);
      else ++fr.unsaved;
      break;
    case Op::Q:
      if (fr.unsaved > 0) {
        --fr.unsaved;
      } else if (!fr.saved.empty()) {
        std::tie(fr.ctm, ts) = std::move(fr.saved.back());
        fr.saved.pop_back();
        device_.set_ctm(fr.ctm);
      }
      break;
    case Op::cm:
      if (!all_numbers(a)) break;
      fr.ctm = mult_matrix({a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number}, fr.ctm);
      device_.set_ctm(fr.ctm);
      break;
    case Op::BT:
      ts.reset();
      break;
    case Op::Tc:
      if (a[0].is_number()) ts.charspace = a[0].number;
      break;
    case Op::Tw:
      if (a[0].is_number()) ts.wordspace = a[0].number;
      break;
    case Op::Tz:
      if (a[0].is_number()) ts.scaling = a[0].number;
      break;
    case Op::TL:
      if (a[0].is_number()) ts.leading = -a[0].number;
      break;
    case Op::Tr:
      if (a[0].is_number() && std::abs(a[0].number) < 1e6) ts.render = static_cast<int>(a[0].number);
      break;
    case Op::Ts:
      if (a[0].is_number()) ts.rise = a[0].number;
      break;
    case Op::Tf:
      if (a[1].is_number()) set_font(a[0], a[1].number);
      break;
    case Op::Td:
    case Op::TD: {
      if (!all_numbers(a)) break;
      const double tx = a[0].number, ty = a[1].number;
      const auto [ma, mb, mc, md, me, mf] = ts.matrix;
      ts.matrix = {ma, mb, mc, md, tx * ma + ty * mc + me, tx * mb + ty * md + mf};
      if (op == Op::TD) ts.leading = ty;
      ts.linematrix = {0, 0};
      break;
    }
    case Op::Tm:
      if (!all_numbers(a)) break;
      ts.matrix = {a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number};
      ts.linematrix = {0, 0};
      break;
    case Op::T_star:
    case Op::quote:
    case Op::double_quote: {
      // " sets the spacings, then moves to the next line and shows as ' does: every viewer
      // and text extractor put its text on a line of its own, so it must not be read glued
      // to the line before.
      if (op == Op::double_quote) {
        if (a[0].is_number()) ts.wordspace = a[0].number;
        if (a[1].is_number()) ts.charspace = a[1].number;
      }
      const auto [ma, mb, mc, md, me, mf] = ts.matrix;
      ts.matrix = {ma, mb, mc, md, ts.leading * mc + me, ts.leading * md + mf};
      ts.linematrix = {0, 0};
      if (op == Op::quote) show(a);
      if (op == Op::double_quote) show(a.subspan(2));
      break;
    }
    case Op::Tj:
      show(a);
      break;
    case Op::TJ:
      if (a[0].type == Operand::Type::Array) {
        show(fr.args.elements(a[0]));
      } else if (a[0].type == Operand::Type::String) {
        // A string where the array belongs is read as the array of its byte values.
        std::vector<Operand> numbers;
        for (const char byte : fr.args.bytes(a[0])) {
          numbers.push_back({Operand::Type::Number, double(static_cast<unsigned char>(byte)), 0, 0});
        }
        show(numbers);
      }
      break;
    case Op::EI:
      if (a[0].type == Operand::Type::InlineImage && a[0].number != 0) {
        device_.begin_figure(QString(), {0, 0, 1, 1}, MATRIX_IDENTITY);
        device_.render_image(QString());
        device_.end_figure();
      }
      break;
    case Op::Do:
      if (a[0].type == Operand::Type::Name) {
        const QByteArrayView name = fr.args.bytes(a[0]);
        do_Do(std::string(name.data(), static_cast<std::size_t>(name.size())));
      } else {
        do_Do(std::nullopt);
      }
      break;
    case Op::BMC:
      begin_marked(a[0], nullptr);
      break;
    case Op::BDC:
      begin_marked(a[0], &a[1]);
      break;
    case Op::EMC:
      end_marked();
      break;
    default:
      // Paths, colours, clipping, other marked content and compatibility sections draw no text.
      break;
  }
}

void PageInterpreter::show(std::span<const Operand> seq) {
  if (!frame_->text.font) return;
  device_.render_string(frame_->text, seq, frame_->args);
}

void PageInterpreter::set_font(const Operand& name, double size) {
  Frame& fr = *frame_;
  std::shared_ptr<Font> font;
  if (name.type == Operand::Type::Name) {
    const QByteArrayView view = fr.args.bytes(name);
    const std::string key(view.data(), static_cast<std::size_t>(view.size()));
    for (const auto& [cached, cached_font] : fr.fontmap) {
      if (cached == key) {
        font = cached_font;
        break;
      }
    }
    if (!font && fr.fonts.isDictionary() && fr.fonts.hasKey("/" + key)) {
      QPDFObjectHandle font_dict = fr.fonts.getKey("/" + key);
      font = rsrcmgr_.get_font(font_dict.isDictionary() ? font_dict : QPDFObjectHandle::newDictionary());
      fr.fontmap.emplace_back(key, font);
    }
  }
  if (!font) {
    // A name the resources do not define gives a font without widths or text.
    if (!unknown_font_) unknown_font_ = rsrcmgr_.get_font(QPDFObjectHandle::newDictionary());
    font = unknown_font_;
  }
  fr.text.font = std::move(font);
  fr.text.fontsize = size;
}

void PageInterpreter::begin_marked(const Operand& tag, const Operand* properties) {
  Frame& fr = *frame_;
  if (fr.marked.size() >= MAX_MARKED_DEPTH) {
    ++fr.unmarked;
    return;
  }
  // The texts the property list gives: inline, or in the /Properties resource it names.
  QPDFObjectHandle named;
  if (properties && properties->type == Operand::Type::Name && fr.resources.isDictionary()) {
    named = fr.resources.getKey("/Properties");
    const QByteArrayView name = fr.args.bytes(*properties);
    if (named.isDictionary()) named = named.getKey("/" + std::string(name.data(), std::size_t(name.size())));
  }
  const auto property_text = [&](QByteArrayView key) -> std::optional<QString> {
    if (!properties) return std::nullopt;
    if (properties->type == Operand::Type::Dictionary) {
      std::optional<QString> found;
      const std::span<const Operand> items = fr.args.elements(*properties);
      for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].type != Operand::Type::Name || fr.args.bytes(items[i]) != key) continue;
        if (items[i + 1].type == Operand::Type::String) {
          const QByteArrayView bytes = fr.args.bytes(items[i + 1]);
          found = QString::fromStdString(
              QPDFObjectHandle::newString(std::string(bytes.data(), std::size_t(bytes.size()))).getUTF8Value());
        }
      }
      return found;
    }
    if (!named.isDictionary()) return std::nullopt;
    QPDFObjectHandle value = named.getKey("/" + std::string(key.data(), std::size_t(key.size())));
    if (!value.isString()) return std::nullopt;
    return QString::fromStdString(value.getUTF8Value());
  };
  std::optional<QString> text = property_text("ActualText");
  QStringList alternates;
  for (const char* key : {"Alt", "E"}) {
    if (std::optional<QString> alternate = property_text(key)) alternates << *alternate;
  }
  QString tag_name;
  if (tag.type == Operand::Type::Name) {
    const QByteArrayView bytes = fr.args.bytes(tag);
    tag_name = QLatin1Char('/') + QString::fromUtf8(bytes.data(), bytes.size());
  }
  // The text of the outermost sequence is laid over everything it encloses, as a copy gives
  // it; the texts of the sequences inside it are kept as readings of their own.
  const bool nested = text && open_texts_ > 0;
  if (text) ++open_texts_;
  fr.marked.push_back(
      {std::move(tag_name), std::move(text), std::move(alternates), device_.page().chars().size(), nested});
}

void PageInterpreter::end_marked(bool at_stream_end) {
  Frame& fr = *frame_;
  if (fr.unmarked > 0) {
    --fr.unmarked;
    return;
  }
  if (fr.marked.empty()) return;
  Frame::Marked done = std::move(fr.marked.back());
  fr.marked.pop_back();
  for (const QString& alternate : done.alternates) device_.note_alternate_text(done.first_char, alternate);
  if (!done.actual_text) return;
  --open_texts_;
  if (at_stream_end) device_.unclosed_sequence(done.tag, fr.form);
  if (done.nested) {
    device_.note_alternate_text(done.first_char, *done.actual_text);
  } else {
    device_.replace_text(done.first_char, *done.actual_text);
  }
}

QPDFObjectHandle PageInterpreter::xobject_entry(const std::string& name) const {
  if (!frame_ || !frame_->xobjects.isDictionary()) return QPDFObjectHandle::newNull();
  return frame_->xobjects.getKey("/" + name);
}

const Matrix& PageInterpreter::ctm() const { return frame_->ctm; }

const std::string& PageInterpreter::form_content(QPDFObjectHandle stream) {
  const QPDFObjGen id = stream.getObjGen();
  auto it = form_data_.find(id);
  if (it == form_data_.end()) {
    it = form_data_.emplace(id, decode_content(stream, content_budget_)).first;
    content_budget_ -= it->second.size();
  }
  return it->second;
}

void PageInterpreter::do_Do(const std::optional<std::string>& name) {
  if (!name) return;
  QPDFObjectHandle xobj = xobject_entry(*name);
  if (!xobj.isStream()) return;
  QPDFObjectHandle dict = xobj.getDict();
  QPDFObjectHandle subtype = dict.getKey("/Subtype");
  const QString figure_name = QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));

  if (subtype.isNameAndEquals("/Form") && dict.hasKey("/BBox")) {
    const QPDFObjGen id = xobj.getObjGen();
    if (depth_ >= MAX_FORM_DEPTH || active_forms_.contains(id)) {
      qCDebug(lcInterpreter) << "form" << figure_name << "not drawn: nested too deep or drawing itself";
      return;
    }
    std::array<double, 4> bbox{0, 0, 0, 0};
    if (QPDFObjectHandle b = dict.getKey("/BBox"); b.isArray() && b.getArrayNItems() >= 4) {
      for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = b.getArrayItem(i);
        if (item.isNumber()) bbox[static_cast<std::size_t>(i)] = item.getNumericValue();
      }
    }
    const Matrix matrix = form_matrix(dict);
    // Forms written for PDF before 1.2 use the invoker's resources. An empty direct
    // dictionary counts as none, as in the reference engine.
    QPDFObjectHandle resources = form_resources(dict, frame_->resources);

    const std::string& data = form_content(xobj);
    const Matrix form_ctm = mult_matrix(matrix, frame_->ctm);
    device_.begin_figure(figure_name, bbox, matrix);
    active_forms_.insert(id);
    ++depth_;
    struct Leave {
      PageInterpreter& self;
      QPDFObjGen id;
      ~Leave() {
        --self.depth_;
        self.active_forms_.erase(id);
      }
    } leave{*this, id};
    render_contents(resources, data, form_ctm, QLatin1Char('/') + figure_name);
    device_.end_figure();
  } else if (subtype.isNameAndEquals("/Image") && dict.hasKey("/Width") && dict.hasKey("/Height")) {
    device_.begin_figure(figure_name, {0, 0, 1, 1}, MATRIX_IDENTITY);
    device_.render_image(figure_name);
    device_.end_figure();
  }
}

}  // namespace sablepage::miner
