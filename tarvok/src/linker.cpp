// The Linker's configuration callbacks with their checks, the link run's
// table of contents, and the debug dump.

#include "linker.h"

#include "debugsw.h"
#include "diag.h"
#include "pathinfo.h"

#include <algorithm>
#include <iterator>

Linker::Linker() = default;
Linker::~Linker() = default;

// ------------------------------------------------------------ callbacks

bool Linker::setMinHeapSize(uint32_t size, std::string &err)
{
    // A second HEAP is refused even when it repeats the same size. The message names the size
    // already recorded, then the new one.
    if (cHeapDeclared) {
        err = "multiple min heap sizes declared: '" + std::to_string(cMinHeapSize) + "', '" +
              std::to_string(size) + "'";
        return false;
    }
    cMinHeapSize = size;
    cHeapDeclared = 1;
    return true;
}

bool Linker::setMapFile(const std::string &name, std::string &err)
{
    // Only an empty name counts as undeclared, so a call with an empty name lets a later /m
    // through.
    if (!cMapFile.empty()) {
        err = "multiple map files declared: '" + cMapFile + "', '" + name + "'";
        return false;
    }
    cMapFile = name;
    return true;
}

bool Linker::setOutputFile(const std::string &name, std::string &err)
{
    // An empty name also leaves room for a later /o. When none is set, runPhases makes it "a.out".
    if (!cOutputFile.empty()) {
        err = "multiple output files declared: '" + cOutputFile + "', '" + name + "'";
        return false;
    }
    cOutputFile = name;
    return true;
}

bool Linker::addObjectFile(const std::string &name, std::string &err)
{
    // Names are compared as written: one file reached by two paths is
    // accepted twice.
    if (!cObjectNames.insert(name).second) {
        err = "mutliple inclusion of object file '" + name + "' ";
        return false;
    }
    // cObjectFile keeps the command order. cObjectNames only catches repeats.
    cObjectFile.push_back(name);
    return true;
}

bool Linker::addLibraryFile(const std::string &name, std::string &err)
{
    if (!cLibraryNames.insert(name).second) {
        err = "mutliple inclusion of library file '" + name + "' ";
        return false;
    }
    cLibraryFile.push_back(name);
    return true;
}

bool Linker::addCodePage(const Memory &memory, std::string &err)
{
    // The checks run before anything is recorded, so a refused CODEPAGE leaves every list and
    // index unchanged. Because of short-circuiting, err holds the message of the first check that
    // fails: the fill budget, then the name, then the overlap with other CODEPAGEs.
    if (!fillFits(memory, "", err) || !checkDuplicateMemory(memory, false, err) || !checkRomOverlap(memory, err))
        return false;
    cCodePage.push_back(memory);
    if (memory.hasFill())
        cFillLocations += uint64_t(memory.getEnd()) - memory.getStart() + 1;
    // Must follow push_back: noteMemory takes the new memory's place in the list from the list's
    // size minus one.
    noteMemory(memory, LIST_CODE);
    return true;
}

bool Linker::fillFits(const Memory &memory, const std::string &at, std::string &err) const
{
    const uint64_t locations = uint64_t(memory.getEnd()) - memory.getStart() + 1;
    // A memory without FILL always passes. Example: 0xFF0000 locations already counted and 0x20000
    // more make 0x1010000, which passes 0x1000000, so the CODEPAGE is refused. The sum cannot
    // overflow 64 bits.
    if (!memory.hasFill() || cFillLocations + locations <= MAX_FILL_LOCATIONS)
        return true;
    err = "CODEPAGE '" + memory.getName() + "'" + (at.empty() ? "" : " in " + at) +
          " is too large to be filled: its " + std::to_string(locations) + " locations and the " +
          std::to_string(cFillLocations) + " of the CODEPAGEs with FILL before it pass the " +
          std::to_string(MAX_FILL_LOCATIONS) + " one link may fill ";
    return false;
}

