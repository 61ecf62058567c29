#pragma once

#include "redactor/config.h"
#include "textutil/regex.h"

#include <QString>

#include <optional>

// The regular expressions that find PII in plain text, and the display labels of the PII
// types. The patterns are aimed at United States tax and immigration paperwork.
//
// Patterns are compiled once, on first use, and shared read-only by every thread. They are
// not anchored; the ones that need a printed label before the value ("routing_number",
// "passport", "a_number", "uscis_receipt", "ptin") hold the value in capturing group 1, and
// "name" captures in group 1 only when it matched a party label followed by a name on the
// next line. Callers redact group 1 when a group took part and the whole match otherwise.
namespace redactor {

// Type key to pattern, for 15 of the 17 keys ("account_number" and "dln" have none). The
// "dob" entry is built for DEFAULT_DOB_MIN_AGE and the year in which it was first used.
const PatternTable& PII_PATTERNS();

// Whether `pattern` may find a match in `text`: false only when a quick test kept for a
// built-in pattern (by its text and flags, so also for a custom pattern written the same)
// finds nothing in `text`, and the pattern would then find nothing either. Callers run the
// pattern only where this holds; its matches are the same as when it always runs.
bool may_match(const textutil::Regex& pattern, const QString& text);

// Type key to display label, for all 17 keys; the labels are all different.
const OrderedTable<QString>& LABEL_NAMES();

// The local calendar year now.
int current_year();

// A case-insensitive date-of-birth pattern whose latest year is `year` - `min_age`
// (`year` defaults to the current year). Dates are month-first numeric (1-12 / 1-31 with
// "/", "-" or "." between), "Month D, YYYY" or "D Month YYYY" with English month names or
// their three-letter abbreviations, between word boundaries, years from 1900 on.
textutil::Regex build_dob_pattern(int min_age, std::optional<int> year = std::nullopt);

namespace testing {

// Whether may_match answers the quick tests of the "name", "address", "credit_card" and "dob"
// patterns over a text of ASCII characters alone with plain scans, which give the same answers
// faster (on by default). Tests turn it off to compare the two.
void use_plain_quick_tests(bool on);

}  // namespace testing

}  // namespace redactor
