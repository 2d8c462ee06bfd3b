// Coff::verify: every section number, string-table offset and symbol index
// of the object must point at something that exists. Every fault is
// reported; nothing is changed.

#include "coff.h"

#include "diag.h"

// Checks that the object's cross-references resolve, reporting each broken one as a non-fatal
// error and returning false if any was found, without changing anything. Primary symbols are
// checked for a known section number and, when long-named, a string-table offset; section headers
// are checked for long-name offsets; relocations, auxiliary entries and line numbers are checked
// for symbol indices below the symbol count. A last check compares the header map and the number
// map by size. Every pass indexes cAuxKind alongside cSymbols, which the opening assertion
// requires.
bool Coff::verify() const
{
    SUITE_ASSERT(cAuxKind.size() == cSymbols.size());
    bool ok = true;
    // Each fault is reported and recorded without stopping, so every later check still runs.
    auto fault = [&](const std::string &message) {
        report(SEV_ERROR, "Coff::verify()", message, false);
        ok = false;
    };
    const std::string file = "Coff file '" + shownName() + "'";
    // An index is out of range when above the last slot, unsigned; with no
    // slots, last is the largest 32-bit value and nothing is out of range.
    const uint32_t last = uint32_t(cSymbols.size()) - 1;
    // With 5 symbols last is 4 and index 5 is rejected; with none, last wraps to 0xFFFFFFFF, so
    // only the relocation loop reports an empty table separately.
    auto outOfRange = [&](uint32_t index) { return index > last; };

    for (size_t i = 0; i < cSymbols.size(); i++) {
        // Slots holding auxiliary entries have no section number of their own, so only primary
        // symbols are checked.
        if (cAuxKind[i] != AUX_NONE)
            continue;
        int16_t scnum = cSymbols[i].n_scnum;
        // 0, -1 and -2 pass without a lookup; any other number must be a key of cScnNum.
        if (scnum != 0 && scnum != -1 && scnum != -2 && !cScnNum.count(scnum))
            fault(file + " symbol[" + std::to_string(i) + "] has an invalid n_scnum.");
    }

    for (size_t i = 0; i < cSymbols.size(); i++) {
        if (cAuxKind[i] != AUX_NONE || !cSymbols[i].hasLongName())
            continue;
        // The offset must be an exact key of cStrTbl; an offset falling inside a stored string
        // does not match.
        if (!cStrTbl.count(int32_t(cSymbols[i]._n_offset())))
            fault(file + " symbol[" + std::to_string(i) + "] has an invalid n_offset.");
    }

    // n follows cScnHdr's iteration order, so the reported section index is a position in that
    // map, not a section number.
    size_t n = 0;
    for (const auto &[scn, hdr] : cScnHdr) {
        if (hdr.hasLongName() && !cStrTbl.count(int32_t(hdr._s_offset())))
            fault(file + " section[" + std::to_string(n) + "] has an invalid s_offset.");
        n++;
    }

    for (const auto &[scn, relocs] : cReloc) {
        if (!relocs.empty() && cSymbols.empty())
            fault(file + " has relocation entries but an empty symbol table.");
        for (size_t j = 0; j < relocs.size(); j++)
            if (outOfRange(relocs[j].r_symndx))
                fault(file + ", section '" + scn + "' reloc[" + std::to_string(j) + "] has an invalid r_symndx.");
    }

    for (size_t j = 0; j < cSymbols.size(); j++) {
        bool bad = false;
        // Each auxiliary kind keeps its indices in different fields; kinds not listed are not
        // checked.
        switch (cAuxKind[j]) {
        case AUX_TAG:
            bad = outOfRange(auxOf<aux_tag>(cSymbols[j]).x_endndx);
            break;
        case AUX_BOBF:
            bad = outOfRange(auxOf<aux_bobf>(cSymbols[j]).x_endndx);
            break;
        case AUX_EOS:
            bad = outOfRange(auxOf<aux_eos>(cSymbols[j]).x_tagndx);
            break;
        case AUX_ARR:
            bad = outOfRange(auxOf<aux_arr>(cSymbols[j]).x_tagndx);
            break;
        case AUX_VAR:
            bad = outOfRange(auxOf<aux_var>(cSymbols[j]).x_tagndx);
            break;
        case AUX_FCN: {
            aux_fcn f = auxOf<aux_fcn>(cSymbols[j]);
            bad = outOfRange(f.x_tagndx) || outOfRange(f.x_endndx);
            break;
        }
        default:
            break;
        }
        if (bad)
            fault(file + " symbol[" + std::to_string(j) + "] has an invalid x_tagndx or x_endndx.");
    }

    for (const auto &[scn, lines] : cLineInfo) {
        for (size_t j = 0; j < lines.size(); j++) {
            std::string where = file + ", section '" + scn + "' line[" + std::to_string(j) + "]";
            if (outOfRange(lines[j].l_srcndx))
                fault(where + " has an invalid l_srcndx.");
            if (outOfRange(lines[j].l_fcnndx))
                fault(where + " has an invalid l_fcnndx.");
        }
    }

    // Only the counts are compared here, not which names pair with which numbers.
    if (cScnHdr.size() != cScnNum.size())
        fault(file + ", cScnHdr.size() != cScnNum.size() . ");
    return ok;
}
