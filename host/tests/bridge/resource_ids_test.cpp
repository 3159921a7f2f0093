#include "bridge/resource_ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using kelvor::host::ResourceIds;

// Both holders draw at once, as the bridge's worker and the updater's threads do: every id is
// new, never 0, and names the holder that drew it.
TEST(ResourceIds, IdsDrawnAtOnceByBothHoldersAreUniqueAndNameTheirHolder) {
  ResourceIds ids;
  constexpr int per_holder = 20000;
  std::vector<std::uint64_t> drawn[2];
  std::vector<std::thread> threads;
  for (const auto holder : {ResourceIds::Holder::http, ResourceIds::Holder::updater}) {
    threads.emplace_back([&, holder] {
      auto& mine = drawn[static_cast<int>(holder)];
      for (int i = 0; i < per_holder; ++i) mine.push_back(ids.draw(holder));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto holder : {ResourceIds::Holder::http, ResourceIds::Holder::updater}) {
    for (const std::uint64_t rid : drawn[static_cast<int>(holder)]) {
      EXPECT_NE(rid, 0u);
      EXPECT_EQ(ResourceIds::holder_of(rid), holder) << rid;
      all.insert(rid);
    }
  }
  EXPECT_EQ(all.size(), 2u * per_holder);
}
