#pragma once

#include <QByteArray>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>

// Lenient readers of font dictionaries. A font is built from whatever a file holds, so
// every reader accepts any object and falls back the way the reference text engine does
// (a number that is not one reads as 0, a missing dictionary as an empty one).
namespace sablepage::miner::fontobj {

// The value of `key` in `dict`; a null object when `dict` is no dictionary or lacks it.
QPDFObjectHandle get(QPDFObjectHandle dict, const std::string& key);
bool has(QPDFObjectHandle dict, const std::string& key);

// A number (integer or real); 0 otherwise.
double num_value(QPDFObjectHandle obj);
// An integer; 0 otherwise (a real such as 3.0 included).
std::int64_t int_value(QPDFObjectHandle obj);
// A name without its slash; absent for anything else.
std::optional<std::string> name_value(QPDFObjectHandle obj);
// A name without its slash or, failing that, a string's bytes; absent otherwise.
std::optional<QByteArray> name_or_string(QPDFObjectHandle obj);

// Decoded data of a stream, at most `limit` bytes of it (the rest is never decoded);
// empty when `obj` is no stream or its filters cannot be applied. Damaged compressed
// data gives what could be decoded before the damage.
QByteArray stream_data(QPDFObjectHandle obj, std::size_t limit);

}  // namespace sablepage::miner::fontobj
