// The linker's indexed searches against plain reference versions of the same
// algorithms (repeated passes, a re-sorted hole list, linear scans), kept
// here only, on random projects: the members imported and their order, the
// holes and places of every allocation, the merged string table and every
// symbol's final entry, and whole executables and map files.

#include "link_fixture.h"
#include "linkerfixture.h"
#include "randproject.h"
#include "reportcapture.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

// The number of seeds tried by the hole-list and link-phase tests; the whole-link test takes every
// fifth of them.
const uint64_t PROJECTS = 300;

// ---------------------------------------------------------------- import

// One member per pass: rebuild the defined and referenced names from every
// object, take the first undefined name some library defines, from the
// first library that defines it.
std::vector<std::string> referenceImport(std::vector<std::unique_ptr<Coff>> inputs,
                                         const std::vector<std::unique_ptr<Archive>> &libraries)
{
    // The inputs are taken by value, so members appended here never reach the caller. Each pass
    // imports exactly one member, and the loop ends on the first pass that finds no undefined name
    // any library defines.
    std::vector<std::string> imported;
    for (;;) {
        // Sets are ordered, so the first undefined name is the alphabetically first one; a name
        // both defined and referenced counts as defined.
        std::set<std::string> defined, referenced;
        for (const auto &coff : inputs)
            for (size_t i = 0; i < coff->cSymbols.size(); ++i) {
                const coff_syment &s = coff->cSymbols[i];
                if (Coff::isExternalDef(s))
                    defined.insert(Coff::getName(s, coff->cStrTbl));
                else if (Coff::isExternalRef(s))
                    referenced.insert(Coff::getName(s, coff->cStrTbl));
                // An auxiliary entry occupies the next slot and is skipped so it is not read as a
                // symbol.
                if (s.n_numaux == 1)
                    ++i;
            }
        bool found = false;
        // A name that no library defines stays unresolved and is passed over for the next name.
        for (const std::string &name : referenced) {
            if (defined.count(name))
                continue;
            for (const auto &library : libraries)
                if (library->hasSymbol(name)) {
                    // Once imported, the member's definitions count as defined on the next pass,
                    // so a member defining several needed names is imported only once.
                    inputs.push_back(library->copyMember(name));
                    imported.push_back(inputs.back()->cName);
                    found = true;
                    break;
                }
            if (found)
                break;
        }
        if (!found)
            return imported;
    }
}

// ---------------------------------------------------------------- memory

struct Hole
{
    // Both are counted in memory locations, not bytes.
    uint32_t start, size; // locations
    bool operator==(const Hole &o) const { return start == o.start && size == o.size; }
};

// A memory as a plain list of holes, sorted again at every allocation.
class ReferenceMemory
{
public:
    // The memory starts as one hole covering start to end inclusive: start 10 and end 25 give
    // {10,16}. bytesPerLoc is 1 for an 8-bit wide memory and 2 for a 14-bit one.
    ReferenceMemory(const std::string &name, uint32_t start, uint32_t end, uint32_t bytesPerLoc, bool isProtected)
        : name(name), isProtected(isProtected), bpl(bytesPerLoc), holes{{start, end - start + 1}}
    {
    }

    // Rounds up to whole locations: with 2 bytes per location, 5 bytes take 3 locations.
    uint32_t locs(uint32_t length) const { return length / bpl + (length % bpl ? 1 : 0); }
    // Counts the hole's capacity in bytes, less the locations skipped to reach an aligned start. A
    // hole at 5 of 4 locations, 1 byte each, aligned to 2, has 4 - 1 = 3 usable bytes. A zero
    // length fits anywhere.
    bool fits(const Hole &h, uint32_t length, uint32_t alignment) const
    {
        if (length == 0)
            return true;
        uint32_t usable = h.size * bpl;
        if (h.start % alignment)
            usable -= alignment - h.start % alignment;
        return usable >= length;
    }
    bool fitsAt(const Hole &h, uint32_t start, uint32_t length) const
    {
        if (length == 0)
            return true;
        // Every location of the section must lie inside the hole. Hole {10,6} covers 10 to 15:
        // start 13 with 3 locations ends at 15 and fits, while 4 locations would end at 16 and do
        // not.
        return start >= h.start && start + locs(length) - 1 <= h.start + h.size - 1;
    }
    bool canFit(uint32_t length, uint32_t alignment) const
    {
        for (const Hole &h : holes)
            if (fits(h, length, alignment))
                return true;
        return false;
    }
    bool canFitAt(uint32_t start, uint32_t length) const
    {
        for (const Hole &h : holes)
            if (fitsAt(h, start, length))
                return true;
        return false;
    }
    void sortHoles()
    {
        // Selection sort by size. The strict < keeps the earlier of equal holes, so equal holes
        // keep their current relative order; that order is what the linker's hole list must match.
        std::vector<Hole> sorted;
        while (!holes.empty()) {
            size_t best = 0;
            for (size_t i = 1; i < holes.size(); ++i)
                if (holes[i].size < holes[best].size)
                    best = i;
            sorted.push_back(holes[best]);
            holes.erase(holes.begin() + long(best));
        }
        holes = sorted;
    }
    uint32_t allocate(const std::string &section, uint32_t length, uint32_t alignment)
    {
        // Best fit: after re-sorting, the first hole that fits is the smallest one that does. The
        // start is rounded up to the alignment, so hole {5,4} with alignment 2 yields start 6.
        sortHoles();
        for (size_t i = 0; i < holes.size(); ++i)
            if (fits(holes[i], length, alignment)) {
                uint32_t start = holes[i].start;
                if (start % alignment)
                    start += alignment - start % alignment;
                take(i, section, start, length);
                return start;
            }
        // A nonfatal failure is recorded; callers check canFit first, so this shows the two checks
        // disagreeing.
        ADD_FAILURE() << "no hole for " << section;
        return 0;
    }
    void allocateAt(const std::string &section, uint32_t start, uint32_t length)
    {
        sortHoles();
        for (size_t i = 0; i < holes.size(); ++i)
            if (fitsAt(holes[i], start, length))
                return take(i, section, start, length);
        ADD_FAILURE() << "no hole at " << start << " for " << section;
    }
    uint32_t largestHole() const
    {
        // In bytes, to compare with Memory::largestHole.
        uint32_t largest = 0;
        for (const Hole &h : holes)
            largest = std::max(largest, h.size * bpl);
        return largest;
    }

