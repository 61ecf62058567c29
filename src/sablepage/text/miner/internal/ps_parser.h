#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <vector>

// The small PostScript reader behind CMaps and the clear-text header of Type 1 font
// programs. It tokenises and builds arrays the way the reference text engine's stack
// parser does, quirks included, because what it drops decides which mappings a font gets:
//   - a token cut off by the end of the data (a keyword, number or name with nothing
//     after it, an unterminated string) is dropped;
//   - a hex string with an odd number of digits ends in a byte holding the last digit's
//     value (<4> is 0x04);
//   - "{...}" builds an array like "[...]"; a "]" or "}" that closes nothing is dropped;
//   - keywords other than the structural ones go to the caller with the current stack.
namespace sablepage::miner {

struct PsObject {
  enum class Type { Int, Real, Bool, String, Name, Keyword, Array, Dict };
  Type type = Type::Int;
  std::int64_t integer = 0;  // Int; Bool as 0/1
  double real = 0;
  QByteArray bytes;              // String (decoded), Name (without "/", #xx decoded), Keyword
  std::vector<PsObject> items;  // Array; Dict as key, value, key, value...

  bool is_int() const { return type == Type::Int || type == Type::Bool; }
  bool is_string() const { return type == Type::String; }
  bool is_name() const { return type == Type::Name; }
};

using PsStack = std::vector<PsObject>;

// Reads `data` to its end. `on_keyword(keyword, stack)` receives each keyword that is not
// structural ("[", "]", "{", "}", "<<", ">>", true, false), with the stack of the innermost
// open array or procedure (or the top level); it may pop from it or push onto it.
void run_ps_parser(QByteArrayView data, const std::function<void(const QByteArray& keyword, PsStack& stack)>& on_keyword);

}  // namespace sablepage::miner
