// The COD model: adding records, packing the record lists into blocks,
// numbering the blocks and writing the file.

#include "cod.h"

#include "debugsw.h"
#include "diag.h"
#include "files/files.h"
#include "textio.h"

#include <cstdlib>
#include <iostream>

namespace {

// Packs fixed-size entries: an entry fits while it ends within the block.
template <class Record>
std::vector<Block> packFixed(const std::vector<Record> &list, size_t entrySize)
{
    std::vector<Block> result;
    Block buffer;
    size_t pos = 0;
    for (const Record &record : list) {
        // An entry fits while it ends at or before the block's end, so a block holds
        // COD_BLOCK_SIZE / entrySize entries, the same figure preWrite divides by; the next entry
        // starts a new block.
        if (pos + entrySize > COD_BLOCK_SIZE) {
            result.push_back(buffer);
            buffer = Block();
            pos = 0;
        }
        record.pack(buffer.data() + pos);
        pos += entrySize;
    }
    // An empty list gives no block at all, which preWrite numbers as a table with first and last
    // block 0; any other list ends with its last, possibly partly filled, block.
    if (!list.empty())
        result.push_back(buffer);
    return result;
}

// Packs variable-size entries: an entry fits only when it ends before the
// block's last byte, so every block ends in a zero that stops a reader.
template <class Record>
std::vector<Block> packVariable(const std::vector<Record> &list)
{
    std::vector<Block> result;
    Block buffer;
    size_t pos = 0;
    for (const Record &record : list) {
        // The comparison is >=, not >: an entry whose end would fall exactly on the block's end
        // also moves to a new block, so the last byte is never written by a record.
        if (pos + record.size() >= COD_BLOCK_SIZE) {
            result.push_back(buffer);
            buffer = Block();
            pos = 0;
        }
        record.pack(buffer.data() + pos);
        pos += record.size();
    }
    if (!list.empty())
        result.push_back(buffer);
    return result;
}

// The number of blocks packVariable gives, without packing.
template <class Record>
size_t countVariable(const std::vector<Record> &list)
{
    size_t blocks = 0;
    size_t pos = 0;
    for (const Record &record : list) {
        // Mirrors packVariable's test so preWrite reserves exactly the blocks write later
        // produces; blocks == 0 counts the first block when the first record arrives, so an empty
        // list counts 0, as packVariable gives none.
        if (blocks == 0 || pos + record.size() >= COD_BLOCK_SIZE) {
            ++blocks;
            pos = 0;
        }
        pos += record.size();
    }
    return blocks;
}

// Ceiling division; d must not be 0. For example, 10 entries at 4 per block give (10 + 3) / 4 = 3
// blocks.
size_t roundUpDiv(size_t n, size_t d) { return (n + d - 1) / d; }

// Local-group entries a block holds: the last 16 bytes stay zero.
const size_t LOCAL_ENTRIES_PER_BLOCK = 31;

} // namespace

// ------------------------------------------------------------ adding records

void Cod::addSymbol(std::vector<Symbol> &list, const Symbol &record) { list.push_back(record); }
void Cod::addSourceName(std::vector<SourceName> &list, const SourceName &record) { list.push_back(record); }
void Cod::addLineInfo(std::vector<LineInfo> &list, const LineInfo &record) { list.push_back(record); }

// Records held plus records only counted after storeLineInfo stopped keeping them; a directory
// past either vector counts as 0.
size_t Cod::lineInfoCount(size_t directory) const
{
    size_t held = directory < cLineInfo.size() ? cLineInfo[directory].size() : 0;
    return held + (directory < cLineInfoCounted.size() ? cLineInfoCounted[directory] : 0);
}

