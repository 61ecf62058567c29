#pragma once

#include <QString>

// Documents full of detectable values, for the review column's tests and benchmarks.
namespace testsupport {

// Writes `pages` Letter pages to `path`, each with `ssns` social security numbers and
// `phones` phone numbers, every one of them different from all others in the file, on lines
// of their own in Helvetica; returns `path`. Throws std::runtime_error when the file cannot
// be written.
QString write_id_pages(const QString& path, int pages, int ssns, int phones);

// The SSN and the phone number of value `index` of such a file (values are numbered from 0
// over the whole file, page by page).
QString id_ssn(int index);
QString id_phone(int index);

// Writes a one-page letter with a sender's name, address, phone number and e-mail address
// to `path` and returns it.
QString write_letter(const QString& path);

}  // namespace testsupport
