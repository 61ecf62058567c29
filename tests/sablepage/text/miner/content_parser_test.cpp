// The content parser: operands and operators as the interpreter receives them.

#include "sablepage/text/miner/content_parser.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

namespace {

using sablepage::miner::ContentParser;
using sablepage::miner::Op;
using sablepage::miner::Operand;
using sablepage::miner::OperandStack;

const char* op_name(Op op) {
  switch (op) {
    case Op::BT: return "BT";
    case Op::ET: return "ET";
    case Op::Tf: return "Tf";
    case Op::Tj: return "Tj";
    case Op::TJ: return "TJ";
    case Op::Td: return "Td";
    case Op::BDC: return "BDC";
    case Op::EMC: return "EMC";
    case Op::EI: return "EI";
    case Op::Q: return "Q";
    case Op::q: return "q";
    case Op::Do: return "Do";
    case Op::T_star: return "T*";
    case Op::quote: return "'";
    case Op::double_quote: return "\"";
    case Op::Unknown: return "?";
    default: return "other";
  }
}

std::string show(const OperandStack& stack, const Operand& o) {
  switch (o.type) {
    case Operand::Type::Number: {
      std::string s = std::to_string(o.number);
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
      return s;
    }
    case Operand::Type::Boolean: return o.number != 0 ? "true" : "false";
    case Operand::Type::String: return "(" + stack.bytes(o).toByteArray().toStdString() + ")";
    case Operand::Type::Name: return "/" + stack.bytes(o).toByteArray().toStdString();
    case Operand::Type::Keyword: return stack.bytes(o).toByteArray().toStdString();
    case Operand::Type::Dictionary: return "<<>>";
    case Operand::Type::InlineImage: return o.number != 0 ? "image(W,H)" : "image";
    case Operand::Type::Array: {
      std::string s = "[";
      for (const Operand& e : stack.elements(o)) s += (s.size() > 1 ? " " : "") + show(stack, e);
      return s + "]";
    }
  }
  return "";
}

// Each operator with every operand on the stack at that point, "|" between operators.
std::string parse(const std::string& data) {
  ContentParser parser(data);
  OperandStack stack;
  Op op;
  std::string out;
  while (parser.next(stack, op)) {
    if (!out.empty()) out += " | ";
    out += op_name(op);
    for (const Operand& o : stack.top(stack.size())) out += " " + show(stack, o);
    stack.clear();
  }
  return out;
}

TEST(ContentParser, ReadsOperandsAndOperators) {
  struct Case {
    std::string data, expected;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf (A) Tj ET\n", "BT | Tf /F1 12 | Tj (A) | ET"},
      {"[(A) -250 [1 .5] (B)] TJ", "TJ [(A) -250 [1 0.5] (B)]"},
      {"(a\\)b\\\\c\\101) Tj <41 42 43> Tj", "Tj (a)b\\cA) | Tj (ABC)"},
      {"/Span <</ActualText (x) /K [1 2] /D <<>> >> BDC EMC", "BDC /Span <<>> | EMC"},
      {"(quote) ' 1 2 (dq) \" T*", "' (quote) | \" 1 2 (dq) | T*"},
      // Inside an array, a keyword is an element; a stray closing bracket is ignored.
      {"[(A) Tj] TJ ] (B) Tj", "TJ [(A) Tj] | Tj (B)"},
      {"true false null 3 foo", "? true false 3"},
      // The last operator counts even without white space after it.
      {"(end) Tj", "Tj (end)"},
      {"/F1 1 Tf(x)Tj", "Tf /F1 1 | Tj (x)"},
      // Inline images are read whole; "EI" inside the data does not end them. Only /W and
      // /H (not /Width and /Height) make a drawable image, as in the reference engine.
      {"q BI /W 2 /H 2 /BPC 8 /CS /G ID \x01EI\x02\x03\x04 EI Q", "q | EI image(W,H) | Q"},
      {"BI /Width 2 /Height 2 /BPC 8 /CS /G ID abcd EI (t) Tj", "EI image | Tj (t)"},
      // Empty data: the image ends at once, and what follows is read.
      {"BI /W 9 /H 9 /F /DCT ID EI (t) Tj", "EI image(W,H) | Tj (t)"},
      // An unterminated array swallows the rest of the stream.
      {"[(A) Tj (B) Tj", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(parse(c.data), c.expected);
  }
}

TEST(OperandStack, KeepsWhatOperatorsLeaveAndStaysBounded) {
  // Operands an operator does not take stay below, across any number of later operators
  // (whose storage is reclaimed meanwhile); a flood of operands keeps the newest; brackets
  // nested absurdly deep neither recurse nor fail.
  std::string data = "(stale) 1 2 3 Td\n";
  for (int i = 0; i < 100000; ++i) data += "[(t" + std::to_string(i) + ") -5] TJ\n";
  for (int i = 0; i < 20000; ++i) data += "(s" + std::to_string(i) + ") ";
  data += "Tj\n" + std::string(100000, '[') + "(deep)" + std::string(100000, ']') + " TJ\n";

  ContentParser parser(data);
  OperandStack stack;
  Op op;
  ASSERT_TRUE(parser.next(stack, op));
  EXPECT_EQ(op, Op::Td);
  stack.pop(2);
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(parser.next(stack, op));
    ASSERT_EQ(op, Op::TJ);
    const auto items = stack.elements(stack.top(1)[0]);
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(stack.bytes(items[0]), "t" + std::to_string(i));
    stack.pop(1);
  }
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack.bytes(stack.top(2)[0]), "stale");

  ASSERT_TRUE(parser.next(stack, op));
  EXPECT_EQ(op, Op::Tj);
  EXPECT_LE(stack.size(), 8192u);
  const auto top = stack.top(2);
  EXPECT_EQ(stack.bytes(top[0]), "s19998");
  EXPECT_EQ(stack.bytes(top[1]), "s19999");
  stack.clear();

  ASSERT_TRUE(parser.next(stack, op));
  EXPECT_EQ(op, Op::TJ);
  EXPECT_EQ(stack.size(), 1u);
  EXPECT_FALSE(parser.next(stack, op));
}

}  // namespace
