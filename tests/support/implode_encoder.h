// implode_encoder.h -- writes imploded data (method 6) for the tests, from
// a token list and code lengths that the test chooses, so that each case of
// the decoder's tests is one line:
//
//   Imploded m = implode(IMPLODE_NOLIT4, {lit('a'), match(1, 320)});
//   m.data      the member's compressed bytes (tree descriptions, bit stream)
//   m.output    what the decoder must produce from them
//
// Trees not given are derived from the tokens' symbol counts (every symbol
// gets a code, as the format requires).  Given trees are written as they
// stand, even when their lengths do not add up to the tree's symbol count
// or describe an incomplete or over-subscribed code: those are the damaged
// members.  The encoder checks only what it must to write a token (the code
// exists, the length and distance fit the variant) and aborts otherwise.
#ifndef KT_TEST_IMPLODE_ENCODER_H
#define KT_TEST_IMPLODE_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

// General-purpose flag bits of an imploded member, and the four variants.
constexpr uint16_t IMPLODE_8K = 2;             // 8 KiB dictionary, 7 low distance bits
constexpr uint16_t IMPLODE_LITERAL_TREE = 4;   // literals coded with a tree
constexpr uint16_t IMPLODE_LIT8 = IMPLODE_LITERAL_TREE | IMPLODE_8K;
constexpr uint16_t IMPLODE_LIT4 = IMPLODE_LITERAL_TREE;
constexpr uint16_t IMPLODE_NOLIT8 = IMPLODE_8K;
constexpr uint16_t IMPLODE_NOLIT4 = 0;

// One token: a literal (distance 0, `value` the byte) or a match (`distance`
// 1 to 4096 or 8192 back, `value` bytes long: 2 to 320 without a literal
// tree, 3 to 321 with one).  A match may reach before the first byte of the
// member; those positions decode as zeros.
struct ImplodeToken {
    unsigned distance;
    unsigned value;
};
inline ImplodeToken lit(uint8_t byte) { return {0, byte}; }
inline ImplodeToken match(unsigned distance, unsigned length) { return {distance, length}; }
// One literal token per byte of text.
std::vector<ImplodeToken> literals(const std::string &text);
// Tokens for data from a simple greedy match finder that uses the whole
// range of lengths and distances the variant allows.
std::vector<ImplodeToken> find_matches(uint16_t flags, const std::string &data);

// Code lengths of the trees (1 to 16 each); an empty list is derived from
// the tokens.  literal is used only with IMPLODE_LITERAL_TREE.
struct ImplodeTrees {
    std::vector<unsigned> literal;   // 256 symbols: the byte values
    std::vector<unsigned> length;    // 64 symbols: the match length minus 2 (3 with literals)
    std::vector<unsigned> distance;  // 64 symbols: (distance - 1) >> 7 (>> 6 with 4 KiB)
};

struct Imploded {
    std::string data;          // tree descriptions, then the bit stream (zero-padded)
    size_t trees_size = 0;     // bytes of the tree descriptions at the start of data
    uint64_t stream_bits = 0;  // bits of the bit stream, padding excluded
    std::string output;        // the bytes the tokens stand for
};

Imploded implode(uint16_t flags, const std::vector<ImplodeToken> &tokens,
                 const ImplodeTrees &trees = {});

// A tree description: the count byte, then one byte per run of up to 16
// equal lengths (low nibble length - 1, high nibble run - 1).
std::string describe_tree(const std::vector<unsigned> &lengths);
// Code lengths of 1 to 16 bits for every symbol, from a Huffman code of
// count + 1 per symbol (so unused symbols get codes too); always complete.
std::vector<unsigned> lengths_from_counts(const std::vector<uint64_t> &counts);
// Canonical codes of the lengths, shorter codes first, equal lengths in
// increasing symbol order; code[i] holds length[i] bits, first bit highest.
std::vector<uint32_t> canonical_codes(const std::vector<unsigned> &lengths);

// Bits in the order the decoder takes them: each value least significant
// bit first, bytes filled from bit 0.
struct BitWriter {
    std::string bytes;
    uint64_t bits = 0;   // bits written
    void put(uint32_t value, unsigned n);
};

}  // namespace kt_test

#endif
