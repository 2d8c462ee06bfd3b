// Coff layout and writing. An image is laid out as
//
//   file header (20) | optional header (16) | section headers (40 each)
//   | raw data | relocation entries (12 each) | line numbers (16 each)
//   | symbol table (18 each) | string table (length, then strings)
//
// with every per-section area in section-number order. preWrite stores the
// offsets and counts in the headers; write emits the areas in that order.

#include "coff.h"

#include "bytes.h"
#include "debugsw.h"
#include "diag.h"
#include "text.h"
#include "textio.h"

#include <iostream>
#include <set>

// Works out where each area of an image falls, stores those offsets and counts in the headers, and
// writes the areas in the same order. layout() sums the area sizes from the current maps; layOut,
// reached through preWrite, copies the results into the file and section headers and then
// fixupAuxFcns, which reads the section line pointers just set. write() first checks that counts
// and lengths fit their fields, then writes the object as it is when hasCanonicalLayout finds the
// headers already match layout(), and otherwise lays out and writes a copy, so the object written
// from is never changed. size() reports the total length the same way.
struct Coff::Layout
{
    // The two leading headers have fixed sizes, so section headers always start at 36.
    uint64_t secHdrStart = FILEHDR_SIZE + OPTHDR_SIZE;
    uint64_t secHdrLength = 0;
    uint64_t rawDataStart = 0, rawDataLength = 0;
    uint64_t relocStart = 0, relocLength = 0;
    uint64_t lineStart = 0, lineLength = 0;
    uint64_t symbolStart = 0, symbolLength = 0;
    uint64_t stringStart = 0, stringLength = 0;
    // Areas are contiguous, so the end of the string table is the whole image length.
    uint64_t fileLength = 0;
};

namespace {

// The sections that an image holds, in number order, each name once.
std::vector<std::string> writtenSections(const Coff &c)
{
    std::vector<std::string> names;
    // A name listed under two numbers is kept once, and a numbered name without a header is
    // dropped.
    std::set<std::string> seen;
    for (const auto &[num, name] : c.cScnNum)
        if (c.cScnHdr.count(name) && seen.insert(name).second)
            names.push_back(name);
    return names;
}

// A missing name counts as zero, and the lookup inserts nothing into the map.
template <class Map> size_t countOf(const Map &map, const std::string &name)
{
    auto it = map.find(name);
    return it == map.end() ? 0 : it->second.size();
}

// v holds start and length pairs in area order; each value is printed as its low 32 bits.
void printAreas(std::ostream &out, const uint64_t (&v)[12])
{
    static const char *const names[6][2] = {
        {"secHdrStart=", ", secHdrLength="}, {"rawDataStart=", ", rawDataLength="},
        {"relocStart=", ", relocLength="},   {"lineStart=", ", lineLength="},
        {"symbolStart=", ", symbolLength="}, {"stringStart=", ", stringLength="},
    };
    for (int i = 0; i < 6; i++)
        out << names[i][0] << hexString(uint32_t(v[2 * i]), 4) << names[i][1] << hexString(uint32_t(v[2 * i + 1]), 4)
            << "\n";
}

} // namespace

Coff::Layout Coff::layout() const
{
    Layout l;
    std::vector<std::string> names = writtenSections(*this);
    // Three sections take 120 bytes of headers, so raw data starts at 36 + 120 = 156.
    l.secHdrLength = SCNHDR_SIZE * uint64_t(names.size());
    l.rawDataStart = l.secHdrStart + l.secHdrLength;
    uint64_t relocs = 0, lines = 0;
    for (const std::string &name : names) {
        auto raw = cRawData.find(name);
        // Sections for which isUdata holds keep a size but occupy no file bytes, so they add
        // nothing to the raw area.
        if (raw != cRawData.end() && !isUdata(cScnHdr.at(name)))
            l.rawDataLength += raw->second.size();
        relocs += countOf(cReloc, name);
        lines += countOf(cLineInfo, name);
    }
    l.relocStart = l.rawDataStart + l.rawDataLength;
    l.relocLength = RELOC_SIZE * relocs;
    l.lineStart = l.relocStart + l.relocLength;
    l.lineLength = LINENO_SIZE * lines;
    l.symbolStart = l.lineStart + l.lineLength;
    l.symbolLength = SYMENT_SIZE * uint64_t(cSymbols.size());
    l.stringStart = l.symbolStart + l.symbolLength;
    l.stringLength = strTblLength(cStrTbl);
    l.fileLength = l.stringStart + l.stringLength;
    return l;
}

void Coff::preWrite() { layOut(true); }

