// legacy_encoder.cpp -- the tests' shrink encoder and reduce token writer.
#include "support/legacy_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "support/bitwriter.h"

namespace kt_test {

namespace {

// Produces shrunk and reduced data for the decoder's tests. Shrinking is LZW coding over a string
// table whose leaf entries can be freed and reused, with options that force clears or early width
// growth. Reducing works in two stages: tokens become an intermediate byte string in which 144
// introduces a match, and that string is then coded against sets of likely following bytes. A
// greedy match finder supplies tokens that the reduce writer accepts.
constexpr unsigned CODES = 8192;
// Codes 0 to 255 are the single bytes and 256 is the format's control code, so no string may get
// it.
constexpr unsigned FIRST_STRING_CODE = 257;

// The encoder's table: strings by code, and codes by (prefix, last byte).
struct ShrinkTable {
    std::vector<uint16_t> prefix = std::vector<uint16_t>(CODES, 0);
    std::vector<uint8_t> last = std::vector<uint8_t>(CODES, 0);
    std::vector<uint8_t> defined = std::vector<uint8_t>(CODES, 0);
    // Indexed by prefix * 256 + byte; 0 can mean none because string codes start at 257.
    std::vector<uint16_t> code_of = std::vector<uint16_t>(CODES * 256, 0);  // 0: none
    std::vector<uint16_t> free_codes;  // the free string codes, lowest first
    size_t free_taken = 0;             // of them, taken since the last clear