    std::string name;
    bool isProtected;
    uint32_t bpl;
    std::vector<Hole> holes;
    // Each section's start location, by section name.
    std::map<std::string, uint32_t> starts;

private:
    void take(size_t i, const std::string &section, uint32_t start, uint32_t length)
    {
        // The hole is removed, and what is left before and after the section is appended at the
        // end; the next sortHoles puts the list back in order. Old {10,16} covers 10 to 25, so
        // placing 3 locations at 14 leaves {10,4} and {17,9}.
        Hole old = holes[i];
        holes.erase(holes.begin() + long(i));
        starts[section] = start;
        // A zero-length section records its start but takes no locations, so the hole goes back
        // unchanged.
        if (length == 0) {
            holes.push_back(old);
            return;
        }
        uint32_t n = locs(length);
        if (start != old.start)
            holes.push_back({old.start, start - old.start});
        if (start + n - 1 != old.start + old.size - 1)
            holes.push_back({start + n, old.start + old.size - (start + n)});
    }
};

std::vector<Hole> holesOf(const Memory &m)
{
    std::vector<Hole> holes;
    // Keeps the linker's own order of holes, so comparing show strings checks order as well as
    // contents.
    for (const Range &r : m.getHoles())
        holes.push_back({r.getStart(), r.getSize()});
    return holes;
}

std::string show(const std::vector<Hole> &holes)
{
    // Each hole becomes " start+size", for example " 10+4 17+9".
    std::string text;
    for (const Hole &h : holes)
        text += " " + std::to_string(h.start) + "+" + std::to_string(h.size);
    return text;
}

TEST(Differential, HoleListMatchesResortingAtEveryAllocation)
{
    for (uint64_t seed = 0; seed < PROJECTS; ++seed) {
        Rng rng(seed);
        // A 14-bit width makes every location 2 bytes, which exercises the rounding in locs.
        uint32_t widthBits = rng.chance(50) ? 8 : 14;
        uint32_t start = rng.below(64), end = start + rng.between(16, 400);
        Memory fast("m", start, end, rom, false, true, "0");
        fast.setWidthBits(uint16_t(widthBits));
        ReferenceMemory ref("m", start, end, widthBits == 8 ? 1 : 2, false);
        for (int op = 0; op < 30; ++op) {
            std::string name = "s" + std::to_string(op);
            // Some lengths are zero; these fit anywhere and take no locations.
            uint32_t length = rng.chance(10) ? 0 : rng.between(1, 40);
            SCOPED_TRACE("seed " + std::to_string(seed) + " op " + std::to_string(op));
            if (rng.chance(25)) {
                uint32_t at = start + rng.below(end - start + 1);
                // Before each placement both sides must agree on whether it fits; a placement that
                // fits nowhere is skipped, not made.
                ASSERT_EQ(fast.canFit(at, length), ref.canFitAt(at, length));
                if (!ref.canFitAt(at, length))
                    continue;
                fast.allocate(name, at, length, false);
                ref.allocateAt(name, at, length);
            } else {
                // Alignment 2 occurs only with 8-bit width, the one case where the reference
                // allocation asks for it.
                uint16_t alignment = widthBits == 8 && rng.chance(50) ? 2 : 1;
                ASSERT_EQ(fast.canFit(length, alignment), ref.canFit(length, alignment));
                if (!ref.canFit(length, alignment))
                    continue;
                fast.allocate(name, length, false, alignment);
                ref.allocate(name, length, alignment);
            }
            // After every operation, the section's start, the largest hole and the whole ordered
            // hole list must match.
            ASSERT_EQ(fast.getScnStart(name), ref.starts[name]);
            ASSERT_EQ(fast.largestHole(), ref.largestHole());
            ASSERT_EQ(show(holesOf(fast)), show(ref.holes));
        }
    }
}

