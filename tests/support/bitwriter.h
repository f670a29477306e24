// bitwriter.h -- builds deflate bit streams by hand for the tests, one field
// per call, the way the format lays them out: fields least significant bit
// first, Huffman codes most significant bit first.
//
//   BitWriter w;
//   w.put(1, 1);          // BFINAL
//   w.put(1, 2);          // BTYPE fixed
//   w.fixed_literal('a');
//   w.fixed_literal(256); // end of block
//   std::string bytes = w.finish();
//
// Header-only; also gives the canonical codes of a list of code lengths,
// so dynamic blocks can be written from the lengths alone.
#ifndef KT_TEST_BITWRITER_H
#define KT_TEST_BITWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

struct BitWriter {
    std::string bytes;   // finished bytes
    uint32_t acc = 0;    // bits not yet in bytes, first one in bit 0
    unsigned held = 0;   // bits in acc (below 8 between calls)
    uint64_t count = 0;  // bits written so far

    // A field of nbits bits (at most 24), least significant bit first.
    BitWriter &put(uint32_t value, unsigned nbits)
    {
        acc |= (value & ((1u << nbits) - 1)) << held;
        held += nbits;
        count += nbits;
        while (held >= 8) {
            bytes.push_back(static_cast<char>(acc & 0xff));
            acc >>= 8;
            held -= 8;
        }
        return *this;
    }

    // A Huffman code of len bits, most significant bit first.
    BitWriter &code(uint32_t value, unsigned len)
    {
        for (unsigned i = len; i-- > 0;)
            put((value >> i) & 1, 1);
        return *this;
    }

    // Pads to a byte boundary with zero bits.
    BitWriter &align()
    {
        if (held > 0)
            put(0, 8 - held);
        return *this;
    }

    BitWriter &raw(const std::string &s)
    {
        align();
        bytes += s;
        count += 8 * s.size();
        return *this;
    }

    // A symbol of the fixed literal/length code (0 to 287).
    BitWriter &fixed_literal(unsigned symbol)
    {
        if (symbol < 144)
            return code(0x30 + symbol, 8);
        if (symbol < 256)
            return code(0x190 + symbol - 144, 9);
        if (symbol < 280)
            return code(symbol - 256, 7);
        return code(0xc0 + symbol - 280, 8);
    }

    // A fixed distance code (0 to 31), 5 bits.
    BitWriter &fixed_distance(unsigned symbol) { return code(symbol, 5); }

    // A stored block: header bits, alignment, LEN, NLEN and the bytes.
    BitWriter &stored(const std::string &s, bool last)
    {
        put(last, 1);   // BFINAL
        put(0, 2);      // BTYPE stored
        align();
        put(static_cast<uint32_t>(s.size()), 16);          // LEN
        put(~static_cast<uint32_t>(s.size()) & 0xffff, 16); // NLEN
        return raw(s);
    }

    // The bytes, the last one padded with zero bits.
    std::string finish()
    {
        std::string out = bytes;
        if (held > 0)
            out.push_back(static_cast<char>(acc & 0xff));
        return out;
    }
};

// Canonical codes for code lengths (RFC 1951 section 3.2.2): codes[s] is the
// code of symbol s, to be written with BitWriter::code(codes[s], lengths[s]).
inline std::vector<uint32_t> canonical_codes(const std::vector<unsigned> &lengths)
{
    unsigned count[17] = {};
    for (unsigned l : lengths)
        count[l]++;
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t c = 0;
    for (unsigned bits = 1; bits <= 16; bits++) {
        c = (c + count[bits - 1]) << 1;
        next[bits] = c;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

}  // namespace kt_test

#endif
