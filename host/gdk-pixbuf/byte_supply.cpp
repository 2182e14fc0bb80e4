/*
 * Serves reads from a file held whole in memory, copying out whatever part of the requested range
 * lies inside it.
 */
#include "host/gdk-pixbuf/byte_supply.h"

#include <algorithm>
#include <cstring>

namespace imgfilter::pixbuf {

size_t WholeFileSupply::read(size_t offset, uint8_t* destination, size_t count) {
    // Also keeps the subtraction below from wrapping around.
    if (offset >= bytes_.size()) {
        return 0;
    }
    const size_t length = std::min(count, bytes_.size() - offset);
    std::memcpy(destination, bytes_.data() + offset, length);
    return length;
}

}  // namespace imgfilter::pixbuf
