// implode_encoder.cpp -- the tests' writer of imploded data.
//
// Format notes (what the decoder expects, written here from the other side):
// - Tree descriptions come first, literal tree (only with flag bit 2), then
//   length tree, then distance tree; see describe_tree().
// - The codes of a tree are canonical over its lengths and written
//   complemented, first code bit first: the decoder indexes its tables with
//   the complement of the input bits.
// - Token: flag bit 1 literal / 0 match.  Literal: its code, or 8 plain bits
//   without a literal tree.  Match: the low 7 bits of distance - 1 (6 with
//   the 4 KiB dictionary) plain, the distance code of the high part, the
//   length code of length - minimum (2, or 3 with a literal tree), capped at
//   63; code 63 is followed by 8 plain bits of the rest.

#include "implode_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <utility>

namespace kt_test {

[[noreturn]] static void encoder_misuse(const char *what, unsigned value) {
    fprintf(stderr, "implode_encoder: %s (%u)\n", what, value);
    abort();
}

void BitWriter::put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; i++, bits++) {
        if (bits % 8 == 0) bytes.push_back('\0');
        if ((value >> i) & 1) bytes.back() = char(uint8_t(bytes.back()) | (1u << (bits % 8)));
    }
}

std::vector<ImplodeToken> literals(const std::string &text) {
    std::vector<ImplodeToken> tokens;
    for (unsigned char c : text) tokens.push_back(lit(c));
    return tokens;
}

std::string describe_tree(const std::vector<unsigned> &lengths) {
    std::string entries;
    for (size_t i = 0; i < lengths.size();) {
        unsigned length = lengths[i];
        if (length < 1 || length > 16) encoder_misuse("code length out of 1..16", length);
        size_t run = 1;
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == length) run++;
        entries.push_back(char(((run - 1) << 4) | (length - 1)));
        i += run;
    }
    if (entries.empty() || entries.size() > 256)
        encoder_misuse("description entries out of 1..256", unsigned(entries.size()));
    return std::string(1, char(entries.size() - 1)) + entries;
}

// Depth of every leaf of a Huffman tree over the weights.
static std::vector<unsigned> huffman_depths(const std::vector<uint64_t> &weights) {
    size_t n = weights.size();
    std::vector<size_t> parent(2 * n, 0);
    using Node = std::pair<uint64_t, size_t>;   // weight, node index
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (size_t i = 0; i < n; i++) queue.push({weights[i], i});
    size_t next = n;
    while (queue.size() > 1) {
        Node a = queue.top();
        queue.pop();
        Node b = queue.top();
        queue.pop();
        parent[a.second] = parent[b.second] = next;
        queue.push({a.first + b.first, next++});
    }
    // A parent is made after its children, so it has the higher index; the
    // last node made is the root, at depth 0.
    std::vector<unsigned> depth(next, 0);
    for (size_t i = next - 1; i-- > 0;) depth[i] = depth[parent[i]] + 1;
    return std::vector<unsigned>(depth.begin(), depth.begin() + long(n));
}

std::vector<unsigned> lengths_from_counts(const std::vector<uint64_t> &counts) {
    std::vector<uint64_t> weights(counts.size());
    for (size_t i = 0; i < counts.size(); i++) weights[i] = counts[i] + 1;
    if (weights.size() == 1) return {1};
    for (;;) {
        std::vector<unsigned> depths = huffman_depths(weights);
        if (*std::max_element(depths.begin(), depths.end()) <= 16) return depths;
        // Too deep: flatten the weights and build again.
        for (uint64_t &w : weights) w = w / 2 + 1;
    }
}

std::vector<uint32_t> canonical_codes(const std::vector<unsigned> &lengths) {
    unsigned per_length[17] = {0};   // symbols of each length; length 0 has no code
    for (unsigned l : lengths)
        if (l >= 1 && l <= 16) per_length[l]++;
    uint32_t next_code[17] = {0};    // next code of each length
    uint32_t code = 0;
    for (unsigned l = 1; l <= 16; l++) {
        code = (code + per_length[l - 1]) << 1;
        next_code[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i] >= 1 && lengths[i] <= 16) codes[i] = next_code[lengths[i]]++;
    return codes;
}

// Writes the code of a symbol, complemented, first (highest) code bit first.
static void put_code(BitWriter &out, const std::vector<unsigned> &lengths,
                     const std::vector<uint32_t> &codes, unsigned symbol) {
    if (symbol >= lengths.size()) encoder_misuse("symbol without a code", symbol);
    for (unsigned j = lengths[symbol]; j-- > 0;) out.put(((codes[symbol] >> j) & 1) ^ 1, 1);
}