bool Linker::addDataBank(const Memory &memory, std::string &err)
{
    // A DATABANK has no fill check. It is checked for overlap against every RAM region, whether
    // DATABANK, SHAREBANK or ACCESSBANK, since all three share cRamRegions.
    if (!checkDuplicateMemory(memory, false, err) || !checkRamOverlap(memory, err))
        return false;
    cDataBanks.push_back(memory);
    noteMemory(memory, LIST_DATA);
    return true;
}

bool Linker::addShareBank(const Memory &memory, std::string &err)
{
    // A SHAREBANK may repeat the name of an earlier SHAREBANK: each
    // definition is a separate stretch of the same length.
    if (!checkDuplicateMemory(memory, true, err) || !checkRamOverlap(memory, err))
        return false;
    auto it = cShareBankSize.find(memory.getName());
    // The first definition of a name sets the length. emplace below never replaces an existing
    // entry, so every later definition is compared with that first one. Example: a first
    // definition 0x10 long and a second 0x20 long are refused.
    if (it != cShareBankSize.end() && it->second != memory.size()) {
        err = "inconsistent length definitions of SHAREBANK '" + memory.getName() + "' ";
        return false;
    }
    cShareBanks.push_back(memory);
    noteMemory(memory, LIST_SHARE);
    cShareBankSize.emplace(memory.getName(), memory.size());
    return true;
}

bool Linker::addAccessBank(const Memory &memory, std::string &err)
{
    if (!checkDuplicateMemory(memory, false, err) || !checkRamOverlap(memory, err))
        return false;
    cAccessBanks.push_back(memory);
    noteMemory(memory, LIST_ACCESS);
    return true;
}

bool Linker::addSectionDesc(const SectionDesc &desc, std::string &err)
{
    const std::string name = desc.getName();
    if (cSectionNames.count(name)) {
        err = "duplicate definitions of SECTION '" + name + "' ";
        return false;
    }
    // A name counts as defined when any list whose bit is set in `lists` holds it. Memories must
    // therefore be declared before the SECTION that names them.
    auto has = [this](const std::string &memory, uint8_t lists) {
        auto it = cMemoryNames.find(memory);
        return it != cMemoryNames.end() && (it->second & lists) != 0;
    };
    // Bits 1, 2 and 3 (the value 14): the run memory may be in any of the three bank lists.
    const uint8_t banks = (1 << LIST_DATA) | (1 << LIST_SHARE) | (1 << LIST_ACCESS);
    const std::string rom = desc.getLoadMemory();
    // An empty load or run memory means none was named, and it is not checked.
    if (!rom.empty() && !has(rom, 1 << LIST_CODE)) {
        err = "undefined CODEPAGE '" + rom + "' for SECTION '" + name + "' ";
        return false;
    }
    const std::string ram = desc.getRunMemory();
    if (!ram.empty() && !has(ram, banks)) {
        err = "undefined DATABANK/SHAREBANK '" + ram + "' for SECTION '" + name + "' ";
        return false;
    }
    // The list and the name set are updated together, so the duplicate test above sees every
    // accepted SECTION.
    cSectionDesc.push_back(desc);
    cSectionNames.insert(name);
    return true;
}

bool Linker::setStackDesc(const StackDesc &desc, std::string &err)
{
    if (cStackDeclared) {
        err = "multiple STACK definitions ";
        return false;
    }
    const std::string bank = desc.getRunMemory();
    if (!bank.empty()) {
        // An empty bank leaves the STACK unassigned. A named one must already be in a bank list,
        // like a SECTION's run memory.
        auto it = cMemoryNames.find(bank);
        const uint8_t banks = (1 << LIST_DATA) | (1 << LIST_SHARE) | (1 << LIST_ACCESS);
        if (it == cMemoryNames.end() || (it->second & banks) == 0) {
            err = "undefined DATABANK/SHAREBANK '" + bank + "' for STACK. ";
            return false;
        }
    }
    // Only the size and the bank name are taken from desc.
    cStackDesc = StackDesc(desc.getSize(), bank);
    cStackDeclared = 1;
    return true;
}