// ---------------------------------------------------------------- a link

class DiffLinker : public TestLinker
{
public:
    using Linker::buildCinitTbl;
    using Linker::buildExtSymDef;
    using Linker::cOutput;
    using Linker::cScnShare;
    using Linker::cShareBanks;
    using Linker::cSectionDesc;
    using Linker::cStackDesc;
    using Linker::loadSections;
    using Linker::mergeStringTbls;
    using Linker::relocateLineInfo;
    using Linker::relocateSymbols;
    using Linker::resolveExternals;

    explicit DiffLinker(const RandomProject &p)
    {
        // The random project is fed in through the same calls a linker script would make; the
        // using-declarations above expose the protected phases to the tests.
        for (const auto &[name, object] : p.objects)
            addInput(object);
        for (const auto &lib : p.libraries)
            addLibrary(lib.name, lib.archive());
        for (const ProjectMemory &m : p.memories) {
            std::string err;
            Memory memory(m.name, m.start, m.end, m.kind == "CODEPAGE" ? rom : ram, m.isProtected, !m.fill.empty(),
                          m.fill);
            // A kind other than CODEPAGE or DATABANK is added as a share bank.
            SUITE_ASSERT(m.kind == "CODEPAGE"   ? addCodePage(memory, err)
                         : m.kind == "DATABANK" ? addDataBank(memory, err)
                                                : addShareBank(memory, err));
        }
        for (const ProjectSection &s : p.sections)
            sectionDesc(s.name, s.rom, s.ram);
        if (p.stack)
            stack(p.stackSize, p.stackBank);
    }
};

// Section allocation as a plain sequence of passes over the section tables
// into reference memories.
class ReferenceAllocation
{
public:
    explicit ReferenceAllocation(DiffLinker &l) : L(l)
    {
        // Bytes per location round the width up: 14 bits give 2, 8 bits give 1. The reference
        // lists follow the linker's memory lists in order, which expectSameAllocation relies on
        // when comparing them by index.
        for (const Memory &m : L.cCodePage)
            code.emplace_back(m.getName(), m.getStart(), m.getEnd(), (L.cRomWidthBits + 7) / 8, m.isProtected());
        for (const Memory &m : L.cDataBanks)
            data.emplace_back(m.getName(), m.getStart(), m.getEnd(), (L.cRamWidthBits + 7) / 8, m.isProtected());
        for (const Memory &m : L.cShareBanks)
            share.emplace_back(m.getName(), m.getStart(), m.getEnd(), (L.cRamWidthBits + 7) / 8, m.isProtected());
    }

    // Placement order: absolute sections; the stack if assigned to a bank and .cinit if described;
    // described sections in description order; then the stack and .cinit otherwise; then
    // everything left, largest first. The run stops at the first section that fits nowhere, as the
    // linker does.
    bool run()
    {
        for (const auto &[name, abs] : L.cScnAbs)
            if (abs) {
                int type = L.cScnType.at(name);
                uint32_t start = L.cScnAbsStart.at(name), size = L.cScnAbsSize.at(name);
                // With 8-bit ROM, an absolute type 1 section must start at an even location.
                if (L.cRomWidthBits == 8 && type == 1 && start % 2)
                    return false;
                const SectionDesc *d = desc(name);
                if (!(d ? absAssigned(listFor(name), named(*d, type), name, start, size)
                        : absUnassigned(listFor(name), name, start, size)))
                    return false;
            }
        // A stack assigned to a bank is placed before any described section.
        bool stackAssigned = L.isStackDeclared() && !L.cStackDesc.getRunMemory().empty();
        if ((stackAssigned && !stack()) || (desc(".cinit") && !cinit()))
            return false;
        for (const SectionDesc &d : L.cSectionDesc) {
            const std::string &name = d.getName();
            auto abs = L.cScnAbs.find(name);
            // Only relocatable sections are placed here, absolute ones having been placed already;
            // a description naming neither a section nor an image does nothing.
            if (abs != L.cScnAbs.end() && !abs->second) {
                int type = L.cScnType.at(name);
                if (!relAssigned(listFor(name), named(d, type), name, L.cScnSize.at(name), alignment(type)))
                    return false;
            } else if (isImage(name) && !image(name)) {
                return false;
            }
        }
        if ((!stackAssigned && !stack()) || (!desc(".cinit") && !cinit()))
            return false;
        // What remains: relocatable sections without a description, and an image for each type 2
        // section whose image has no description of its own.
        std::vector<std::pair<std::string, uint32_t>> rest;
        for (const auto &[name, abs] : L.cScnAbs) {
            if (!abs && !desc(name))
                rest.emplace_back(name, L.cScnSize.at(name));
            if (L.cScnType.at(name) == 2 && !desc(name + "_i"))
                rest.emplace_back(name + "_i", bytes(L.cScnSize.at(name)));
        }
        // Picks the largest remaining size, compared as signed 32-bit values; ties go to the
        // earlier entry in the list.
        while (!rest.empty()) {
            size_t best = 0;
            for (size_t i = 1; i < rest.size(); ++i)
                if (int32_t(rest[i].second) > int32_t(rest[best].second))
                    best = i;
            std::string name = rest[best].first;
            rest.erase(rest.begin() + long(best));
            if (isImage(name) ? !image(name)
                              : !relUnassigned(listFor(name), name, L.cScnSize.at(name),
                                               alignment(L.cScnType.at(name))))
                return false;
        }
        return true;
    }