// Keeps a running count of line-info blocks over all directories so that, once directory blocks
// and line-info blocks together pass COD_MAX_BLOCKS, records stop being held and are only counted.
// preWrite still sees the full count through lineInfoCount and reports the file as too large.
void Cod::storeLineInfo(size_t directory, const LineInfo &record)
{
    SUITE_ASSERT(directory < cLineInfo.size());
    // addDirectory grows cLineInfo but not cLineInfoCounted, so the counts are widened here before
    // they are indexed by directory.
    if (cLineInfoCounted.size() < cLineInfo.size())
        cLineInfoCounted.resize(cLineInfo.size());
    // A record at a count that is a multiple of the entries per block opens a new block. With k
    // entries per block, the records at counts 0, k and 2k each add one.
    if (lineInfoCount(directory) % (COD_BLOCK_SIZE / COD_LINE_INFO_SIZE) == 0)
        ++cLineInfoBlocks;
    if (!cLineInfoOnlyCounted && cDirectory.size() + cLineInfoBlocks > COD_MAX_BLOCKS) {
        cLineInfoOnlyCounted = true;
        for (size_t i = 0; i < cLineInfo.size(); ++i) {
            cLineInfoCounted[i] += cLineInfo[i].size();
            // Swapping with an empty vector gives the memory back, which clear() need not do.
            std::vector<LineInfo>().swap(cLineInfo[i]);
        }
    }
    if (cLineInfoOnlyCounted)
        ++cLineInfoCounted[directory];
    else
        addLineInfo(cLineInfo[directory], record);
}
void Cod::addMemoryMap(std::vector<MemoryMap> &list, const MemoryMap &record) { list.push_back(record); }
void Cod::addLongSymbol(std::vector<LongSymbol> &list, const LongSymbol &record) { list.push_back(record); }
void Cod::addLocalGroup(std::vector<LocalGroup> &list, const LocalGroup &record) { list.push_back(record); }
void Cod::addDebugMsg(std::vector<DebugMsg> &list, const DebugMsg &record) { list.push_back(record); }

void Cod::addDirectory()
{
    Directory dir;
    // HighAddr is the directory's own index.
    dir.HighAddr = uint16_t(cDirectory.size());
    cDirectory.push_back(dir);
    // The three per-directory lists grow with the directory list, so directory i always owns
    // cLineInfo[i], cMemoryMap[i] and cCodeBlock[i].
    cLineInfo.emplace_back();
    cMemoryMap.emplace_back();
    cCodeBlock.emplace_back();
}

std::string Cod::fileName() const
{
    // An explicit name wins; otherwise the source text of directory 0, or an empty name when there
    // is no directory.
    if (!cFileName.empty())
        return cFileName;
    return cDirectory.empty() ? std::string() : cDirectory[0].source();
}

// A clock that has been set (nonzero) replaces the current time for every date and time this model
// writes.
std::time_t Cod::now() const { return cClock != 0 ? cClock : currentTime(); }

// ------------------------------------------------------------------ packing

std::vector<Block> Cod::packCodeBlocks(const std::map<uint16_t, Block> &blocks)
{
    std::vector<Block> result;
    result.reserve(blocks.size());
    // The map yields its blocks in ascending key order, the same order preWrite numbers them in
    // and writes their index entries.
    for (const auto &entry : blocks)
        result.push_back(entry.second);
    return result;
}

std::vector<Block> Cod::packSymbols(const std::vector<Symbol> &list) { return packFixed(list, COD_SYMBOL_SIZE); }

std::vector<Block> Cod::packSourceNames(const std::vector<SourceName> &list)
{
    return packFixed(list, COD_SOURCE_NAME_SIZE);
}

std::vector<Block> Cod::packLineInfos(const std::vector<LineInfo> &list)
{
    return packFixed(list, COD_LINE_INFO_SIZE);
}

std::vector<Block> Cod::packMemoryMaps(const std::vector<MemoryMap> &list)
{
    return packFixed(list, COD_MEMORY_MAP_SIZE);
}

std::vector<Block> Cod::packLongSymbols(const std::vector<LongSymbol> &list) { return packVariable(list); }

std::vector<Block> Cod::packDebugMsgs(const std::vector<DebugMsg> &list) { return packVariable(list); }

std::vector<Block> Cod::packLocalGroups(const std::vector<LocalGroup> &list)
{
    // A group's header entry and its symbols may be split over blocks.
    std::vector<Block> result;
    Block buffer;
    size_t pos = 0;
    // Returns where the next entry goes, first moving to a new block when the entry would reach
    // the block's last byte. A header and each symbol take one entry apiece.
    auto nextEntry = [&]() {
        if (pos + COD_LOCAL_ENTRY_SIZE >= COD_BLOCK_SIZE) {
            result.push_back(buffer);
            buffer = Block();
            pos = 0;
        }
        uint8_t *entry = buffer.data() + pos;
        pos += COD_LOCAL_ENTRY_SIZE;
        return entry;
    };
    for (const LocalGroup &group : list) {
        group.packHeader(nextEntry());
        for (const Symbol &symbol : group.Symbols)
            symbol.pack(nextEntry());
    }
    if (!list.empty())
        result.push_back(buffer);
    return result;
}

// ---------------------------------------------------------------- numbering