void Coff::layOut(bool stampTime)
{
    bool trace = debugLevel(registerDebugSwitch("Coff::preWrite"));
    Layout l = layout();
    if (trace) {
        std::cout << "Coff::preWrite\n";
        printAreas(std::cout, {l.secHdrStart, l.secHdrLength, l.rawDataStart, l.rawDataLength, l.relocStart,
                               l.relocLength, l.lineStart, l.lineLength, l.symbolStart, l.symbolLength,
                               l.stringStart, l.stringLength});
    }

    // This counts headers rather than writtenSections; write() refuses an image where the two
    // differ.
    cFileHdr.f_nscns = uint16_t(cScnHdr.size());
    if (stampTime)
        cFileHdr.f_timdat = uint32_t(currentTime());
    // With no symbols the pointer is 0 rather than the symbol-table offset.
    cFileHdr.f_symptr = cSymbols.empty() ? 0 : uint32_t(l.symbolStart);
    cFileHdr.f_nsyms = uint32_t(cSymbols.size());

    uint64_t rawPtr = l.rawDataStart, relPtr = l.relocStart, linePtr = l.lineStart;
    std::set<std::string> seen;
    // Sections are visited in number order, skipping repeats, as layout() summed them, so each
    // running pointer advances exactly through its area.
    for (const auto &[num, name] : cScnNum) {
        auto hdrIt = cScnHdr.find(name);
        if (hdrIt == cScnHdr.end() || !seen.insert(name).second)
            continue;
        coff_scnhdr &h = hdrIt->second;
        bool udata = isUdata(h);
        // operator[] inserts an empty entry for a section with no data, so this pass may add
        // entries to cRawData, cReloc and cLineInfo.
        uint32_t size = cRawData[name].size();
        h.s_size = size;
        // An empty or isUdata section gets a zero data pointer; an isUdata section keeps its size
        // but does not advance rawPtr.
        h.s_scnptr = (size == 0 || udata) ? 0 : uint32_t(rawPtr);
        if (!udata)
            rawPtr += size;
        size_t n = cReloc[name].size();
        h.s_nreloc = uint16_t(n);
        // Two relocations with relPtr at 0x200 give s_relptr 0x200 and move relPtr to 0x218.
        h.s_relptr = n ? uint32_t(relPtr) : 0;
        relPtr += RELOC_SIZE * n;
        size_t m = cLineInfo[name].size();
        h.s_nlnno = uint16_t(m);
        h.s_lnnoptr = m ? uint32_t(linePtr) : 0;
        linePtr += LINENO_SIZE * m;
        if (trace) {
            std::cout << "scnNum=" << num << ", secName=" << name << "\n"
                      << "raw data: size=" << hexString(size, 4) << ", ptr=" << hexString(h.s_scnptr, 4) << "\n"
                      << "reloc: num=" << n << ", ptr=" << hexString(h.s_relptr, 4) << "\n"
                      << "line: num=" << m << ", ptr=" << hexString(h.s_lnnoptr, 4) << "\n";
        }
    }
    // Must follow the loop above, since the new line pointers are computed from each section's
    // s_lnnoptr.
    fixupAuxFcns();
    cFileHdr.f_magic = COFF_MAGIC;
}

uint32_t Coff::size() const
{
    Layout l = layout();
    if (debugLevel(registerDebugSwitch("Coff::size"))) {
        std::cout << "Coff::size\n";
        printAreas(std::cout, {l.secHdrStart, l.secHdrLength, l.rawDataStart, l.rawDataLength, l.relocStart,
                               l.relocLength, l.lineStart, l.lineLength, l.symbolStart, l.symbolLength,
                               l.stringStart, l.stringLength});
        std::cout << "fileLength=" << hexString(uint32_t(l.fileLength), 4) << "\n";
    }
    // Truncated to 32 bits; write() refuses an image whose length exceeds UINT32_MAX.
    return uint32_t(l.fileLength);
}

// Sums the raw-data sizes of sections that isUdata treats as uninitialised though sectionType is
// not SCNTYPE_UDATA; those bytes are held in cRawData but skipped when the image is written.
uint64_t Coff::readBackZeroFill() const
{
    uint64_t total = 0;
    for (const std::string &name : writtenSections(*this)) {
        const coff_scnhdr &h = cScnHdr.at(name);
        if (isUdata(h) && sectionType(h) != SCNTYPE_UDATA)
            total += countOf(cRawData, name);
    }
    return total;
}

