// Big-endian 16-bit words, as every IMG header word is stored.
#ifndef IMGFILTER_IMGFORMAT_BYTE_ORDER_H
#define IMGFILTER_IMGFORMAT_BYTE_ORDER_H

#include <cstdint>

namespace imgfilter {

[[nodiscard]] constexpr uint16_t readBigEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

constexpr void writeBigEndian16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace imgfilter

#endif
