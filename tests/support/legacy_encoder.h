// legacy_encoder.h -- writes shrunk (method 1) and reduced (methods 2 to 5)
// data for the tests.
//
//   std::string s = shrink(data);                 // LZW, partial clears when full
//   ShrinkCodes c; c.put('a'); c.put(257); ...    // or code by code, by hand
//   Reduced r = reduce(2, {rlit('a'), rmatch(1, 40)});
//   r.data      the member's compressed bytes (follower sets, bit stream)
//   r.output    what the decoder must produce from them
//
// The shrink encoder keeps its table the way the decoder must: after a
// partial clear the string it was about to add is added all the same, at
// the lowest free code, even when the clear freed its prefix.
#ifndef KT_TEST_LEGACY_ENCODER_H
#define KT_TEST_LEGACY_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

// Codes of a shrunk stream by hand, each at the current code size, least
// significant bit first.  (Its own bit packing: the header stands beside
// either of the tests' bit writers.)
struct ShrinkCodes {
    std::string bytes;       // finished bytes
    uint32_t acc = 0;        // bits not yet in bytes, first one in bit 0
    unsigned held = 0;       // bits in acc (below 8 between calls)
    unsigned code_bits = 9;  // the current code size

    ShrinkCodes &put(unsigned code)
    {
        acc |= (code & ((1u << code_bits) - 1)) << held;
        for (held += code_bits; held >= 8; held -= 8, acc >>= 8)
            bytes.push_back(char(acc & 0xff));
        return *this;
    }
    ShrinkCodes &grow()
    {
        put(256).put(1);
        code_bits++;
        return *this;
    }                                                 // 256, 1
    ShrinkCodes &clear() { return put(256).put(2); }  // 256, 2
    // The bytes, the last one padded with zero bits.
    std::string finish() const { return held > 0 ? bytes + char(acc & 0xff) : bytes; }
};

struct ShrinkOptions {
    bool clear_when_full = true;  // a partial clear when a string finds the table full
    unsigned clear_every = 0;     // also one after every this many codes (0: never)
    bool grow_early = false;      // grow the code size as soon as the next free code needs it
};

struct Shrunk {
    std::string data;
    unsigned clears = 0;      // partial clears written
    unsigned grows = 0;       // code size increments written
    unsigned full_codes = 0;  // codes written while the table was full
};

Shrunk shrink(const std::string &input, const ShrinkOptions &options = {});

// Reduce tokens: a literal byte (distance 0) or a match of `length` bytes
// from `distance` back.
struct ReduceToken {
    unsigned distance;
    unsigned length_or_byte;
};
inline ReduceToken rlit(uint8_t byte)
{
    return {0, byte};
}
inline ReduceToken rmatch(unsigned distance, unsigned length)
{
    return {distance, length};
}

// Follower sets: sets[b] lists the bytes likely after b (at most 32 for a
// sound member; more are written as the count field allows, for damaged
// members).
using FollowerSets = std::vector<std::vector<uint8_t>>;

struct Reduced {
    std::string data;
    std::string intermediate;  // the byte stream before the follower coding
    std::string output;
};

// Encodes tokens for compression factor 1 to 4.  Sets not given are the
// (up to 32) most frequent followers in the intermediate stream.  A match's
// length must be 3 to 2^(8-F) + 257 and its distance 1 to 256 * 2^F, and a
// length-3 match must not have a distance below 257 (its code would be the
// escaped DLE); the encoder aborts otherwise.
Reduced reduce(unsigned factor, const std::vector<ReduceToken> &tokens,
               const FollowerSets *sets = nullptr);

// Greedy matches over data for the factor (every length and distance the
// factor allows), for round trips.
std::vector<ReduceToken> reduce_matches(unsigned factor, const std::string &data);

// Writes the follower sets (255 first) and then codes `intermediate` with
// them; a byte outside its set uses the plain form.
std::string code_followers(const FollowerSets &sets, const std::string &intermediate);

}  // namespace kt_test

#endif
