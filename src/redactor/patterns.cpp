#include "redactor/patterns.h"

#include <QDate>
#include <QStringList>

namespace redactor {

namespace {

using textutil::Regex;

// Pattern fragments, exactly as the patterns are written; the composed patterns are joined from
// them without separators.
constexpr QStringView SSN = uR"re(\b\d{3}[- ]\d{2}[- ]\d{4}\b)re";
constexpr QStringView MASKED_SSN = uR"re((?<!\w)[*Xx]{3}[- ][*Xx]{2}[- ]\d{4}\b)re";
constexpr QStringView VALID_EIN_PREFIX =
    uR"re((?:1[0-6]|2[0-7]|3\d|4[0-8]|5\d|6[0-8]|7[1-7]|8[0-8]|9[0-2]|9[45]|98|99))re";
constexpr QStringView PHONE = uR"re((?:\+?1[ \t.-]?)?(?:\(\d{3}\)|\d{3})[ \t.\-]\d{3}[ \t.\-]\d{4}\b)re";
constexpr QStringView EMAIL = uR"re(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re";
constexpr QStringView CREDIT_CARD =
    uR"re(\b(?:\d{4}[ \t\-]){3}\d{4}\b|\b\d{4}[ \t\-]\d{6}[ \t\-]\d{5}\b|\b\d{13,16}\b)re";
constexpr QStringView ROUTING = uR"re((?i)(?:routing|aba|aba\s+routing|routing\s+number|rtn)[:\s#]*(\d{9})\b)re";
constexpr QStringView PASSPORT =
    uR"re((?i)(?:passport|travel\s+doc(?:ument)?|passport\s+no\.?)[:\s#]*([A-Z]\d{8})\b)re";
constexpr QStringView ITIN = uR"re(\b9\d{2}[- ][78]\d[- ]\d{4}\b)re";
constexpr QStringView A_NUMBER =
    uR"re((?i)(?:alien\s+registration(?:\s+(?:number|no\.?|#))?|a[- ]?number|uscis\s*#?|a#)[:\s]*(A?\d{7,9})\b)re";
constexpr QStringView USCIS_RECEIPT =
    uR"re((?i)(?:receipt\s+(?:number|no\.?|#)|case\s+(?:number|no\.?|#)|uscis\s+receipt)[:\s]*([A-Z]{3}\d{10})\b)re";
constexpr QStringView PTIN =
    uR"re((?i)(?:preparer\s+(?:tax\s+)?identification|ptin|preparer\s+tin)[:\s#]*(P\d{8})\b)re";

constexpr QStringView NAME_TITLED =
    uR"re(\b(?i:Mr\.?|Mrs\.?|Ms\.?|Miss|Dr\.?|Prof\.?|Rev\.?|Atty\.?|Esq\.?|Jr\.?|Sr\.?)\s+[A-Z][a-zA-Z'\-]{1,}(?:\s+[A-Z][a-zA-Z'\-]{1,}){0,2}\b)re";
constexpr QStringView NAME_LABEL_VALUE_EXCLUSIONS =
    uR"re((?:Account[ \t]+Number|Release[ \t]+Number|Processing[ \t]+Date|Special[ \t]+Instructions|Client[ \t]+Code)\b)re";
constexpr QStringView NAME_LABEL_HEAD =
    uR"re((?i:(?:Ship\s+to|Bill\s+to|Sold\s+to|From|Buyer|Seller|Customer|Client|Patient|Taxpayer|Account\s+Holder|Recipient|Addressee|Prepared\s+by|Prepared\s+for|Filed\s+by|Attn\.?|Attention)[: \t]*(?:\r?\n[ \t]*){1,2})(?!)re";
constexpr QStringView NAME_LABEL_TAIL =
    uR"re()([A-Z][a-z]{1,20}(?:[ \t]+[A-Z][a-z'.]{0,20}){1,2}|[A-Z]{2,20}(?:[ \t]+[A-Z]{2,20}){1,2}))re";

constexpr QStringView STREET_SUFFIXES =
    uR"re((?:Street|Avenue|Road|Boulevard|Drive|Lane|Way|Court|Place|Circle|Trail|Highway|Parkway|Terrace|St|Ave|Rd|Blvd|Dr|Ln|Ct|Pl|Cir|Trl|Hwy|Pkwy|Ter|Suite|Apartment|Unit|Floor|Ste|Apt|Fl))re";
constexpr QStringView ADDRESS_STREET_HEAD = uR"re((?<![-\d])\b\d{2,5}\s+(?:[A-Za-z0-9'\-]+\s+){1,5})re";
constexpr QStringView ADDRESS_STREET_TAIL = uR"re(\.?\b)re";
constexpr QStringView ADDRESS_POBOX = uR"re(\bP\.?\s*O\.?\s*Box\s+\d{1,6}\b)re";
constexpr QStringView ADDRESS_CITY_STATE_ZIP =
    uR"re(\b[A-Za-z][A-Za-z ]{2,25},?[ \t]+[A-Z]{2}[ \t]+\d{5}(?:-\d{4})?\b)re";

constexpr QStringView MONTH_NUM = uR"re((?:0?[1-9]|1[0-2]))re";
constexpr QStringView DAY = uR"re((?:0?[1-9]|[12]\d|3[01]))re";
constexpr QStringView MONTHS =
    uR"re((?:January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Oct|Nov|Dec))re";

QString cat(std::initializer_list<QStringView> parts) {
  QString out;
  for (QStringView p : parts) out += p;
  return out;
}

QString ein() { return cat({uR"re(\b)re", VALID_EIN_PREFIX, uR"re(-\d{7}\b)re"}); }

QString name_label_context_part() { return cat({NAME_LABEL_HEAD, NAME_LABEL_VALUE_EXCLUSIONS, NAME_LABEL_TAIL}); }

QString name() { return cat({NAME_TITLED, u"|", name_label_context_part()}); }

QString address_street() { return cat({ADDRESS_STREET_HEAD, STREET_SUFFIXES, ADDRESS_STREET_TAIL}); }

QString address() { return cat({address_street(), u"|", ADDRESS_POBOX, u"|", ADDRESS_CITY_STATE_ZIP}); }

// The years of one century from its first year up to `ceiling` (inclusive), as alternation
// parts: whole decades as the century, the decade digit and "\d", then the last decade as a digit range.
QStringList century_parts(int century, int ceiling) {
  const int offset = ceiling - century * 100;
  const int tens = offset / 10;
  const int units = offset % 10;
  const QString prefix = QString::number(century);
  QStringList parts;
  for (int d = 0; d < tens; ++d) parts << prefix + QString::number(d) + QStringLiteral(R"re(\d)re");
  if (units == 9) {
    parts << prefix + QString::number(tens) + QStringLiteral(R"re(\d)re");
  } else {
    parts << prefix + QString::number(tens) + QStringLiteral("[0-") + QString::number(units) + u']';
  }
  return parts;
}

// The alternation of the four-digit years from 1900 up to the ceiling `year` - `min_age`.
// A ceiling in the 2000s keeps the whole 1900s as one part; a ceiling in the 1900s lists
// exactly the years up to it; later ceilings take every year to 2099, earlier ones none.
QString dob_year_re(int min_age, int year) {
  const int ceiling = year - min_age;
  QStringList parts;
  if (ceiling < 1900) {
    parts << QStringLiteral("(?!)");
  } else if (ceiling < 2000) {
    parts = century_parts(19, ceiling);
  } else {
    parts << QStringLiteral(R"re(19\d{2})re");
    parts << century_parts(20, std::min(ceiling, 2099));
  }
  return QStringLiteral("(?:") + parts.join(u'|') + u')';
}

QString dob_body(const QString& year_re) {
  return cat({uR"re(\b(?:)re", MONTH_NUM, uR"re([/\-.])re", DAY, uR"re([/\-.])re", year_re, u"|",
              MONTHS, uR"re(\.?\s+)re", DAY, uR"re(,?\s+)re", year_re, u"|",
              DAY, uR"re(\s+)re", MONTHS, uR"re(\.?\s+)re", year_re, uR"re()\b)re"});
}

}  // namespace

int current_year() { return QDate::currentDate().year(); }

// Compiled once per (age, year): the detectors ask for it on every page and form field.
textutil::Regex build_dob_pattern(int min_age, std::optional<int> year) {
  return Regex::cached(dob_body(dob_year_re(min_age, year.value_or(current_year()))), Regex::IgnoreCase);
}

const PatternTable& PII_PATTERNS() {
  static const PatternTable patterns{
      {QStringLiteral("ssn"), Regex(SSN.toString())},
      {QStringLiteral("masked_ssn"), Regex(MASKED_SSN.toString())},
      {QStringLiteral("ein"), Regex(ein())},
      {QStringLiteral("phone"), Regex(PHONE.toString())},
      {QStringLiteral("email"), Regex(EMAIL.toString())},
      {QStringLiteral("dob"), build_dob_pattern(DEFAULT_DOB_MIN_AGE)},
      {QStringLiteral("credit_card"), Regex(CREDIT_CARD.toString())},
      {QStringLiteral("routing_number"), Regex(ROUTING.toString())},
      {QStringLiteral("passport"), Regex(PASSPORT.toString())},
      {QStringLiteral("name"), Regex(name())},
      {QStringLiteral("address"), Regex(address(), Regex::IgnoreCase)},
      {QStringLiteral("itin"), Regex(ITIN.toString())},
      {QStringLiteral("a_number"), Regex(A_NUMBER.toString())},
      {QStringLiteral("uscis_receipt"), Regex(USCIS_RECEIPT.toString())},
      {QStringLiteral("ptin"), Regex(PTIN.toString())},
  };
  return patterns;
}

const OrderedTable<QString>& LABEL_NAMES() {
  static const OrderedTable<QString> labels = table_of(PII_TYPES(), &PiiType::label);
  return labels;
}

}  // namespace redactor