    // Pointers into code, data and share, which stop growing once the constructor has filled them,
    // so the pointers stay valid.
    std::map<std::string, ReferenceMemory *> where;
    std::vector<ReferenceMemory> code, data, share;

private:
    const SectionDesc *desc(const std::string &name) const
    {
        for (const SectionDesc &d : L.cSectionDesc)
            if (d.getName() == name)
                return &d;
        return nullptr;
    }
    static std::string named(const SectionDesc &d, int type)
    {
        // Types 1 and 4 are placed by their load memory, every other type by its run memory.
        return type == 1 || type == 4 ? d.getLoadMemory() : d.getRunMemory();
    }
    std::vector<ReferenceMemory> &listFor(const std::string &name)
    {
        int type = L.cScnType.at(name);
        // Types 1 and 4 go to code pages; other sections go to share banks when cScnShare marks
        // them, and otherwise to data banks.
        return type == 1 || type == 4 ? code : L.cScnShare.at(name) ? share : data;
    }
    // 2 only for type 1 in 8-bit ROM; every other case needs no alignment.
    uint32_t alignment(int type) const { return type == 1 && L.cRomWidthBits == 8 ? 2 : 1; }
    // With a ROM width that is not a whole number of bytes, each byte takes 2: 10 becomes 20.
    uint32_t bytes(uint32_t n) const { return L.cRomWidthBits % 8 ? 2 * n : n; }
    bool isImage(const std::string &name) const
    {
        // A name qualifies only with something before "_i", and only when that base name is a type
        // 2 section.
        if (name.size() <= 2 || name.substr(name.size() - 2) != "_i")
            return false;
        auto t = L.cScnType.find(name.substr(0, name.size() - 2));
        return t != L.cScnType.end() && t->second == 2;
    }
    static ReferenceMemory *find(std::vector<ReferenceMemory> &list, const std::string &name)
    {
        for (ReferenceMemory &m : list)
            if (m.name == name)
                return &m;
        return nullptr;
    }
    bool absAssigned(std::vector<ReferenceMemory> &list, const std::string &mem, const std::string &name,
                     uint32_t start, uint32_t size)
    {
        ReferenceMemory *m = find(list, mem);
        // The named memory must exist in the list that fits the section's type, and must have room
        // at exactly that start.
        if (!m || !m->canFitAt(start, size))
            return false;
        m->allocateAt(name, start, size);
        where[name] = m;
        return true;
    }
    bool absUnassigned(std::vector<ReferenceMemory> &list, const std::string &name, uint32_t start, uint32_t size)
    {
        for (ReferenceMemory &m : list)
            if (m.canFitAt(start, size)) {
                m.allocateAt(name, start, size);
                where[name] = &m;
                return true;
            }
        return false;
    }
    bool relAssigned(std::vector<ReferenceMemory> &list, const std::string &mem, const std::string &name,
                     uint32_t size, uint32_t align)
    {
        ReferenceMemory *m = find(list, mem);
        if (!m || !m->canFit(size, align))
            return false;
        m->allocate(name, size, align);
        where[name] = m;
        return true;
    }
    // Best fit among memories: unprotected ones are tried from the smallest largest hole up, and
    // stable_sort keeps memories with equal largest holes in declaration order.
    bool relUnassigned(std::vector<ReferenceMemory> &list, const std::string &name, uint32_t size, uint32_t align)
    {
        std::vector<ReferenceMemory *> candidates;
        for (ReferenceMemory &m : list)
            if (!m.isProtected)
                candidates.push_back(&m);
        std::stable_sort(candidates.begin(), candidates.end(), [](ReferenceMemory *a, ReferenceMemory *b) {
            return a->largestHole() < b->largestHole();
        });
        for (ReferenceMemory *m : candidates)
            if (m->canFit(size, align)) {
                m->allocate(name, size, align);
                where[name] = m;
                return true;
            }
        return false;
    }
    bool image(const std::string &name)
    {
        // The image is sized from its base section, in bytes. An image described with a run memory
        // cannot be placed.
        uint32_t size = bytes(L.cScnSize.at(name.substr(0, name.size() - 2)));
        const SectionDesc *d = desc(name);
        if (d && !d->getRunMemory().empty())
            return false;
        return d ? relAssigned(code, d->getLoadMemory(), name, size, 1) : relUnassigned(code, name, size, 1);
    }
    bool stack()
    {
        if (!L.isStackDeclared())
            return true;
        const std::string &bank = L.cStackDesc.getRunMemory();
        if (bank.empty())
            return relUnassigned(data, ".stack", L.cStackDesc.getSize(), 1);
        // A named bank is looked up among data banks, and among share banks only when no data bank
        // has that name. A name found in neither makes relAssigned fail.
        return relAssigned(find(data, bank) || !find(share, bank) ? data : share, bank, ".stack",
                           L.cStackDesc.getSize(), 1);
    }
    bool cinit()
    {
        // The table holds 2 plus 6 entries for each type 2 section, or 12 when the processor
        // addresses beyond 16 bits, converted by bytes: 3 such sections on a narrow processor give
        // 20, or 40 with a ROM width that is not a whole number of bytes.
        uint32_t n = 0;
        for (const auto &[name, type] : L.cScnType)
            n += type == 2;
        bool wide = proc_max_rom_address(L.cProcessor) > 0xFFFF || proc_max_ram_address(L.cProcessor) > 0xFFFF;
        uint32_t size = bytes(2 + n * (wide ? 12 : 6));
        const SectionDesc *d = desc(".cinit");
        if (d && !d->getRunMemory().empty())
            return false;
        return d ? relAssigned(code, d->getLoadMemory(), ".cinit", size, 1) : relUnassigned(code, ".cinit", size, 1);
    }

