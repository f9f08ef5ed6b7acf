// Sectors 24 to 26: the Joliet root directory with the names as the archive
// spells them, in UCS-2 big-endian, and its two path tables.
#include <cstdio>
#include <cstring>

#include "floppy/trace.h"
#include "iso/iso_build.h"

namespace iso {

size_t JolietRecordLength(const char* name) {
    // Two bytes per character: always an even identifier length.
    return FileRecordLength(2 * std::strlen(name));
}

bool AppendJolietTree(ImageWriter& out, const FileList& list, const BuildTime& time) {
    Trace("Index (Joliet)\n");
    uint8_t* sector = out.AppendSector();
    if (sector == nullptr) return false;
    WriteDotRecords(sector, kJolietRootSector);
    size_t position = kFirstFileRecord;
    for (int k = 0; k < list.count; ++k) {
        const IsoFileEntry& file = list.files[k];
        Trace("Entry: %s\n", file.name);
        size_t length = JolietRecordLength(file.name);
        if (length > kMaxRecordLength || !RecordFits(position, length)) return false;
        size_t characters = std::strlen(file.name);
        FillFileRecord(reinterpret_cast<DirectoryRecord*>(sector + position), length, file,
                       time.recorded, 2 * characters);
        // Each byte of the name is one character: high byte 0, low byte the name's.
        uint8_t* identifier = sector + position + sizeof(DirectoryRecord);
        for (size_t i = 0; i < characters; ++i) {
            identifier[2 * i] = 0x00;
            identifier[2 * i + 1] = static_cast<uint8_t>(file.name[i]);
        }
        position += length;
    }
    if (list.cut == ListCut::JolietFull || list.cut == ListCut::JolietNameTooLong) {
        Trace("Entry: %s\n", list.files[list.count].name);
        PrintListCut(list);
    }
    return AppendPathTables(out, kJolietRootSector, "LPath (Joliet)", "MPath (Joliet)");
}

}  // namespace iso
