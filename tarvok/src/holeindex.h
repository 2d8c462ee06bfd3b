// The order in which best fit tries the memories of one candidate list: the
// memories that are not PROTECTED by their largest hole, smallest first,
// and equal largest holes in list order. The allocator used to build and
// sort this list for every section it placed; HoleIndex keeps it as an
// ordered set instead, and the allocator re-files a memory whenever a
// section is placed in it.
//
//   HoleIndex order(cCodePage);
//   Memory *mem = order.bestFit(size, align); // none: no memory can take it
//   mem->allocate(name, size, overlay, align);
//   order.update(*mem);
#pragma once

#include "memtarg.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

class HoleIndex
{
public:
    // Files every memory of the list that is not protected. The list must
    // neither grow nor shrink while the index is in use.
    explicit HoleIndex(std::vector<Memory> &list);

    // The first memory, in the order above, for which
    // Memory::canFit(length, alignment) holds; none when no memory can.
    Memory *bestFit(uint32_t length, uint16_t alignment);
    // Re-files a memory of the list after its holes changed.
    void update(const Memory &memory);
    // The memories in the order tried.
    std::vector<Memory *> ordered() const;

private:
    // Largest hole in bytes, then place in the list. The hole is counted in
    // 64 bits, so that "one byte more than any length" is a key too.
    using Key = std::pair<uint64_t, size_t>;

    // The memories split by whether their largest hole can be used whole at
    // one alignment. One that can fits every length up to that hole; one
    // that cannot fits less than its largest hole.
    struct Split
    {
        std::set<Key> whole;
        std::set<Key> partial;
    };

    Split &split(uint16_t alignment);
    void file(size_t place, uint16_t alignment, Split &split);

    std::vector<Memory> &cList;
    std::vector<uint32_t> cLargest;     // largest hole filed, by place in the list
    std::set<Key> cAll;                 // every memory that is not protected
    std::map<uint16_t, Split> cSplits;  // by alignment, made when first asked for
};