bool Linker::addLibPath(const std::string &dir, std::string &)
{
    // Directories are kept in order, repeats included. This callback and setStrip never fail, and
    // err stays untouched.
    cLibPath.push_back(dir);
    return true;
}

bool Linker::setStrip(uint32_t flag, std::string &)
{
    cStrip = flag;
    return true;
}

// ------------------------------------------------------- memory checks

bool Linker::checkDuplicateMemory(const Memory &memory, bool skipShareBanks, std::string &err) const
{
    auto it = cMemoryNames.find(memory.getName());
    if (it == cMemoryNames.end())
        return true;
    uint8_t lists = it->second;
    // Clearing the SHAREBANK bit lets a SHAREBANK reuse a SHAREBANK name, but not a name held in
    // any other list. Example: bits 0b0100 become 0, so the name is accepted; 0b0110 become
    // 0b0010, so it is refused. All four kinds share one name space.
    if (skipShareBanks)
        lists &= uint8_t(~(1 << LIST_SHARE));
    if (lists == 0)
        return true;
    err = "duplicate definition of memory '" + memory.getName() + "' ";
    return false;
}

bool Linker::checkRomOverlap(const Memory &memory, std::string &err) const
{
    // CODEPAGEs are checked only against CODEPAGEs and banks only against banks, so program and
    // data memory may cover the same addresses.
    return findOverlap(cRomRegions, memory, err);
}

bool Linker::checkRamOverlap(const Memory &memory, std::string &err) const
{
    return findOverlap(cRamRegions, memory, err);
}

const Memory &Linker::region(const RegionRef &ref) const
{
    switch (ref.list) {
    case LIST_CODE: return cCodePage[ref.index];
    case LIST_DATA: return cDataBanks[ref.index];
    case LIST_SHARE: return cShareBanks[ref.index];
    // The default case serves LIST_ACCESS, the only value left.
    default: return cAccessBanks[ref.index];
    }
}

bool Linker::findOverlap(const RegionIndex &index, const Memory &memory, std::string &err) const
{
    // The recorded regions never overlap each other, so those that overlap
    // the new one are consecutive in start order. The message names the one
    // a search of the lists in order (DATABANKs, SHAREBANKs, ACCESSBANKs,
    // each from its first region) would meet first.
    auto it = index.upper_bound(memory.getStart());
    // upper_bound gives the first region starting after the new start, and the one before it may
    // still reach into the new memory. Example: regions [0x00..0x1F] and [0x40..0x5F], new
    // [0x10..0x4F]. upper_bound(0x10) gives 0x40; the one before ends at 0x1F, which is at least
    // 0x10, so the scan starts there. It takes both regions and stops once a start passes 0x4F.
    if (it != index.begin()) {
        auto before = std::prev(it);
        if (before->second.end >= memory.getStart())
            it = before;
    }
    const RegionRef *first = nullptr;
    for (; it != index.end() && it->first <= memory.getEnd(); ++it) {
        const RegionRef &ref = it->second;
        // The lowest list, then the lowest place, wins, whatever the start order.
        if (!first || ref.list < first->list || (ref.list == first->list && ref.index < first->index))
            first = &ref;
    }
    if (!first)
        return true;
    err = "memory '" + memory.getName() + "' overlaps memory '" + region(*first).getName() + "' ";
    return false;
}