    DiffLinker &L;
};

// Symbol relocation, string merging and external resolution done the plain
// way on copies of the inputs: one walk of the whole symbol table per
// section, a sorted list of strings, linear searches for definitions.
struct ReferenceSymbols
{
    bool ok = true;
    std::string err;
    std::vector<Coff> inputs;
    StrTbl merged;

    ReferenceSymbols(const DiffLinker &L, std::vector<Coff> copies) : inputs(std::move(copies))
    {
        // The input's index is passed to getLoadStart along with the section name. Each
        // relocatable symbol in a section moves by the section's load start minus its physical
        // address: paddr 0x100, load 0x400, value 0x108 gives 0x408.
        for (uint32_t i = 0; i < inputs.size(); ++i) {
            Coff &c = inputs[i];
            for (const auto &[num, name] : c.cScnNum) {
                uint32_t paddr = c.cScnHdr.at(name).s_paddr;
                uint32_t load = L.cScnMem.at(name)->getLoadStart(i, name);
                for (size_t k = 0; k < c.cSymbols.size(); ++k) {
                    coff_syment &s = c.cSymbols[k];
                    if (s.n_scnum == num && Coff::isRelocatable(s))
                        s.n_value = s.n_value - paddr + load;
                    if (s.n_numaux == 1)
                        ++k;
                }
                // Line numbers are relocated only for type 1 sections.
                if (L.cScnType.at(name) == 1 && c.cLineInfo.count(name))
                    for (coff_lineno &line : c.cLineInfo[name])
                        line.l_paddr = line.l_paddr - paddr + load;
            }
        }
        // Strings are kept once across all inputs and sorted; offsets start at 4, after the
        // table's length field. "ab" and "c" get offsets 4 and 7.
        std::vector<std::string> strings;
        for (const Coff &c : inputs)
            for (const auto &[offset, text] : c.cStrTbl)
                if (std::find(strings.begin(), strings.end(), text) == strings.end())
                    strings.push_back(text);
        std::sort(strings.begin(), strings.end());
        int32_t offset = 4;
        for (const std::string &s : strings) {
            merged[offset] = s;
            offset += int32_t(s.size() + 1);
        }
        // A text not in the merged table gets offset 0.
        auto offsetOf = [&](const std::string &text) {
            for (const auto &[off, s] : merged)
                if (s == text)
                    return uint32_t(off);
            return 0u;
        };
        for (Coff &c : inputs) {
            for (auto &[name, hdr] : c.cScnHdr)
                if (hdr.hasLongName())
                    hdr.setLongNameOffset(offsetOf(Coff::getName(hdr, c.cStrTbl)));
            for (size_t k = 0; k < c.cSymbols.size(); ++k) {
                coff_syment &s = c.cSymbols[k];
                // For a .file symbol with an auxiliary entry, the entry's file name offset is
                // rewritten rather than the symbol's own name.
                if (Coff::getName(s, c.cStrTbl) == ".file" && s.n_numaux == 1) {
                    aux_file aux = auxOf<aux_file>(c.cSymbols[k + 1]);
                    aux.x_offset = offsetOf(Coff::getName(aux, c.cStrTbl));
                    setAux(c.cSymbols[k + 1], aux);
                } else if (s.hasLongName()) {
                    s.setLongNameOffset(offsetOf(Coff::getName(s, c.cStrTbl)));
                }
                if (s.n_numaux == 1)
                    ++k;
            }
            // Every input ends up with the same merged table.
            c.cStrTbl = merged;
        }

        // Predefined names come first, so they win over any definition of the same name in an
        // input; an input redefining one is reported as a multiple definition.
        std::vector<std::pair<std::string, coff_syment>> defs = {{"_cinit", L.cCinitSym}};
        if (L.isStackDeclared()) {
            const Memory *m = L.cScnMem.at(".stack");
            coff_syment stack, size;
            stack.n_value = m->getScnStart(".stack");
            size.n_value = m->getScnSize(".stack");
            defs.push_back({"_stack", stack});
            defs.push_back({"_stksize", size});
        }
        for (const Coff &c : inputs)
            for (size_t k = 0; k < c.cSymbols.size() && ok; k += 1 + (c.cSymbols[k].n_numaux == 1))
                if (Coff::isExternalDef(c.cSymbols[k])) {
                    std::string name = Coff::getName(c.cSymbols[k], c.cStrTbl);
                    for (const auto &d : defs)
                        if (d.first == name)
                            fail("symbol '" + name + "' has multiple definitions.");
                    defs.push_back({name, c.cSymbols[k]});
                }
        for (Coff &c : inputs)
            for (size_t k = 0; k < c.cSymbols.size() && ok; k += 1 + (c.cSymbols[k].n_numaux == 1)) {
                coff_syment &s = c.cSymbols[k];
                if (!Coff::isExternalRef(s))
                    continue;
                std::string name = Coff::getName(s, c.cStrTbl);
                // A name starting with '.' refers to a section and resolves to that section's
                // start.
                if (name[0] == '.') {
                    std::string scn = name.substr(1);
                    if (!L.cScnSize.count(scn))
                        fail("could not resolve section reference '" + scn + "' in file '" + c.cName + "'.");
                    else
                        s.n_value = L.cScnMem.at(scn)->getScnStart(scn);
                    continue;
                }
                bool found = false;
                // The first definition in the list is used.
                for (const auto &d : defs)
                    if (!found && d.first == name) {
                        s.n_value = d.second.n_value;
                        found = true;
                    }
                if (!found)
                    fail("could not resolve symbol '" + name + "' in file '" + c.cName + "'.");
            }
    }
    void fail(const std::string &message)
    {
        // Only the first failure's message is kept.
        if (ok)
            err = message;
        ok = false;
    }
};