// Points each function symbol's auxiliary entry at the last line-number entry of its section that
// marks that function.
void Coff::fixupAuxFcns()
{
    bool trace = debugLevel(registerDebugSwitch("Coff::fixupAuxFcns"));
    for (size_t i = 0; i < cSymbols.size(); i++) {
        const coff_syment &sym = cSymbols[i];
        // A non-function symbol with exactly one auxiliary entry has that entry skipped, so the
        // entry is never taken for a symbol.
        if (auxKind(sym) != AUX_FCN) {
            if (sym.n_numaux == 1)
                i++;
            continue;
        }
        // fcn keeps the function symbol's index while i moves to its auxiliary entry, which the
        // loop increment then steps past.
        size_t fcn = i++;
        // A function symbol in the last slot has no entry to fix up.
        if (i >= cSymbols.size())
            break;
        auto scn = cScnNum.find(sym.n_scnum);
        // A section number with no name in cScnNum has no line table to search, so the entry is
        // left alone.
        if (scn == cScnNum.end())
            continue;
        auto lines = cLineInfo.find(scn->second);
        auto hdr = cScnHdr.find(scn->second);
        if (lines == cLineInfo.end() || hdr == cScnHdr.end())
            continue;
        aux_fcn aux = auxOf<aux_fcn>(cSymbols[i]);
        uint32_t old = aux.x_lnnoptr;
        bool found = false;
        for (size_t pos = 0; pos < lines->second.size(); pos++) {
            const coff_lineno &l = lines->second[pos];
            // The last line of the function decides.
            if (isFunctionLine(l) && l.l_fcnndx == fcn) {
                // The section's line table start plus 16 bytes per earlier entry: s_lnnoptr 0x400
                // and pos 3 give 0x430.
                aux.x_lnnoptr = uint32_t(hdr->second.s_lnnoptr + LINENO_SIZE * pos);
                found = true;
            }
        }
        // Without a matching line the entry keeps its old pointer and is not rewritten.
        if (!found)
            continue;
        setAux(cSymbols[i], aux);
        if (trace)
            std::cout << "Coff::fixupAuxFcns() - symbol '" << getName(cSymbols[fcn], cStrTbl) << "' in section '"
                      << scn->second << "'  from " << hexString(old, 4) << " to " << hexString(aux.x_lnnoptr, 4)
                      << "\n";
    }
}

// True when the headers already hold what layOut would store, apart from the time stamp, so
// write() can emit the object unchanged.
bool Coff::hasCanonicalLayout() const
{
    Layout l = layout();
    const coff_filehdr &fh = cFileHdr;
    if (fh.f_magic != COFF_MAGIC || fh.f_opthdr != OPTHDR_SIZE || fh.f_nscns != cScnHdr.size() ||
        fh.f_nsyms != cSymbols.size() || fh.f_symptr != (cSymbols.empty() ? 0 : l.symbolStart))
        return false;
    uint64_t rawPtr = l.rawDataStart, relPtr = l.relocStart, linePtr = l.lineStart;
    for (const std::string &name : writtenSections(*this)) {
        const coff_scnhdr &h = cScnHdr.at(name);
        auto raw = cRawData.find(name);
        // Looks up without inserting; a missing entry reads as size 0, which is what layOut's
        // operator[] would create.
        uint32_t size = raw == cRawData.end() ? 0 : raw->second.size();
        bool udata = isUdata(h);
        // Applies layOut's rules: a zero pointer for empty or isUdata sections, which also leave
        // the raw pointer where it is.
        if (h.s_size != size || h.s_scnptr != ((size == 0 || udata) ? 0 : rawPtr))
            return false;
        if (!udata)
            rawPtr += size;
        size_t n = countOf(cReloc, name);
        if (h.s_nreloc != n || h.s_relptr != (n ? relPtr : 0))
            return false;
        relPtr += RELOC_SIZE * n;
        size_t m = countOf(cLineInfo, name);
        if (h.s_nlnno != m || h.s_lnnoptr != (m ? linePtr : 0))
            return false;
        linePtr += LINENO_SIZE * m;
    }
    return true;
}

bool Coff::write() const
{
    Output file;
    Status opened = openOutput(file, cName);
    return write(file, opened);
}

bool Coff::write(Output &file, const Status &opened) const
{
    if (!opened) {
        report(SEV_ERROR, "Coff::write()",
               "Could not open Coff file '" + cName + "' for writing: " + opened.why() + ".", false);
        return false;
    }
    // The image starts at stream offset 0 and no library name is given, so faults name the file
    // itself.
    if (!write(file.stream(), 0))
        return false; // the old file, if any, stays as it was
    // The file is committed only after the whole image was written.
    if (Status saved = commit({&file}); !saved) {
        report(SEV_ERROR, "Coff::write()", "Coff file '" + cName + "' could not be saved: " + saved.why() + ".",
               false);
        return false;
    }
    return true;
}

