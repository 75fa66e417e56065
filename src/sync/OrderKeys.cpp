#include "sync/OrderKeys.hpp"

#include <algorithm>
#include <cstddef>

namespace qv {

namespace {

constexpr int kBase = 62;

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    return -1;
}

char digitChar(int value) { return kOrderKeyAlphabet[static_cast<std::size_t>(value)]; }

void appendBetween(std::vector<std::string>& out, const std::optional<std::string>& lower,
                   const std::optional<std::string>& upper, int count) {
    if (count <= 0) return;
    std::string mid = orderKeyBetween(lower, upper);
    const int half = count / 2;
    appendBetween(out, lower, mid, half);
    out.push_back(mid);
    appendBetween(out, mid, upper, count - half - 1);
}

// The best chain ending before a key: longer wins, and among equally long chains the one ending
// at the earlier position, as a scan over the earlier positions in order would find it first.
struct Chain {
    int length = 0;
    std::ptrdiff_t end = -1;
};

bool better(const Chain& a, const Chain& b) {
    if (a.length != b.length) return a.length > b.length;
    return a.end >= 0 && (b.end < 0 || a.end < b.end);
}

}  // namespace

bool isValidOrderKey(const std::optional<std::string>& key) {
    if (!key || key->empty() || key->size() > kMaxOrderKeyLength || key->back() == '0') return false;
    return std::all_of(key->begin(), key->end(), [](char c) { return digitValue(c) >= 0; });
}

std::string orderKeyBetween(const std::optional<std::string>& lower, const std::optional<std::string>& upper) {
    const std::string low = lower.value_or(std::string());
    bool upperInForce = upper.has_value() && !(lower.has_value() && !(*lower < *upper));
    std::string result;
    for (std::size_t position = 0;;) {
        int lo = position < low.size() ? std::max(digitValue(low[position]), 0) : 0;
        int hi = kBase;
        if (upperInForce && position < upper->size()) {
            const int digit = digitValue((*upper)[position]);
            if (digit >= 0) hi = digit;
        }
        if (hi < lo) {
            upperInForce = false;
            continue;
        }
        if (lo == hi) {
            result.push_back(digitChar(lo));
        } else if (hi - lo == 1) {
            result.push_back(digitChar(lo));
            upperInForce = false;
        } else {
            result.push_back(digitChar((lo + hi) / 2));
            return result;
        }
        ++position;
    }
}

std::vector<std::string> orderKeysBetween(const std::optional<std::string>& lower,
                                          const std::optional<std::string>& upper, int count) {
    std::vector<std::string> out;
    if (count > 0) out.reserve(static_cast<std::size_t>(count));
    appendBetween(out, lower, upper, count);
    return out;
}

std::vector<std::string> rebalanceOrderKeys(const std::vector<std::optional<std::string>>& keys) {
    const std::size_t n = keys.size();
    std::vector<std::string> result(n);
    if (n == 0) return result;

    // Longest strictly increasing run of valid keys. The plain scan over all earlier positions is
    // quadratic; a Fenwick tree over the keys' ranks gives the same chain (same tie-breaking) in
    // n log n, which matters for long bookmark lists since this runs before every sync.
    std::vector<std::string> distinct;
    for (const auto& key : keys)
        if (isValidOrderKey(key)) distinct.push_back(*key);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    std::vector<Chain> tree(distinct.size() + 1);
    auto bestBelow = [&](std::size_t rank) {  // best chain among keys of rank < `rank`
        Chain best;
        for (std::size_t i = rank; i > 0; i -= i & (~i + 1))
            if (better(tree[i], best)) best = tree[i];
        return best;
    };
    auto offer = [&](std::size_t rank, Chain chain) {  // a chain ending at a key of this rank
        for (std::size_t i = rank + 1; i < tree.size(); i += i & (~i + 1))
            if (better(chain, tree[i])) tree[i] = chain;
    };

    std::vector<int> length(n, 0);
    std::vector<std::ptrdiff_t> predecessor(n, -1);
    std::ptrdiff_t runEnd = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (!isValidOrderKey(keys[i])) continue;
        const auto rank =
            static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), *keys[i]) - distinct.begin());
        const Chain before = bestBelow(rank);
        length[i] = before.length + 1;
        predecessor[i] = before.end;
        offer(rank, Chain{length[i], static_cast<std::ptrdiff_t>(i)});
        if (runEnd < 0 || length[i] > length[static_cast<std::size_t>(runEnd)])
            runEnd = static_cast<std::ptrdiff_t>(i);
    }

    std::vector<bool> kept(n, false);
    for (std::ptrdiff_t i = runEnd; i >= 0; i = predecessor[static_cast<std::size_t>(i)])
        kept[static_cast<std::size_t>(i)] = true;

    std::optional<std::string> previous;
    std::size_t stretchStart = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        if (i < n && !kept[i]) continue;
        const std::optional<std::string> next = i < n ? keys[i] : std::nullopt;
        const auto fill = orderKeysBetween(previous, next, static_cast<int>(i - stretchStart));
        std::copy(fill.begin(), fill.end(), result.begin() + static_cast<std::ptrdiff_t>(stretchStart));
        if (i < n) {
            result[i] = *keys[i];
            previous = keys[i];
        }
        stretchStart = i + 1;
    }
    return result;
}

std::string orderKeyAfter(const std::string& key) {
    std::size_t leadingTop = 0;
    while (leadingTop < key.size() && digitValue(key[leadingTop]) == kBase - 1) ++leadingTop;
    // Past the leading "z"s the counter has 2 + leadingTop digits, or the key's own length.
    std::string next = key;
    next.resize(std::max(key.size(), 2 * leadingTop + 2), '0');
    // Add one unit in the last place; the carry stops at the first digit below "z", which exists
    // after the leading "z"s (a key of only "z"s was widened by zeros above).
    for (std::size_t position = next.size(); position-- > 0;) {
        const int digit = std::max(digitValue(next[position]), 0);
        if (digit + 1 < kBase) {
            next[position] = digitChar(digit + 1);
            break;
        }
        next[position] = '0';
    }
    while (!next.empty() && next.back() == '0') next.pop_back();
    return next;
}

}  // namespace qv
