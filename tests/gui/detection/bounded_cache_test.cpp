// The window's byte-bounded caches: what they keep and what they let go of first.

#include "gui/detection/bounded_cache.h"

#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Cache = gui::BoundedCache<QString, int>;

std::vector<QString> kept(const Cache& cache, const std::vector<QString>& keys) {
  std::vector<QString> out;
  for (const QString& key : keys) {
    if (cache.contains(key)) out.push_back(key);
  }
  return out;
}

TEST(BoundedCache, LetsGoOfTheLeastRecentlyUsedEntriesFirstToStayWithinItsBytes) {
  Cache cache(100);
  cache.insert("a", 1, 40);
  cache.insert("b", 2, 40);
  ASSERT_NE(cache.find("a"), nullptr);  // "b" is now the least recently used
  cache.insert("c", 3, 40);
  EXPECT_EQ(kept(cache, {"a", "b", "c"}), (std::vector<QString>{"a", "c"}));
  EXPECT_EQ(cache.bytes(), 80);

  // Replacing an entry counts its new size only.
  cache.insert("a", 10, 60);
  EXPECT_EQ(cache.bytes(), 100);
  EXPECT_EQ(cache.value("a"), 10);
  // One large entry makes room by letting go of as many as it takes; an entry larger than
  // the whole budget is not kept and changes nothing.
  cache.insert("d", 4, 90);
  EXPECT_EQ(kept(cache, {"a", "c", "d"}), (std::vector<QString>{"d"}));
  cache.insert("e", 5, 101);
  EXPECT_EQ(kept(cache, {"d", "e"}), (std::vector<QString>{"d"}));
  EXPECT_EQ(cache.bytes(), 90);
  EXPECT_EQ(cache.value("e", -1), -1);
}

TEST(BoundedCache, RemovalsGiveBackTheirBytes) {
  Cache cache(1000);
  for (int i = 0; i < 10; ++i) cache.insert(QString::number(i), i, 10 + i);
  EXPECT_EQ(cache.bytes(), 145);
  cache.remove_if([](const QString&, int value) { return value % 2 == 0; });
  EXPECT_EQ(cache.size(), 5);
  EXPECT_EQ(cache.bytes(), 11 + 13 + 15 + 17 + 19);
  EXPECT_TRUE(cache.remove("3"));
  EXPECT_FALSE(cache.remove("3"));
  EXPECT_EQ(cache.bytes(), 62);
  const QString* found = cache.find_key([](const QString&, int value) { return value > 5; });
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, "7");
  cache.clear();
  EXPECT_EQ(cache.size(), 0);
  EXPECT_EQ(cache.bytes(), 0);
}

}  // namespace