bool Coff::write(std::ostream &out, uint64_t start, const std::string &library) const
{
    auto fail = [&](const std::string &what) {
        report(SEV_ERROR, "Coff::write()", "Coff file '" + cName + "' " + what, false);
        return false;
    };
    // An image names each section once, and its counts and offsets must
    // fit their fields; anything else would be written corrupt.
    if (writtenSections(*this).size() != cScnNum.size() || cScnNum.size() != cScnHdr.size() ||
        cScnHdr.size() > UINT16_MAX)
        return fail("could not write section header.");
    // Per-section counts must fit the 16-bit s_nreloc and s_nlnno fields.
    for (const auto &[num, name] : cScnNum) {
        if (countOf(cReloc, name) > UINT16_MAX)
            return fail("could not write reloc.");
        if (countOf(cLineInfo, name) > UINT16_MAX)
            return fail("could not write lineinfo.");
    }
    // Every offset is stored as 32 bits, so the whole image must fit below 4 GiB.
    if (layout().fileLength > UINT32_MAX)
        return fail("could not write file header.");

    if (hasCanonicalLayout())
        return writeImage(out, start, library);
    // Read from another layout or not laid out since it was changed: write
    // a laid-out copy, keeping the time stamp.
    Coff copy(*this);
    // Resetting the copy's optional-header size makes the file header agree with the 16 bytes that
    // are actually written.
    copy.cFileHdr.f_opthdr = OPTHDR_SIZE;
    // false keeps the copy's existing time stamp.
    copy.layOut(false);
    return copy.writeImage(out, start, library);
}

// Emits the areas in the order layout() sums them; the headers' offsets are taken as they stand,
// so any other order would place data where the offsets do not point.
bool Coff::writeImage(std::ostream &out, uint64_t start, const std::string &library) const
{
    // A write that failed names its cause where the stream knows it.
    auto fail = [&](const std::string &what) {
        std::string cause = writeFailure(out);
        std::string because = cause.empty() ? "" : ": " + cause;
        if (library.empty())
            report(SEV_ERROR, "Coff::write()", "Coff file '" + cName + "' " + what + because + ".", false);
        else
            report(SEV_ERROR, "Coff::write()",
                   "Could not write member '" + cName + "' in library file '" + library + "'" + because + ". ", false);
        return false;
    };
    // The section header, 40 bytes, is the largest fixed-size record, so one buffer serves every
    // record.
    uint8_t buf[SCNHDR_SIZE];
    auto put = [&](size_t n) { return bool(out.write(reinterpret_cast<const char *>(buf), std::streamsize(n))); };

    // start lets the image sit inside a larger stream, such as a library member; a failed seek
    // shows as a bad stream at the first check.
    out.seekp(std::streamoff(start));
    packFileHdr(buf, cFileHdr);
    if (!out || !put(FILEHDR_SIZE))
        return fail("could not write file header");
    packOptHdr(buf, cOptHdr);
    if (!put(OPTHDR_SIZE))
        return fail("could not write optional file header");
    // at() would throw for a numbered name without a header; write()'s checks rule that out before
    // this runs.
    for (const auto &[num, name] : cScnNum) {
        packScnHdr(buf, cScnHdr.at(name));
        if (!put(SCNHDR_SIZE))
            return fail("could not write section header");
    }
    for (const auto &[num, name] : cScnNum) {
        auto raw = cRawData.find(name);
        // The same skip rules as layout(), so the bytes written match rawDataLength.
        if (isUdata(cScnHdr.at(name)) || raw == cRawData.end() || raw->second.size() == 0)
            continue;
        if (!out.write(reinterpret_cast<const char *>(raw->second.data()), raw->second.size()))
            return fail("could not write raw data");
    }
    for (const auto &[num, name] : cScnNum) {
        auto relocs = cReloc.find(name);
        if (relocs == cReloc.end())
            continue;
        for (const reloc &r : relocs->second) {
            packReloc(buf, r);
            if (!put(RELOC_SIZE))
                return fail("could not write reloc");
        }
    }
    for (const auto &[num, name] : cScnNum) {
        auto lines = cLineInfo.find(name);
        if (lines == cLineInfo.end())
            continue;
        for (const coff_lineno &l : lines->second) {
            packLineno(buf, l);
            if (!put(LINENO_SIZE))
                return fail("could not write lineinfo");
        }
    }
    for (const coff_syment &s : cSymbols) {
        packSyment(buf, s);
        if (!put(SYMENT_SIZE))
            return fail("could not write symbol");
    }
    // The length field comes first, then each string in cStrTbl's iteration order.
    putU32(buf, uint32_t(strTblLength(cStrTbl)));
    if (!put(4))
        return fail("could not write string table length");
    for (const auto &[offset, text] : cStrTbl) {
        // size() + 1 includes the terminating NUL that c_str() provides.
        if (!out.write(text.c_str(), std::streamsize(text.size() + 1)))
            return fail("could not write string");
    }
    return true;
}
