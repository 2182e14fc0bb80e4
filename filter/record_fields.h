// The one place where the module reads and writes fields of the host's
// records. Every access goes through memcpy at the field's byte offset, so
// fields at unaligned offsets (the save routines) and records the host
// placed anywhere are read exactly, without misaligned loads.
#ifndef IMGFILTER_FILTER_RECORD_FIELDS_H
#define IMGFILTER_FILTER_RECORD_FIELDS_H

#include <cstddef>
#include <cstring>

#include "filter/records.h"

namespace imgfilter {

template <typename T>
[[nodiscard]] inline T readFieldAt(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

template <typename T>
inline void writeFieldAt(void* record, std::size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

// The address of a field, for the routines that receive one.
template <typename T>
[[nodiscard]] inline T* fieldAddress(void* record, std::size_t offset) {
    return reinterpret_cast<T*>(static_cast<unsigned char*>(record) + offset);
}

}  // namespace imgfilter

// readField(pointer, Record, field) and writeField(pointer, Record, field,
// value), typed by the field's declaration.
#define IMGFILTER_READ_FIELD(pointer, Record, field) \
    ::imgfilter::readFieldAt<decltype(Record::field)>((pointer), offsetof(Record, field))
#define IMGFILTER_WRITE_FIELD(pointer, Record, field, value) \
    ::imgfilter::writeFieldAt<decltype(Record::field)>(      \
        (pointer), offsetof(Record, field), static_cast<decltype(Record::field)>(value))

#endif
