// The page's resource ids, one space for every holder (the HTTP bridge's requests and bodies,
// the updater's updates and downloads): one counter, with the holder written into the id, so
// that resource_close goes straight to the one that gave it out. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvor::host {

class ResourceIds {
 public:
  enum class Holder : std::uint64_t { http = 0, updater = 1 };

  // Never 0, never given twice; well within the page's exact integers for any run's length.
  std::uint64_t draw(Holder holder) { return (next_++ << 1) | static_cast<std::uint64_t>(holder); }
  static Holder holder_of(std::uint64_t rid) { return static_cast<Holder>(rid & 1); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

}  // namespace kelvor::host