bool Cod::preWrite()
{
    // A file always has directory 0, and every directory its three lists.
    if (cDirectory.empty())
        addDirectory();
    // Makes the per-directory lists exactly as long as the directory list, so the loops below may
    // index all of them by directory.
    cLineInfo.resize(cDirectory.size());
    cMemoryMap.resize(cDirectory.size());
    cCodeBlock.resize(cDirectory.size());

    // Each directory takes one block, and the directories come first in the file.
    size_t numDirectoryBlock = cDirectory.size();
    size_t numRawDataBlock = 0;
    size_t numLineInfoBlock = 0;
    size_t numMemMapBlock = 0;
    for (size_t i = 0; i < cDirectory.size(); ++i) {
        numRawDataBlock += cCodeBlock[i].size();
        // lineInfoCount rather than the held list, so records that were only counted still claim
        // their blocks.
        numLineInfoBlock += roundUpDiv(lineInfoCount(i), COD_BLOCK_SIZE / COD_LINE_INFO_SIZE);
        numMemMapBlock += roundUpDiv(cMemoryMap[i].size(), COD_BLOCK_SIZE / COD_MEMORY_MAP_SIZE);
    }
    size_t numSymbolBlock = roundUpDiv(cSymbol.size(), COD_BLOCK_SIZE / COD_SYMBOL_SIZE);
    size_t numSourceNameBlock = roundUpDiv(cSourceName.size(), COD_BLOCK_SIZE / COD_SOURCE_NAME_SIZE);
    size_t localEntries = 0;
    for (const LocalGroup &group : cLocalGroup)
        localEntries += group.entries();
    size_t numLocalGroupBlock = roundUpDiv(localEntries, LOCAL_ENTRIES_PER_BLOCK);
    size_t numLongBlock = countVariable(cLongSymbol);
    size_t numDebugBlock = countVariable(cDebugMsg);

    if (debugLevel("Cod::preWrite")) {
        std::cout << "Cod::preWrite()- dump of block mappings:\n"
                  << "  numDirectoryBlock=" << numDirectoryBlock << '\n'
                  << "  numRawDataBlock=" << numRawDataBlock << '\n'
                  << "  numSymbolBlock=" << numSymbolBlock << '\n'
                  << "  numSourceNameBlock=" << numSourceNameBlock << '\n'
                  << "  numLineInfoBlock=" << numLineInfoBlock << '\n'
                  << "  numLocalGroupBlock=" << numLocalGroupBlock << '\n'
                  << "  numMemMapBlock=" << numMemMapBlock << '\n'
                  << "  numLongBlock=" << numLongBlock << '\n'
                  << "  numDebugBlock=" << numDebugBlock << '\n';
    }

    size_t total = numDirectoryBlock + numRawDataBlock + numSymbolBlock + numSourceNameBlock + numLineInfoBlock +
                   numLocalGroupBlock + numMemMapBlock + numLongBlock + numDebugBlock;
    // The total is checked before any block number is narrowed to 16 bits; on failure nothing is
    // numbered and write must not follow.
    if (total > COD_MAX_BLOCKS) {
        report(SEV_ERROR, "Cod::preWrite()",
               "Cod file '" + fileName() + "' would need " + std::to_string(total) +
                   " blocks; a COD file holds at most " + std::to_string(COD_MAX_BLOCKS) + ".",
               false);
        return false;
    }

    // From here on every block number fits in 16 bits.
    uint16_t next = uint16_t(numDirectoryBlock);
    // Code blocks are numbered right after the directories, directory by directory, each key's
    // block stored in the Index slot of key modulo COD_INDEX_COUNT.
    for (size_t i = 0; i < cDirectory.size(); ++i)
        for (const auto &entry : cCodeBlock[i])
            cDirectory[i].Index[entry.first % COD_INDEX_COUNT] = next++;

    // Chains the directories; the last one's NextDir is 0.
    for (size_t i = 0; i < cDirectory.size(); ++i)
        cDirectory[i].NextDir = i + 1 < cDirectory.size() ? uint16_t(i + 1) : 0;

    // Directory 0 holds the tables shared by the whole file, while line info and memory maps are
    // set per directory.
    Directory &dir0 = cDirectory[0];
    // Sets a table's first and last block and moves on past it.
    auto assign = [&next](size_t count, uint16_t &first, uint16_t &last) {
        // An empty table gets 0 as both first and last block and takes no number.
        if (count == 0) {
            first = last = 0;
            return;
        }
        // For example, with next = 5 and count = 3, the table spans blocks 5 to 7 and next becomes
        // 8.
        first = next;
        last = uint16_t(next + count - 1);
        next = uint16_t(next + count);
    };
    // The order of these calls must match the order in which write emits the block lists, or the
    // numbers would point at the wrong blocks.
    assign(numSymbolBlock, dir0.SymTab, dir0.SymEnd);
    assign(numSourceNameBlock, dir0.NamTab, dir0.NamEnd);
    for (size_t i = 0; i < cDirectory.size(); ++i)
        assign(roundUpDiv(lineInfoCount(i), COD_BLOCK_SIZE / COD_LINE_INFO_SIZE), cDirectory[i].LineTab,
               cDirectory[i].LineEnd);
    assign(numLocalGroupBlock, dir0.LocalVars, dir0.LocalEnd);
    for (size_t i = 0; i < cDirectory.size(); ++i)
        assign(roundUpDiv(cMemoryMap[i].size(), COD_BLOCK_SIZE / COD_MEMORY_MAP_SIZE), cDirectory[i].MemMapOfs,
               cDirectory[i].MemMapEnd);
    assign(numLongBlock, dir0.LSymTab, dir0.LSymEnd);
    assign(numDebugBlock, dir0.MessTab, dir0.MessEnd);

    std::time_t when = now();
    // Day, abbreviated month and two-digit year, cut to 7 characters, for example "05Mar24".
    dir0.setDate(formatLocalTime(when, "%d%b%y").substr(0, 7));
    // The hours and minutes read as one decimal number, for example 09:05 as "0905", stored as
    // 905.
    dir0.Time = uint16_t(std::strtol(formatLocalTime(when, "%H%M").c_str(), nullptr, 10));
    return true;
}

