// SHA-256 (FIPS 180-4) for the corpus harness: the digest of a decoded
// picture names it in tests/corpus/expected.tsv. Small and slow enough for
// pictures of a few megabytes; the test checks it against Python's hashlib
// for every file.
#ifndef IMGFILTER_TESTS_CORPUS_SHA256_H
#define IMGFILTER_TESTS_CORPUS_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corpus {

// Computes a SHA-256 digest over data that may arrive in pieces of any size. update gathers bytes
// in a 64-byte block and has compress fold each full block into the eight state words. hexDigest
// sends the closing padding through the same update, then prints the state. Call it once, after
// the last update, because the padding changes the state.
class Sha256 {
public:
    void update(const uint8_t* data, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            block_[fill_++] = data[i];
            if (fill_ == block_.size()) {
                compress();
                fill_ = 0;
            }
        }
        totalBytes_ += count;
    }

    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string hexDigest() {
        // Must be taken before the padding, since update adds the padding bytes to totalBytes_ as
        // well.
        const uint64_t totalBits = totalBytes_ * 8;
        const uint8_t marker = 0x80;
        update(&marker, 1);
        const uint8_t zero = 0;
        // Leaves exactly 8 bytes for the length. After 3 message bytes the marker makes 4 and 52
        // zeros follow. After 60 the marker makes 61, three zeros complete that block, and 56 more
        // go into a new one.
        while (fill_ != 56) {
            update(&zero, 1);
        }
        std::array<uint8_t, 8> length{};
        for (size_t i = 0; i < length.size(); ++i) {
            // Most significant byte first: a 3-byte message has 24 bits, so the last byte is 0x18
            // and the others are 0.
            length[i] = static_cast<uint8_t>(totalBits >> (56 - 8 * i));
        }
        // These 8 bytes fill the block, so the last compress runs here and the state is final.
        update(length.data(), length.size());
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (const uint32_t word : state_) {
            // Highest four bits first, which keeps leading zeros and gives eight digits per word.
            for (int shift = 28; shift >= 0; shift -= 4) {
                text += digits[(word >> shift) & 0xFu];
            }
        }
        return text;
    }

private:
    // count must lie between 1 and 31, as a shift by 32 is undefined; the calls here use 2 to 25.
    static uint32_t rotateRight(uint32_t value, int count) { return (value >> count) | (value << (32 - count)); }

    void compress() {
        static constexpr std::array<uint32_t, 64> roundConstants = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::array<uint32_t, 64> schedule{};
        for (size_t i = 0; i < 16; ++i) {
            // Big-endian whatever the machine. The casts come first because a byte would otherwise
            // be shifted as a signed int.
            schedule[i] = static_cast<uint32_t>(block_[4 * i]) << 24 | static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
                          static_cast<uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        }
        // Each word builds on earlier ones, so the order matters: word 16 uses words 0, 1, 9 and
        // 14.
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 =
                rotateRight(schedule[i - 15], 7) ^ rotateRight(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
            const uint32_t s1 =
                rotateRight(schedule[i - 2], 17) ^ rotateRight(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
            schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
        }
        std::array<uint32_t, 8> v = state_;
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t s1 = rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + roundConstants[i] + schedule[i];
            const uint32_t s0 = rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const uint32_t t2 = s0 + majority;
            // The whole list is evaluated before the assignment, so the right side still sees the
            // old values.
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (size_t i = 0; i < state_.size(); ++i) {
            state_[i] += v[i];
        }
    }

    std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block_{};
    // Below 64 between calls, because a full block is compressed at once.
    size_t fill_ = 0;
    uint64_t totalBytes_ = 0;
};

}  // namespace corpus

#endif
