/*
 * Builds a ZIP archive in memory. Each add appends a local header and its payload to body_ and
 * records an Entry. finish copies body_, adds one central directory record per Entry (pointing
 * back at that entry's local header offset), and ends with the end record. Entries keep their add
 * order. finish leaves the state unchanged, so adding more and finishing again works. Sizes,
 * offsets and counts are plain 32-bit or 16-bit fields.
 */
#include "zip_writer.hpp"

#include <zlib.h>

namespace kelvor::sim {

namespace {
// Fields are written little-endian, as ZIP requires.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits: a raw RFC 1951 stream, as ZIP entries carry it.
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible output, so one deflate call with Z_FINISH can complete
  // the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Trims the output to the bytes actually written.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

constexpr std::uint32_t dos_time = 0;                            // 00:00:00
constexpr std::uint32_t dos_date = (45u << 9) | (1u << 5) | 1u;  // 2025-01-01, fixed for reproducible packs
}  // namespace

void ZipWriter::add(const std::string& name, const std::string& data, Method method) {
  const bool dir = !name.empty() && name.back() == '/';
  // A directory gets no payload and method 0, whatever method was asked for.
  const std::string payload = dir ? std::string() : (method == Method::deflated ? raw_deflate(data) : data);
  // The CRC and size are taken over the uncompressed data, and compressed_size over the payload.
  // The offset is where this local header is about to begin.
  Entry e{name,
          static_cast<std::uint16_t>(dir ? 0 : static_cast<std::uint16_t>(method)),
          dir ? 0u
              : static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))),
          dir ? 0u : static_cast<std::uint32_t>(data.size()),
          static_cast<std::uint32_t>(payload.size()),
          static_cast<std::uint32_t>(body_.size())};
  put32(body_, 0x04034b50);
  // Version needed to extract: 10 for a directory, 20 for a file entry.
  put16(body_, dir ? 10 : 20);
  put16(body_, 0x0800);  // names are UTF-8
  put16(body_, e.method);
  put16(body_, dos_time);
  put16(body_, dos_date);
  put32(body_, e.crc);
  put32(body_, e.compressed_size);
  put32(body_, e.size);
  put16(body_, static_cast<std::uint32_t>(name.size()));
  // Extra field length is zero.
  put16(body_, 0);
  body_ += name;
  body_ += payload;
  entries_.push_back(std::move(e));
}

std::string ZipWriter::finish() const {
  std::string out = body_;
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  for (const auto& e : entries_) {
    const bool dir = e.name.back() == '/';
    put32(out, 0x02014b50);
    put16(out, 0x031e);  // made by: Unix, 3.0
    put16(out, dir ? 10 : 20);
    put16(out, 0x0800);
    put16(out, e.method);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, e.crc);
    put32(out, e.compressed_size);
    put32(out, e.size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    // Extra length, comment length, starting disk and internal attributes are all zero.
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // The Unix mode sits in the upper 16 bits. 0x10 is the MS-DOS directory attribute.
    put32(out, dir ? (040755u << 16) | 0x10 : (0100644u << 16));
    put32(out, e.offset);
    out += e.name;
  }
  const auto dir_size = static_cast<std::uint32_t>(out.size()) - dir_offset;
  put32(out, 0x06054b50);
  // Single-disk archive: both disk numbers are zero, and the entry count appears twice.
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put32(out, dir_size);
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

}  // namespace kelvor::sim
