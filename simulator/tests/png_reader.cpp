/*
 * Reads an 8-bit RGBA, non-interlaced PNG held in a string into a Picture of width × height
 * pixels, or returns nullopt. It first walks the chunks, taking the size from IHDR and gathering
 * every IDAT payload in order. It then inflates that payload with zlib into exactly one filter
 * byte plus 4 × width bytes per row. Finally it undoes each row's filter against the row decoded
 * just before it.
 */
#include "png_reader.hpp"

#include <zlib.h>

#include <cstdlib>

namespace kelvor::sim::test {

std::optional<Picture> read_png(const std::string& bytes) {
  if (bytes.size() < 8 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  Picture pic;
  std::string idat;
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence 12 +
  // length per chunk. The CRC is skipped, and so are chunk types other than IHDR and IDAT.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(at);
    const std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) return std::nullopt;
    if (type == "IHDR") {
      pic.width = static_cast<int>(be32(at + 8));
      pic.height = static_cast<int>(be32(at + 12));
      // Offsets 16, 17 and 20 of IHDR are bit depth, colour type and interlace method.
      if (bytes[at + 16] != 8 || bytes[at + 17] != 6 || bytes[at + 20] != 0)
        return std::nullopt;  // RGBA8, no interlace
    } else if (type == "IDAT") {
      idat += bytes.substr(at + 8, length);
    }
    at += 12 + length;
  }
  if (pic.width <= 0 || pic.height <= 0) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(pic.width) * 4;
  // Each row is one filter-type byte followed by its pixels. For example, width 3 gives a stride
  // of 12 and rows of 13 bytes.
  std::vector<unsigned char> raw((stride + 1) * static_cast<std::size_t>(pic.height));
  uLongf raw_size = raw.size();
  // A stream that inflates to more or fewer bytes than the rows need is refused, so every row
  // below is complete.
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size())
    return std::nullopt;
  // prev starts as zeros, so on the first row the Up, Average and Paeth filters see an all-zero
  // row above.
  std::vector<unsigned char> prev(stride, 0), cur(stride);
  for (int y = 0; y < pic.height; ++y) {
    const unsigned char* line = &raw[static_cast<std::size_t>(y) * (stride + 1)];
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the same channel one pixel to the left, b the one above, and c the one above-left.
      // Both a and c are 0 for the first pixel of a row.
      const int a = i >= 4 ? cur[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
      int predict = 0;
      switch (line[0]) {
        case 0:
          break;
        case 1:
          predict = a;
          break;
        case 2:
          predict = b;
          break;
        case 3:
          // This is an integer floor, so a=3 and b=4 predict 3.
          predict = (a + b) / 2;
          break;
        case 4: {
          // For the Paeth predictor with a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c is chosen.
          // Ties favour a, then b.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predict = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return std::nullopt;
      }
      // Addition wraps modulo 256 through the cast, as the filters require.
      cur[i] = static_cast<unsigned char>(line[1 + i] + predict);
    }
    for (int x = 0; x < pic.width; ++x)
      pic.pixels.push_back({cur[x * 4u], cur[x * 4u + 1], cur[x * 4u + 2], cur[x * 4u + 3]});
    // The row just decoded becomes prev for the next row, and cur is overwritten entirely.
    std::swap(prev, cur);
  }
  return pic;
}

}  // namespace kelvor::sim::test