std::string slotText(const coff_syment &s)
{
    std::string text;
    // The raw name field is shown byte by byte in hex, so a long-name offset is compared as well
    // as a short name.
    for (char c : s._n_name)
        text += hexString(uint8_t(c), 1).substr(2);
    return text + " v" + std::to_string(s.n_value) + " n" + std::to_string(s.n_scnum) + " t" +
           std::to_string(s.n_type) + " c" + std::to_string(s.n_sclass) + " a" + std::to_string(s.n_numaux);
}

// Allocates the prepared link and the reference, and expects the same
// outcome, the same memory and start for every section, and the same holes.
void expectSameAllocation(DiffLinker &L, bool &refOk)
{
    // The allocation's outcome must match before anything else is compared; refOk passes the
    // outcome to the caller.
    std::string err;
    ReferenceAllocation ref(L);
    refOk = ref.run();
    ASSERT_EQ(L.mapSections(err), refOk) << err;
    for (const auto &[name, memory] : ref.where) {
        ASSERT_TRUE(L.memoryOf(name)) << name;
        EXPECT_EQ(L.memoryNameOf(name), memory->name) << name;
        EXPECT_EQ(L.startOf(name), memory->starts.at(name)) << name;
    }
    // The linker must place no section that the reference did not place.
    EXPECT_EQ(L.cScnMem.size(), ref.where.size());
    for (size_t i = 0; i < ref.code.size(); ++i)
        EXPECT_EQ(show(holesOf(L.cCodePage[i])), show(ref.code[i].holes)) << ref.code[i].name;
    for (size_t i = 0; i < ref.data.size(); ++i)
        EXPECT_EQ(show(holesOf(L.cDataBanks[i])), show(ref.data[i].holes)) << ref.data[i].name;
    for (size_t i = 0; i < ref.share.size(); ++i)
        EXPECT_EQ(show(holesOf(L.cShareBanks[i])), show(ref.share[i].holes)) << ref.share[i].name;
}