void Linker::noteMemory(const Memory &memory, MemList list)
{
    // A name held by several lists gets one bit per list. Repeated SHAREBANKs set the same bit
    // again.
    cMemoryNames[memory.getName()] |= uint8_t(1 << list);
    uint32_t index = 0;
    switch (list) {
    case LIST_CODE: index = uint32_t(cCodePage.size() - 1); break;
    case LIST_DATA: index = uint32_t(cDataBanks.size() - 1); break;
    case LIST_SHARE: index = uint32_t(cShareBanks.size() - 1); break;
    case LIST_ACCESS: index = uint32_t(cAccessBanks.size() - 1); break;
    }
    // One index for program memory and one shared by all three bank kinds, matching the two
    // overlap checks.
    RegionIndex &regions = list == LIST_CODE ? cRomRegions : cRamRegions;
    regions.emplace(memory.getStart(), RegionRef{memory.getEnd(), list, index});
}

uint32_t Linker::bytesPerWord(MemType memType) const
{
    SUITE_ASSERT((memType==rom) || (memType==ram));
    if (memType == rom) {
        SUITE_ASSERT(cRomWidthBits);
        // Widths are rounded up to whole bytes: 14 bits give (14+7)/8 = 2, 8 bits give 1. The
        // asserts require verifyProcessor to have set the widths.
        return (uint32_t(cRomWidthBits) + 7) / 8;
    }
    SUITE_ASSERT(cRamWidthBits);
    return (uint32_t(cRamWidthBits) + 7) / 8;
}

bool Linker::checkMemorySizes(std::string &err) const
{
    // Reports the first region too large, in list order within each kind. The kinds are tried as
    // CODEPAGEs, DATABANKs, SHAREBANKs, then ACCESSBANKs, and the && stops at the first failure.
    auto fits = [&err](const std::vector<Memory> &list, uint16_t widthBits) {
        for (const Memory &m : list) {
            if (m.sizeInBytes(widthBits) > 0xFFFFFFFFull) {
                err = "memory '" + m.getName() + "' is too large: its size in bytes does not fit in 32 bits.";
                return false;
            }
        }
        return true;
    };
    return fits(cCodePage, cRomWidthBits) && fits(cDataBanks, cRamWidthBits) && fits(cShareBanks, cRamWidthBits) &&
           fits(cAccessBanks, cRamWidthBits);
}

// ------------------------------------------------------------- link run

bool Linker::link(std::string &err)
{
    bool linked = runPhases(err);
    // An error map held back by writeErrorMapFile is written only now that the run has failed.
    // After success, nothing is written here.
    if (!linked)
        writePendingErrorMap();
    return linked;
}

std::vector<std::string> Linker::errorLines(const std::string &err) const
{
    const std::string last = "\n" + cErrorLastLine;
    // The last line is split off only when err ends with a line end followed by exactly
    // cErrorLastLine. Example: a last line "B" with err "A\nB" gives {"A", "B"}, while err "A"
    // gives {"A"}. Without a recorded last line, err stays whole.
    if (cErrorLastLine.empty() || err.size() < last.size() || err.compare(err.size() - last.size(), last.size(), last))
        return {err};
    return {err.substr(0, err.size() - last.size()), cErrorLastLine};
}