// ------------------------------------------------------------------ writing

namespace {

// The cause of a failed write, as the end of a message; empty when the
// stream does not know it.
std::string causeOf(const std::ostream &out)
{
    std::string cause = writeFailure(out);
    // Prefixed with ": " so it can be appended directly to a message.
    return cause.empty() ? "" : ": " + cause;
}

} // namespace

bool Cod::writeBlockList(std::ostream &out, const std::vector<Block> &blocks, const std::string &kind,
                         const std::string &name)
{
    for (const Block &block : blocks) {
        // Every block is written whole, COD_BLOCK_SIZE bytes, so block n starts at byte n times
        // the block size.
        out.write(reinterpret_cast<const char *>(block.data()), COD_BLOCK_SIZE);
        // Stops at the first failed block and names its kind in the message.
        if (!out) {
            report(SEV_ERROR, "Cod::writeBlockList()",
                   "Could not write " + kind + " block in Cod file '" + name + "'" + causeOf(out) + ".", false);
            return false;
        }
    }
    return true;
}

bool Cod::write()
{
    std::string name = fileName();
    Output file;
    // The COD file is written through an Output that is committed only after every block has been
    // written.
    if (Status opened = openOutput(file, name); !opened) {
        report(SEV_ERROR, "Cod::write()", "Could not open Cod file '" + name + "' for writing: " + opened.why() + ".",
               false);
        return false;
    }
    std::ostream &out = file.stream();

    // Directories first, one block each, matching preWrite's numbering from block 0.
    for (const Directory &dir : cDirectory) {
        uint8_t block[COD_BLOCK_SIZE];
        dir.pack(block);
        out.write(reinterpret_cast<const char *>(block), COD_BLOCK_SIZE);
        if (!out) {
            report(SEV_ERROR, "Cod::write()",
                   "Could not write directory in Cod file '" + name + "'" + causeOf(out) + ".", false);
            return false;
        }
    }

    // The order in which preWrite numbered the blocks.
    for (const auto &blocks : cCodeBlock)
        if (!writeBlockList(out, packCodeBlocks(blocks), "code", name))
            return false;
    // Shared tables and per-directory lists alternate here exactly as the assign calls in
    // preWrite.
    if (!writeBlockList(out, packSymbols(cSymbol), "symbol", name))
        return false;
    if (!writeBlockList(out, packSourceNames(cSourceName), "source name", name))
        return false;
    for (const auto &list : cLineInfo)
        if (!writeBlockList(out, packLineInfos(list), "line info", name))
            return false;
    if (!writeBlockList(out, packLocalGroups(cLocalGroup), "local group", name))
        return false;
    for (const auto &list : cMemoryMap)
        if (!writeBlockList(out, packMemoryMaps(list), "memory map", name))
            return false;
    if (!writeBlockList(out, packLongSymbols(cLongSymbol), "long symbol", name))
        return false;
    if (!writeBlockList(out, packDebugMsgs(cDebugMsg), "debug msg", name))
        return false;

    // A failure here, even after all writes succeeded, still makes the whole write fail.
    if (Status saved = commit({&file}); !saved) {
        report(SEV_ERROR, "Cod::write()", "Could not write Cod file '" + name + "': " + saved.why() + ".", false);
        return false;
    }
    return true;
}
