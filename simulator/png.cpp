/*
 * Encodes an Image as PNG bytes in memory. Each row is written as a zero filter byte followed by
 * the row's RGBA pixels, and all rows are zlib-compressed at level 6 into a single IDAT chunk. The
 * output is the signature, then the IHDR, IDAT and IEND chunks in that order.
 */
#include "png.hpp"

#include <zlib.h>

namespace kelvor::sim {

namespace {
void put32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// A chunk is its length, its type, its data and then a CRC-32; the CRC covers the type and the
// data but not the length, which is why body holds both.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
}  // namespace

std::string encode_png(const Image& image) {
  std::string raw;
  // Each row takes one filter byte plus four bytes per pixel, so a 2 x 3 image needs 3 * (1 + 8) =
  // 27 bytes.
  raw.reserve(static_cast<std::size_t>(image.height) * (1 + static_cast<std::size_t>(image.width) * 4));
  for (int y = 0; y < image.height; ++y) {
    raw.push_back('\0');  // filter: none
    for (int x = 0; x < image.width; ++x) {
      const auto& p = image.at(x, y);
      raw.push_back(static_cast<char>(p.r));
      raw.push_back(static_cast<char>(p.g));
      raw.push_back(static_cast<char>(p.b));
      raw.push_back(static_cast<char>(p.a));
    }
  }
  // compressBound gives the worst-case compressed size; compress2 writes the actual size back into
  // `size`, and the resize trims the unused tail.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  packed.resize(size);

  // The eight-byte PNG file signature.
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(image.width));
  put32(ihdr, static_cast<std::uint32_t>(image.height));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace kelvor::sim
