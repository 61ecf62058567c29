/*
 * Rewrites characters that OCR mixes up, such as O with 0 or l with 1, as digits or as letters.
 * Most of the work goes through one walker, which splits text into space-separated tokens and
 * hands the runs of digit-bearing tokens to a callback. One entry point returns alternative
 * readings of a text and two fold it to a single digit form. Each replacement is one character for
 * one, so offsets in a result match those in the input.
 */
#include "redactor/internal/ocr_confusions.h"

#include "textutil/text.h"

#include <algorithm>
#include <functional>

namespace redactor {

namespace {

enum class Kind { Other, Letter, Digit, Confusable };

// The confusable cases come first, so 0 and 1 are never Digit here and only 2 to 9 are. Digits
// outside ASCII count as Other and so end a run.
Kind kind_of(QChar c) {
  switch (c.unicode()) {
    case u'I':
    case u'l':
    case u'|':
    case u'[':
    case u']':
    case u'!':
    case u'O':
    case u'o':
    case u'0':
    case u'1':
      return Kind::Confusable;
    default:
      break;
  }
  if (c >= u'0' && c <= u'9') return Kind::Digit;
  if (c.isLetter()) return Kind::Letter;
  return Kind::Other;
}

bool is_ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }

// Meant for confusable characters only: anything but O, o and 0 becomes 1.
QChar as_digit(QChar c) { return c == u'O' || c == u'o' || c == u'0' ? u'0' : u'1'; }

QChar as_letter(QChar c) {
  if (c == u'0') return u'O';
  if (c == u'1' || c == u'|' || c == u'[' || c == u']' || c == u'!') return u'I';
  return c;
}

// Applies `fix` to every alphanumeric run of every token of `text` that holds an ASCII digit;
// `fix` gets the run's start and end offsets in the copy it edits.
QString for_each_run(const QString& text, const std::function<void(QString&, qsizetype, qsizetype)>& fix) {
  // Runs are found in `text` while `fix` edits `out`, so `fix` must keep the length or later
  // offsets would be wrong.
  QString out = text;
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    if (textutil::is_space(text[i])) {
      ++i;
      continue;
    }
    qsizetype token_end = i;
    bool has_digit = false;
    while (token_end < n && !textutil::is_space(text[token_end])) has_digit |= is_ascii_digit(text[token_end++]);
    if (has_digit) {
      for (qsizetype r = i; r < token_end;) {
        if (kind_of(text[r]) == Kind::Other) {
          ++r;
          continue;
        }
        qsizetype run_end = r;
        while (run_end < token_end && kind_of(text[run_end]) != Kind::Other) ++run_end;
        fix(out, r, run_end);
        r = run_end;
      }
    }
    i = token_end;
  }
  return out;
}

bool run_has(const QString& s, qsizetype from, qsizetype to, Kind kind) {
  for (qsizetype k = from; k < to; ++k) {
    if (kind_of(s[k]) == kind) return true;
  }
  return false;
}

// The kind of the nearest letter or digit of s[from, to) that is not confusable, looking from
// `at` in direction `step` (+1 or -1); Other when there is none.
Kind nearest(const QString& s, qsizetype from, qsizetype to, qsizetype at, int step) {
  for (qsizetype k = at + step; k >= from && k < to; k += step) {
    const Kind kind = kind_of(s[k]);
    if (kind == Kind::Letter || kind == Kind::Digit) return kind;
  }
  return Kind::Other;
}

QString by_context(const QString& text, int first_step) {
  return for_each_run(text, [first_step](QString& s, qsizetype from, qsizetype to) {
    const QString run = s.mid(from, to - from);
    for (qsizetype k = 0; k < run.size(); ++k) {
      if (kind_of(run[k]) != Kind::Confusable) continue;
      // The first direction wins and the other is the fallback: in "A1O2", looking ahead gives
      // "A102", looking back "AIO2". A run of confusables alone stays as it is.
      Kind kind = nearest(run, 0, run.size(), k, first_step);
      if (kind == Kind::Other) kind = nearest(run, 0, run.size(), k, -first_step);
      if (kind == Kind::Digit) s[from + k] = as_digit(run[k]);
      if (kind == Kind::Letter) s[from + k] = as_letter(run[k]);
    }
  });
}

}  // namespace

// "A1B2O" gives "A1B20", "AIB2O" and, from both context passes, "AIB20", listed once. The result
// is empty when no reading differs from the text.
QStringList ocr_readings(const QString& text) {
  const QString digits = for_each_run(text, [](QString& s, qsizetype from, qsizetype to) {
    // The token's digit may be in another run: "Ol-25" keeps its "Ol" here, whereas fold_ocr_text
    // makes it "01-25".
    if (!std::any_of(s.begin() + from, s.begin() + to, is_ascii_digit)) return;
    for (qsizetype k = from; k < to; ++k) {
      if (kind_of(s[k]) == Kind::Confusable) s[k] = as_digit(s[k]);
    }
  });
  const QString letters = for_each_run(text, [](QString& s, qsizetype from, qsizetype to) {
    if (!run_has(s, from, to, Kind::Letter)) return;
    for (qsizetype k = from; k < to; ++k) {
      if (kind_of(s[k]) == Kind::Confusable) s[k] = as_letter(s[k]);
    }
  });
  QStringList out;
  for (const QString& reading : {digits, letters, by_context(text, +1), by_context(text, -1)}) {
    if (reading != text && !out.contains(reading)) out.append(reading);
  }
  return out;
}

QString fold_ocr_text(const QString& text) {
  return for_each_run(text, [](QString& s, qsizetype from, qsizetype to) {
    for (qsizetype k = from; k < to; ++k) {
      if (kind_of(s[k]) == Kind::Confusable) s[k] = as_digit(s[k]);
    }
  });
}

// Unlike fold_ocr_text, this also changes tokens without a digit, so ordinary words are altered
// too: "Oil" becomes "0i1".
QString fold_ocr_everywhere(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (kind_of(c) == Kind::Confusable) c = as_digit(c);
  }
  return out;
}

}  // namespace redactor