bool Linker::runPhases(std::string &err)
{
    if (cOutputFile.empty())
        cOutputFile = "a.out";
    // From here on the outputs are named as the system opens them.
    cOutputFile = hostPath(cOutputFile);
    cMapFile = hostPath(cMapFile);
    if (!loadObjectFiles(err))
        return false;
    if (!loadLibraryFiles(err))
        return false;
    // Before anything is written, the error map included.
    if (!checkOutputFiles(err))
        return false;
    // Members can only be imported once every input's undefined symbols are
    // known.
    if (!importLibraryMembers(err))
        return false;
    // The processor fixes the word widths, which every byte count below needs.
    if (!verifyProcessor(err))
        return false;
    // Sections and holes count their bytes in 32 bits: no region may hold more.
    if (!checkMemorySizes(err))
        return false;
    if (!collectSectionInfo(err))
        return false;
    if (!verifySectionAttributes(err))
        return false;
    // Its result is kept so that the error map is written before a failed allocation stops the
    // run.
    bool placed = mapSections(err);
    // The error map shows what was placed, whether allocation failed or not.
    writeErrorMapFile();
    if (!placed)
        return false;
    if (!loadSections(err))
        return false;
    if (!buildCinitTbl(err))
        return false;
    if (!relocateSymbols(err))
        return false;
    if (!relocateLineInfo(err))
        return false;
    // Names are read through the merged table from here on.
    mergeStringTbls();
    if (!buildExtSymDef(err))
        return false;
    if (!resolveExternals(err))
        return false;
    // Patching reads the final symbol values.
    if (!verifyRelocations(err))
        return false;
    if (!patchSections(err))
        return false;
    // The output phases, each reading what the earlier ones left in cOutput.
    if (!buildOutputScnNum(err))
        return false;
    if (!buildOutputSymbolTbl(err))
        return false;
    if (!buildOutputRawData(err))
        return false;
    if (!buildOutputLineInfo(err))
        return false;
    if (!buildOutputStringTbl(err))
        return false;
    if (!buildOutputScnHdrs(err))
        return false;
    if (!buildOutputFileHdr(err))
        return false;
    // Cannot fail, so the run only stops on writeOutputFiles.
    buildOutputHoles();
    return writeOutputFiles(err);
}

// ---------------------------------------------------------------- print

namespace {

void printList(std::ostream &out, const char *name, const std::vector<std::string> &list)
{
    for (size_t i = 0; i < list.size(); ++i)
        out << "  " << name << "[" << i << "]=" << list[i] << '\n';
}

void printMemories(std::ostream &out, const char *name, const std::vector<Memory> &list)
{
    for (size_t i = 0; i < list.size(); ++i) {
        out << "  " << name << "[" << i << "]=";
        list[i].print(out);
    }
}

template <class Value> void printMap(std::ostream &out, const char *name, const std::map<std::string, Value> &map)
{
    // These lines carry no leading indent, unlike the other lines of the dump.
    for (const auto &[key, value] : map)
        out << name << "[" << key << "]=" << value << '\n';
}

} // namespace

void Linker::print(std::ostream &out) const
{
    out << "Linker:" << '\n';
    out << "  cMinHeapSize=" << cMinHeapSize << '\n';
    out << "  cStackDesc=";
    cStackDesc.print(out);
    out << "  cMapFile=" << cMapFile << '\n';
    out << "  cOutputFile=" << cOutputFile << '\n';
    printList(out, "cObjectFile", cObjectFile);
    printList(out, "cLibraryFile", cLibraryFile);
    printMemories(out, "cCodePage", cCodePage);
    printMemories(out, "cDataBanks", cDataBanks);
    printMemories(out, "cShareBanks", cShareBanks);
    printMemories(out, "cAccessBanks", cAccessBanks);
    for (size_t i = 0; i < cSectionDesc.size(); ++i) {
        out << "  cSectionDesc[" << i << "]=";
        cSectionDesc[i].print(out);
    }
    printList(out, "cLibPath", cLibPath);
    out << "  cStrip=" << cStrip << '\n';

    // The switch is looked up on every call. Without it, the dump ends after the configuration.
    if (!debugLevel(registerDebugSwitch("Linker::print")))
        return;
    for (size_t i = 0; i < cCoff.size(); ++i)
        out << "  cCoff[" << i << "]=" << cCoff[i]->name() << '\n';
    out << "  cOutput=" << cOutput.name() << '\n';
    out << "------- Linker Internals: " << '\n';
    printMap(out, "cScnSize", cScnSize);
    printMap(out, "cScnType", cScnType);
    printMap(out, "cScnAbs", cScnAbs);
    printMap(out, "cScnShare", cScnShare);
    printMap(out, "cScnAccess", cScnAccess);
    printMap(out, "cScnAbsStart", cScnAbsStart);
    printMap(out, "cScnAbsSize", cScnAbsSize);
    for (const auto &[name, memory] : cScnMem)
        out << "cScnMem[" << name << "]=" << (memory ? memory->getName() : "") << '\n';
}