// Many small memories, many of them with equal holes, some protected or
// starting at odd locations, one large one somewhere among them, and
// sections of every kind and size (also empty, absolute, assigned and
// overlaid): the best-fit order that the linker keeps as sections are
// placed must choose as sorting the memories for every section does.
RandomProject manyMemories(uint64_t seed)
{
    Rng rng(seed);
    RandomProject p;
    // byteCode is set only for the TEST_CORE16E processor.
    p.processor = rng.chance(50) ? TEST_CORE16E : TEST_CORE14;
    bool byteCode = p.processor == TEST_CORE16E;
    std::vector<size_t> lists[2]; // the places of the pages and of the banks in p.memories
    // Code pages are laid out first from 0, then data banks from 0x20, each list in address order.
    for (int code = 1; code >= 0; --code) {
        uint32_t at = code ? 0 : 0x20;
        uint32_t n = rng.between(4, 60), large = rng.below(n);
        for (uint32_t i = 0; i < n; ++i) {
            ProjectMemory m;
            m.kind = code ? "CODEPAGE" : "DATABANK";
            m.name = (code ? "p" : "b") + std::to_string(i);
            // Sometimes a gap of a few locations is left between memories.
            at += rng.chance(30) ? rng.below(3) : 0;
            m.start = at;
            // The large memory spans 0x200 locations; most others span 16, which makes equal holes
            // common.
            m.end = at + (i == large ? 0x1FF : rng.chance(50) ? 15 : rng.between(0, 40));
            // The large memory is never protected, so every relocatable section has at least one
            // memory it may go to.
            m.isProtected = i != large && rng.chance(10);
            at = m.end + 1;
            lists[code].push_back(p.memories.size());
            p.memories.push_back(m);
        }
    }
    std::set<size_t> absoluteIn; // at most one absolute section a memory, at its start
    const uint32_t kinds[] = {SCN_CODE, SCN_ROMDATA, SCN_UDATA, SCN_IDATA};
    for (uint32_t o = 0, objects = rng.between(1, 3); o < objects; ++o) {
        CoffBuilder b = objectFor(p.processor, "o" + std::to_string(o) + ".o");
        for (uint32_t i = 0, n = rng.between(5, 40); i < n; ++i) {
            std::string name = "s" + std::to_string(o) + "_" + std::to_string(i);
            uint32_t flags = kinds[rng.below(4)];
            bool code = flags == SCN_CODE || flags == SCN_ROMDATA;
            // Sizes are sometimes 0 and often 8, so many sections tie in size.
            uint32_t size = rng.chance(5) ? 0 : rng.chance(40) ? 8 : rng.between(1, 24);
            if (flags == SCN_CODE && !byteCode)
                size += size % 2; // whole words
            const std::vector<size_t> &list = lists[code];
            size_t place = list[rng.below(uint32_t(list.size()))];
            const ProjectMemory &m = p.memories[place];
            uint32_t locations = m.end - m.start + 1;
            uint32_t address = 0;
            // Absolute and assigned sections use only memories of at least 8 locations and are
            // kept to 4 bytes, so they fit.
            bool fixed = rng.chance(5) && !absoluteIn.count(place) && locations >= 8;
            bool assigned = !fixed && rng.chance(8) && locations >= 8;
            if (fixed || assigned)
                size = std::min<uint32_t>(size, 4);
            if (fixed) {
                absoluteIn.insert(place);
                flags |= SCN_ABS;
                // An absolute code section on the byte-code processor starts at the next even
                // location: start 5 gives 6.
                address = m.start + (byteCode && flags == (SCN_CODE | SCN_ABS) ? m.start % 2 : 0);
            }
            if (rng.chance(5))
                flags |= SCN_OVERLAY;
            // Uninitialized sections go through udata, with the SCN_UDATA bit removed from the
            // flags it receives.
            if ((flags & ~(SCN_ABS | SCN_OVERLAY)) == SCN_UDATA)
                b.udata(name, size, address, flags & ~SCN_UDATA);
            else
                b.section(name, flags, std::vector<uint8_t>(size, 0), address);
            if (assigned)
                p.sections.push_back({name, code ? m.name : "", code ? "" : m.name});
        }
        p.objects.emplace_back(b.coff().cName, b);
    }
    return p;
}

TEST(Differential, BestFitAmongManyMemoriesMatchesSortingForEachSection)
{
    ReportCapture quiet(true);
    const uint64_t projects = 100;
    int placedAll = 0;
    for (uint64_t seed = 0; seed < projects; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        DiffLinker L(manyMemories(seed));
        std::string err;
        ASSERT_TRUE(L.prepare(err)) << err;
        bool refOk = false;
        ASSERT_NO_FATAL_FAILURE(expectSameAllocation(L, refOk));
        // Counts the projects in which the reference placed every section.
        placedAll += refOk;
    }
    // Most projects place every section; the others stop at one that fits
    // nowhere, the same one both ways.
    EXPECT_GT(placedAll, int(projects) * 3 / 4);
}

