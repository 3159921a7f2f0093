#pragma once
// Writes ZIP archives in memory with stored and deflated entries (no ZIP64, no encryption).
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor::sim {

class ZipWriter {
 public:
  enum class Method : std::uint16_t { stored = 0, deflated = 8 };

  // A name ending in "/" is a directory entry and takes no data.
  void add(const std::string& name, const std::string& data, Method method);
  // The whole archive: local headers with data, central directory, end record.
  std::string finish() const;

 private:
  struct Entry {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint32_t compressed_size;
    std::uint32_t offset;
  };
  std::string body_;
  std::vector<Entry> entries_;
};

}  // namespace kelvor::sim
