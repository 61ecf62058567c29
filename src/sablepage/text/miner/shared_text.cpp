#include "sablepage/text/miner/internal/shared_text.h"

#include <QSet>

#include <array>
#include <cstddef>
#include <mutex>
#include <new>

namespace sablepage::miner {

namespace {

constexpr std::size_t UNITS = std::size_t{1} << 16;

// Every code unit once, in order: the storage of unit_text's strings.
constexpr std::array<char16_t, UNITS> ALL_UNITS = [] {
  std::array<char16_t, UNITS> units{};
  for (std::size_t i = 0; i < UNITS; ++i) units[i] = static_cast<char16_t>(i);
  return units;
}();

// Interned names are few in any real process (a document uses a handful of fonts); a
// hostile stream of documents with endless distinct names stops being interned here.
constexpr qsizetype MAX_NAME_UNITS = 256;
constexpr qsizetype MAX_INTERNED_UNITS = qsizetype{1} << 18;

struct Interned {
  std::mutex mutex;
  QSet<QString> names;  // each holds the storage its raw copies point at; never changed
  qsizetype units = 0;
};

Interned& interned() {
  // Never destroyed: raw copies of its names may outlive any static destructor.
  static auto* kept = new Interned;
  return *kept;
}

QString raw_view(const QString& owner) { return QString::fromRawData(owner.constData(), owner.size()); }

}  // namespace

QString unit_text(char16_t unit) {
  return QString::fromRawData(reinterpret_cast<const QChar*>(&ALL_UNITS[unit]), 1);
}

QString shared_text(QString text) {
  if (text.size() == 1) return unit_text(text.front().unicode());
  return text;
}

QString interned_name(const QString& name) {
  if (name.isEmpty() || name.size() > MAX_NAME_UNITS) return name;
  Interned& kept = interned();
  std::lock_guard lock(kept.mutex);
  if (const auto it = kept.names.constFind(name); it != kept.names.cend()) return raw_view(*it);
  if (kept.units + name.size() > MAX_INTERNED_UNITS) return name;
  // A copy of its own, so that nothing the caller does to `name` reaches the storage.
  const QString owned(name.constData(), name.size());
  kept.units += owned.size();
  return raw_view(*kept.names.insert(owned));
}

void TextBlock::start() {
  const auto [header, data] = QTypedArrayData<char16_t>::allocate(room_);
  if (!header) throw std::bad_alloc();
  block_ = QStringPrivate(header, data, 0);
  at_ = data;
  end_ = data + room_;
}

}  // namespace sablepage::miner