TEST(Differential, LinkPhasesMatchPlainPassesOnRandomProjects)
{
    ReportCapture quiet(true); // silent reporter; the flag is restored after the test
    int linked = 0;
    for (uint64_t seed = 0; seed < PROJECTS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomProject project = randomProject(seed);
        DiffLinker L(project);
        std::string err;

        // Deep copies, so the reference import cannot change the linker's inputs.
        std::vector<std::unique_ptr<Coff>> objects;
        for (const auto &c : L.cCoff)
            objects.push_back(std::make_unique<Coff>(*c));
        std::vector<std::string> expectedImports = referenceImport(std::move(objects), L.cArchives);
        ASSERT_TRUE(L.importLibraryMembers(err));
        std::vector<std::string> imports = L.inputNames();
        // The linker's input names list the project's objects first, so only imported members
        // remain after this.
        imports.erase(imports.begin(), imports.begin() + long(project.objects.size()));
        ASSERT_EQ(imports, expectedImports);

        ASSERT_TRUE(L.prepare(err)) << err;
        bool refOk = false;
        ASSERT_NO_FATAL_FAILURE(expectSameAllocation(L, refOk));
        if (!refOk)
            continue;

        ASSERT_TRUE(L.loadSections(err) && L.buildCinitTbl(err));
        // The copies are taken after sections are loaded and the init table is built, but before
        // relocation, so both sides start from the same state.
        std::vector<Coff> copies;
        for (const auto &c : L.cCoff)
            copies.push_back(*c);
        ReferenceSymbols expected(L, std::move(copies));
        L.relocateSymbols(err);
        L.relocateLineInfo(err);
        L.mergeStringTbls();
        bool ok = L.buildExtSymDef(err) && L.resolveExternals(err);
        // Both sides must agree on success and report the same first error.
        ASSERT_EQ(ok, expected.ok) << err;
        EXPECT_EQ(err, expected.err);
        EXPECT_EQ(L.cOutput.cStrTbl, expected.merged);
        for (size_t i = 0; i < expected.inputs.size(); ++i) {
            const Coff &got = *L.cCoff[i], &want = expected.inputs[i];
            ASSERT_EQ(got.cSymbols.size(), want.cSymbols.size());
            for (size_t k = 0; k < want.cSymbols.size(); ++k)
                EXPECT_EQ(slotText(got.cSymbols[k]), slotText(want.cSymbols[k])) << got.cName << " slot " << k;
            for (const auto &[name, hdr] : want.cScnHdr)
                EXPECT_EQ(Coff::getName(got.cScnHdr.at(name), L.cOutput.cStrTbl), name);
            for (const auto &[name, lines] : want.cLineInfo)
                for (size_t k = 0; k < lines.size(); ++k)
                    EXPECT_EQ(got.cLineInfo.at(name)[k].l_paddr, lines[k].l_paddr) << name << " line " << k;
        }
        linked += ok;
    }
    // Most projects get through every phase.
    EXPECT_GT(linked, int(PROJECTS) / 2);
}

// ---------------------------------------------------------------- whole links

// Links the project with its libraries, and again with the members the
// reference import takes given as plain objects in that order: the two
// executables and map files are the same, byte for byte (time stamps aside).
TEST(Differential, LibraryLinkEqualsLinkOfTheReferenceMembers)
{
    ReportCapture quiet(true); // silent reporter; the flag is restored after the test
    int compared = 0;
    // Every fifth seed, since each comparison runs two whole links.
    for (uint64_t seed = 0; seed < PROJECTS; seed += 5) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomProject project = randomProject(seed);
        if (project.libraries.empty())
            continue;
        std::vector<std::unique_ptr<Coff>> objects;
        std::vector<std::unique_ptr<Archive>> archives;
        for (const auto &[name, object] : project.objects)
            objects.push_back(coffFromBytes(object.bytes(), name));
        for (const auto &lib : project.libraries)
            archives.push_back(std::make_unique<Archive>(lib.archive().archive()));
        // The reference import works on objects parsed afresh from the project's bytes and on
        // fresh archives.
        std::vector<std::string> members = referenceImport(std::move(objects), archives);

        LinkRun runs[2];
        // Run 0 links with the libraries; run 1 links the members the reference imports as plain
        // objects, in import order after the project's objects.
        for (int r = 0; r < 2; ++r) {
            LinkRun &run = runs[r];
            for (const ProjectMemory &m : project.memories) {
                if (m.kind == "CODEPAGE")
                    run.codePage(m.name, m.start, m.end, m.fill, m.isProtected);
                else if (m.kind == "DATABANK")
                    run.dataBank(m.name, m.start, m.end);
                else
                    run.shareBank(m.name, m.start, m.end);
            }
            for (const ProjectSection &s : project.sections)
                run.section(s.name, s.rom, s.ram);
            if (project.stack)
                run.stack(project.stackSize, project.stackBank);
            for (const auto &[name, object] : project.objects)
                run.object(name, object);
            for (const auto &lib : project.libraries)
                if (r == 0)
                    run.library(lib.name, lib.archive());
            for (const std::string &member : members)
                for (const auto &lib : project.libraries)
                    for (const auto &[name, object] : lib.members)
                        if (r == 1 && name == member)
                            run.object(name, object);
            run.map();
        }
        bool a = runs[0].link(), b = runs[1].link();
        ASSERT_EQ(a, b) << runs[0].err << " / " << runs[1].err;
        if (!a)
            continue;
        std::vector<uint8_t> exe[2];
        std::vector<std::string> map[2];
        for (int r = 0; r < 2; ++r) {
            exe[r] = runs[r].dir.read("out.o");
            ASSERT_GE(exe[r].size(), 8u);
            // Clearing bytes 4 to 7 of both executables and the second line of both maps keeps
            // link times from making them differ.
            std::fill(exe[r].begin() + 4, exe[r].begin() + 8, 0); // time stamp
            map[r] = runs[r].mapLines();
            ASSERT_GE(map[r].size(), 2u);
            map[r][1].clear(); // creation time
        }
        EXPECT_EQ(exe[0], exe[1]);
        expectLines(map[0], map[1]);
        ++compared;
    }
    // Enough projects with libraries must link for the comparison to count.
    EXPECT_GT(compared, 10);
}

} // namespace
