// Best fit among the memories of one candidate list, by ordered sets that
// follow the memories' largest holes as sections are placed.

#include "holeindex.h"

#include "diag.h"

HoleIndex::HoleIndex(std::vector<Memory> &list) : cList(list), cLargest(list.size(), 0)
{
    for (size_t i = 0; i < cList.size(); ++i) {
        if (cList[i].isProtected())
            continue;
        cLargest[i] = cList[i].largestHole();
        cAll.insert(Key(cLargest[i], i));
    }
}

void HoleIndex::file(size_t place, uint16_t alignment, Split &split)
{
    Key key(cLargest[place], place);
    if (cList[place].canFit(cLargest[place], alignment))
        split.whole.insert(key);
    else
        split.partial.insert(key);
}

HoleIndex::Split &HoleIndex::split(uint16_t alignment)
{
    auto it = cSplits.find(alignment);
    if (it != cSplits.end())
        return it->second;
    Split &made = cSplits[alignment];
    for (const Key &key : cAll)
        file(key.second, alignment, made);
    return made;
}

Memory *HoleIndex::bestFit(uint32_t length, uint16_t alignment)
{
    // A memory never takes more than its largest hole, and whether it takes
    // a length falls from "yes" to "no" only once as the length grows. So a
    // memory whose largest hole is usable whole takes the length exactly
    // when that hole is at least as large; the first of those is the
    // candidate to beat.
    Split &s = split(alignment);
    auto whole = s.whole.lower_bound(Key(length, 0));
    // The others take the length only when their largest hole is larger
    // still, and need asking. At alignments 1 and 2 with one byte a
    // location the first asked takes it: the alignment costs at most one
    // byte of the hole.
    for (auto it = s.partial.lower_bound(Key(uint64_t(length) + 1, 0)); it != s.partial.end(); ++it) {
        if (whole != s.whole.end() && *whole < *it)
            break;
        if (cList[it->second].canFit(length, alignment))
            return &cList[it->second];
    }
    return whole == s.whole.end() ? nullptr : &cList[whole->second];
}

void HoleIndex::update(const Memory &memory)
{
    SUITE_ASSERT(!cList.empty() && &memory >= cList.data() && &memory < cList.data() + cList.size());
    size_t place = size_t(&memory - cList.data());
    if (memory.isProtected())
        return;
    Key old(cLargest[place], place);
    cAll.erase(old);
    for (auto &[alignment, s] : cSplits) {
        s.whole.erase(old);
        s.partial.erase(old);
    }
    cLargest[place] = memory.largestHole();
    cAll.insert(Key(cLargest[place], place));
    for (auto &[alignment, s] : cSplits)
        file(place, alignment, s);
}

std::vector<Memory *> HoleIndex::ordered() const
{
    std::vector<Memory *> memories;
    for (const Key &key : cAll)
        memories.push_back(&cList[key.second]);
    return memories;
}