    ShrinkTable() { list_free(); }
    void list_free()
    {
        free_codes.clear();
        free_taken = 0;
        for (unsigned c = FIRST_STRING_CODE; c < CODES; c++)
            if (!defined[c])
                free_codes.push_back(uint16_t(c));
    }
    unsigned lowest_free() const
    {
        // CODES signals a full table; add() does not check for it, so callers must.
        return free_taken < free_codes.size() ? free_codes[free_taken] : CODES;
    }
    // Defines the lowest free code.
    void add(unsigned p, uint8_t byte)
    {
        unsigned code = free_codes[free_taken++];
        prefix[code] = uint16_t(p);
        last[code] = byte;
        defined[code] = 1;
        code_of[p * 256 + byte] = uint16_t(code);
    }
    // Frees every string code that no defined code has as its prefix.
    void partial_clear()
    {
        std::vector<uint8_t> is_prefix(CODES, 0);
        // Prefixes are marked before anything is freed, so one call removes only leaves: with 257
        // = "ab" and 258 = 257 + "c", it frees 258 and keeps 257 until a later clear.
        for (unsigned c = FIRST_STRING_CODE; c < CODES; c++)
            if (defined[c])
                is_prefix[prefix[c]] = 1;
        for (unsigned c = FIRST_STRING_CODE; c < CODES; c++) {
            if (defined[c] && !is_prefix[c]) {
                defined[c] = 0;
                if (code_of[prefix[c] * 256 + last[c]] == c)
                    code_of[prefix[c] * 256 + last[c]] = 0;
            }
        }
        // Relisting makes the next add() start again at the lowest free code.
        list_free();
    }
};

unsigned index_bits(size_t n)
{
    // The smallest width of at least 1 bit that can index n entries: 1 and 2 give 1, 3 gives 2, 32
    // gives 5.
    unsigned b = 1;
    while ((size_t(1) << b) < n)
        b++;
    return b;
}

}  // namespace

// Extends w while the table knows the longer string; otherwise emits w, defines w plus the next
// byte and restarts from that byte. "ababab" gives 97, 98, 257, 257, with 257 = "ab".
Shrunk shrink(const std::string &input, const ShrinkOptions &options)
{
    Shrunk out;
    if (input.empty())
        return out;
    ShrinkCodes codes;
    ShrinkTable t;
    unsigned since_clear = 0;
    auto emit = [&](unsigned code) {
        // The width must grow before a code that does not fit: at 9 bits, code 512 needs one
        // growth to 10.
        while (code >= (1u << codes.code_bits)) {
            codes.grow();
            out.grows++;
        }
        codes.put(code);
        since_clear++;
    };
    unsigned w = uint8_t(input[0]);  // code of the string matched so far
    for (size_t i = 1; i < input.size(); i++) {
        uint8_t c = uint8_t(input[i]);
        unsigned next = w < CODES ? t.code_of[w * 256 + c] : 0;
        if (next != 0 && t.defined[next]) {
            w = next;
            continue;
        }
        emit(w);
        unsigned free_code = t.lowest_free();
        if (free_code == CODES)
            out.full_codes++;
        // The clear follows the emitted code and precedes the new definition, so the free code has
        // to be looked up again afterwards.
        if ((free_code == CODES && options.clear_when_full) ||
            (options.clear_every != 0 && since_clear >= options.clear_every)) {
            codes.clear();
            t.partial_clear();
            out.clears++;
            since_clear = 0;
            free_code = t.lowest_free();
        }
        if (free_code < CODES) {
            t.add(w, c);
            // Early growth widens as soon as the next free code would not fit, rather than when
            // such a code is emitted: once 511 is taken at 9 bits, the width becomes 10.
            if (options.grow_early && codes.code_bits < 13 &&
                t.lowest_free() >= (1u << codes.code_bits) && t.lowest_free() < CODES) {
                codes.grow();
                out.grows++;
            }
        }
        w = c;
    }
    // The loop always ends with a matched string that has not been written yet.
    emit(w);
    out.data = codes.finish();
    return out;
}

Reduced reduce(unsigned factor, const std::vector<ReduceToken> &tokens, const FollowerSets *sets)
{
    if (factor < 1 || factor > 4)
        abort();
    // The low bits of the byte after 144 hold the length: 7 bits for factor 1, down to 4 for
    // factor 4.
    const unsigned length_mask = (1u << (8 - factor)) - 1;
    Reduced r;
    for (const ReduceToken &t : tokens) {
        if (t.distance == 0) {
            uint8_t b = uint8_t(t.length_or_byte);
            r.intermediate.push_back(char(b));
            // A literal 144 is followed by 0 to tell it from a match.
            if (b == 144)
                r.intermediate.push_back('\0');
            r.output.push_back(char(b));
            continue;
        }
        unsigned length = t.length_or_byte, d = t.distance;
        if (length < 3 || length > length_mask + 255 + 3 || d < 1 || d > (256u << factor))
            abort();
        unsigned l = length - 3;
        // With factor 2, distance 300 and length 10, l is 7 and v is 1 << 6 | 7 = 71; the low
        // distance byte is 43. A v of 0 would read as a literal 144, hence the abort.
        unsigned v = ((d - 1) >> 8) << (8 - factor) | std::min(l, length_mask);
        if (v == 0)
            abort();
        r.intermediate.push_back(char(144));
        r.intermediate.push_back(char(v));
        // A full length field always takes this extra byte, even when the remainder is 0.
        if (l >= length_mask)
            r.intermediate.push_back(char(l - length_mask));
        r.intermediate.push_back(char((d - 1) & 0xff));
        // Copying byte by byte lets a match overlap its own output; positions before the start
        // give zeros.
        for (unsigned k = 0; k < length; k++) {
            size_t at = r.output.size();
            r.output.push_back(at >= d ? r.output[at - d] : '\0');
        }
    }

    // Declared outside the branch because sets points to it until the coding below.
    FollowerSets derived(256);
    if (sets == nullptr) {
        std::vector<std::vector<uint64_t>> counts(256, std::vector<uint64_t>(256, 0));
        // Starts from 0 as code_followers() does, so the counts match the sets it will consult.
        uint8_t last = 0;
        for (char ch : r.intermediate) {
            counts[last][uint8_t(ch)]++;
            last = uint8_t(ch);
        }
        for (unsigned b = 0; b < 256; b++) {
            std::vector<unsigned> order;
            for (unsigned f = 0; f < 256; f++)
                if (counts[b][f] > 0)
                    order.push_back(f);
            // Most frequent first; the stable sort leaves ties in byte order. At most 32 are kept,
            // so an index fits in 5 bits.
            std::stable_sort(order.begin(), order.end(),
                             [&](unsigned x, unsigned y) { return counts[b][x] > counts[b][y]; });
            for (size_t i = 0; i < order.size() && i < 32; i++)
                derived[b].push_back(uint8_t(order[i]));
        }
        sets = &derived;
    }
    r.data = code_followers(*sets, r.intermediate);
    return r;
}

std::string code_followers(const FollowerSets &sets, const std::string &intermediate)
{
    BitWriter w;
    // The sets are written from byte 255 down to byte 0, all before the coded data.
    for (unsigned j = 256; j-- > 0;) {
        const std::vector<uint8_t> &s = j < sets.size() ? sets[j] : std::vector<uint8_t>();
        w.put(uint32_t(s.size()), 6);  // count
        for (uint8_t b : s)
            w.put(b, 8);  // followers
    }
    uint8_t last = 0;
    for (char ch : intermediate) {
        uint8_t c = uint8_t(ch);
        const std::vector<uint8_t> &s = last < sets.size() ? sets[last] : std::vector<uint8_t>();
        if (s.empty()) {
            w.put(c, 8);  // plain, after a byte with an empty set
        } else {
            auto at = std::find(s.begin(), s.end(), c);
            // With a set of 3, its second member becomes a 0 bit and index 1 in 2 bits; a byte not
            // in the set costs 9 bits.
            if (at != s.end() && at - s.begin() < 32) {
                w.put(0, 1);  // a follower
                w.put(uint32_t(at - s.begin()), index_bits(s.size()));
            } else {
                w.put(1, 1);  // plain
                w.put(c, 8);
            }
        }
        last = c;
    }
    return w.finish();
}

std::vector<ReduceToken> reduce_matches(unsigned factor, const std::string &data)
{
    const unsigned max_length = (1u << (8 - factor)) - 1 + 255 + 3;
    const size_t max_distance = 256u << factor;
    std::vector<ReduceToken> tokens;
    std::unordered_map<uint32_t, std::vector<size_t>> seen;  // 3-byte prefix -> positions
    auto key = [&](size_t i) {
        return uint32_t(uint8_t(data[i])) | uint32_t(uint8_t(data[i + 1])) << 8 |
               uint32_t(uint8_t(data[i + 2])) << 16;
    };
    size_t i = 0;
    while (i < data.size()) {
        unsigned best = 0;
        size_t best_distance = 0;
        if (i + 3 <= data.size()) {
            std::vector<size_t> &at = seen[key(i)];
            // Tries the 32 latest positions, newest first; distances only grow, so the first one
            // too far ends the search.
            for (size_t k = at.size(); k-- > 0 && at.size() - k <= 32;) {
                size_t d = i - at[k];
                if (d > max_distance)
                    break;
                unsigned n = 0;
                while (n < max_length && i + n < data.size() && data[i + n] == data[i + n - d])
                    n++;
                // Length 3 within distance 256 would make v 0, on which reduce() aborts, so such a
                // match is passed over.
                if (n > best && (n > 3 || d > 256)) {
                    best = n;
                    best_distance = d;
                }
            }
        }
        size_t step = best >= 3 ? best : 1;
        if (best >= 3)
            tokens.push_back(rmatch(unsigned(best_distance), best));
        else
            tokens.push_back(rlit(uint8_t(data[i])));
        // Every position a match covers is recorded too, so later matches can begin inside it.
        for (size_t k = 0; k < step; k++, i++)
            if (i + 3 <= data.size())
                seen[key(i)].push_back(i);
    }
    return tokens;
}

}  // namespace kt_test
