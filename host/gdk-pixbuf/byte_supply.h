// Where the bytes of the file a load reads come from: all of them at once
// (the whole-file path), or chunk by chunk as the viewer receives them
// (feed_channel.h).
#ifndef IMGFILTER_HOST_GDK_PIXBUF_BYTE_SUPPLY_H
#define IMGFILTER_HOST_GDK_PIXBUF_BYTE_SUPPLY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgfilter::pixbuf {

class ByteSupply {
public:
    virtual ~ByteSupply() = default;
    // Copies up to `count` bytes of the file from `offset` and returns how
    // many; fewer than `count` only where the file ends.
    virtual size_t read(size_t offset, uint8_t* destination, size_t count) = 0;
};

// A file whose bytes are all there.
class WholeFileSupply final : public ByteSupply {
public:
    explicit WholeFileSupply(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t read(size_t offset, uint8_t* destination, size_t count) override;

private:
    const std::vector<uint8_t>& bytes_;
};

}  // namespace imgfilter::pixbuf

#endif