Imploded implode(uint16_t flags, const std::vector<ImplodeToken> &tokens,
                 const ImplodeTrees &trees) {
    bool literal_tree = (flags & IMPLODE_LITERAL_TREE) != 0;
    unsigned low_bits = (flags & IMPLODE_8K) ? 7 : 6;
    unsigned min_length = literal_tree ? 3 : 2;
    unsigned max_distance = 1u << (low_bits + 6);

    // Symbol counts, and the output the tokens stand for.
    std::vector<uint64_t> literal_counts(256, 0), length_counts(64, 0), distance_counts(64, 0);
    Imploded m;
    for (const ImplodeToken &t : tokens) {
        if (t.distance == 0) {
            if (t.value > 255) encoder_misuse("literal above 255", t.value);
            literal_counts[t.value]++;
            m.output.push_back(char(t.value));
            continue;
        }
        if (t.distance > max_distance) encoder_misuse("distance beyond the dictionary", t.distance);
        if (t.value < min_length || t.value > min_length + 63 + 255)
            encoder_misuse("match length out of range", t.value);
        distance_counts[(t.distance - 1) >> low_bits]++;
        length_counts[std::min(t.value - min_length, 63u)]++;
        for (unsigned i = 0; i < t.value; i++) {
            size_t at = m.output.size();
            m.output.push_back(at >= t.distance ? m.output[at - t.distance] : '\0');
        }
    }

    std::vector<unsigned> literal_lengths =
        trees.literal.empty() ? lengths_from_counts(literal_counts) : trees.literal;
    std::vector<unsigned> length_lengths =
        trees.length.empty() ? lengths_from_counts(length_counts) : trees.length;
    std::vector<unsigned> distance_lengths =
        trees.distance.empty() ? lengths_from_counts(distance_counts) : trees.distance;
    if (literal_tree) m.data += describe_tree(literal_lengths);
    m.data += describe_tree(length_lengths);
    m.data += describe_tree(distance_lengths);
    m.trees_size = m.data.size();

    std::vector<uint32_t> literal_codes = canonical_codes(literal_lengths);
    std::vector<uint32_t> length_codes = canonical_codes(length_lengths);
    std::vector<uint32_t> distance_codes = canonical_codes(distance_lengths);
    BitWriter out;
    for (const ImplodeToken &t : tokens) {
        if (t.distance == 0) {
            out.put(1, 1);   // literal flag
            if (literal_tree)
                put_code(out, literal_lengths, literal_codes, t.value);
            else
                out.put(t.value, 8);   // the plain byte
            continue;
        }
        out.put(0, 1);   // match flag
        unsigned d = t.distance - 1;
        out.put(d & ((1u << low_bits) - 1), low_bits);   // low distance bits, plain
        put_code(out, distance_lengths, distance_codes, d >> low_bits);
        unsigned l = t.value - min_length;
        put_code(out, length_lengths, length_codes, std::min(l, 63u));
        if (l >= 63) out.put(l - 63, 8);   // the rest of a long length, plain
    }
    m.data += out.bytes;
    m.stream_bits = out.bits;
    return m;
}

std::vector<ImplodeToken> find_matches(uint16_t flags, const std::string &data) {
    bool literal_tree = (flags & IMPLODE_LITERAL_TREE) != 0;
    size_t window = (flags & IMPLODE_8K) ? 8192 : 4096;
    size_t min_length = literal_tree ? 3 : 2;
    size_t max_length = min_length + 63 + 255;
    constexpr size_t HASH_SIZE = 1 << 15;
    constexpr int CHAIN = 64;   // candidates tried per position
    std::vector<long> head(HASH_SIZE, -1), prev(data.size(), -1);
    auto hash = [&](size_t i) {
        return (uint8_t(data[i]) * 2654435761u ^ uint8_t(data[i + 1]) * 40503u ^
                uint8_t(data[i + 2])) & (HASH_SIZE - 1);
    };
    auto insert = [&](size_t i) {
        if (i + 3 > data.size()) return;
        size_t h = hash(i);
        prev[i] = head[h];
        head[h] = long(i);
    };

    std::vector<ImplodeToken> tokens;
    for (size_t i = 0; i < data.size();) {
        size_t best = 0, best_distance = 0;
        if (i + 3 <= data.size()) {
            long c = head[hash(i)];
            for (int n = 0; c >= 0 && n < CHAIN && i - size_t(c) <= window; n++, c = prev[c]) {
                size_t len = 0, limit = std::min(max_length, data.size() - i);
                while (len < limit && data[size_t(c) + len] == data[i + len]) len++;
                if (len > best) best = len, best_distance = i - size_t(c);
            }
        }
        if (best >= min_length && best >= 3) {
            tokens.push_back(match(unsigned(best_distance), unsigned(best)));
            for (size_t k = 0; k < best; k++) insert(i + k);
            i += best;
        } else {
            tokens.push_back(lit(uint8_t(data[i])));
            insert(i);
            i++;
        }
    }
    return tokens;
}

}  // namespace kt_test
