// Address ranges of the "/r" switch.

#include "addrrange.h"

#include "text.h"

#include <algorithm>
#include <iterator>

void AddrRange::print(std::ostream &out) const
{
    out << "AddrRange:  cStart=" << hexString(cStart, 4) << " cEnd=" << hexString(cEnd, 4) << '\n';
}

bool inAddrRanges(uint64_t address, const std::vector<AddrRange> &ranges)
{
    for (const AddrRange &range : ranges)
        if (range.contains(address))
            return true;
    return false;
}

AddrRangeSet::AddrRangeSet(const std::vector<AddrRange> &ranges)
{
    std::vector<std::pair<uint64_t, uint64_t>> sorted;
    for (const AddrRange &range : ranges)
        if (range.cStart <= range.cEnd) // one ending before its start holds nothing
            sorted.push_back({range.cStart, range.cEnd});
    std::sort(sorted.begin(), sorted.end());
    // Ranges that overlap or touch become one stretch; counted in 64 bits,
    // a range that ends at the last 32-bit location touches nothing after.
    for (const auto &range : sorted) {
        if (!cStretches.empty() && range.first <= cStretches.back().second + 1)
            cStretches.back().second = std::max(cStretches.back().second, range.second);
        else
            cStretches.push_back(range);
    }
}

bool AddrRangeSet::contains(uint64_t address) const
{
    // The last stretch that starts at or before the address.
    auto after = std::upper_bound(cStretches.begin(), cStretches.end(), std::make_pair(address, UINT64_MAX));
    return after != cStretches.begin() && address <= std::prev(after)->second;
}
