// What the primary and the Joliet tree share: directory records, the "." and
// ".." records, the path tables, and the lines that say where the list ended.
#include <cstdio>
#include <cstring>

#include "platform/support/trace.h"
#include "iso/iso_build.h"

namespace iso {

// Fills the parts that the primary and Joliet root directories have in common and reports why a
// file list was cut short. A file's record gets its fixed fields here, while the caller supplies
// the total length and must write the identifier after them. The path tables are appended to the
// image in the order type L, type M, one sector each.
void FillFileRecord(DirectoryRecord* r, size_t length, const IsoFileEntry& file,
                    const RecordingDate& date, size_t identifierLength) {
    // The cast keeps eight bits, so the caller must pass at most 255; a 110-character Joliet name
    // gives 33 + 220 + 1 = 254.
    r->length = static_cast<uint8_t>(length);
    r->extendedAttributeLength = 0;
    r->extent.Set(static_cast<uint32_t>(file.startSector));
    r->dataLength.Set(static_cast<uint32_t>(file.size));
    r->recorded = date;
    r->flags = 0;
    r->fileUnitSize = 0;
    r->interleaveGap = 0;
    r->volumeSequenceNumber.Set(1);
    r->identifierLength = static_cast<uint8_t>(identifierLength);
}

// Both records point to the same extent because the root is its own parent.
void WriteDotRecords(uint8_t* sector, int32_t extent) {
    auto* records = reinterpret_cast<RootDirectoryRecord*>(sector);
    const RecordingDate none{};
    FillRootRecord(&records[0], extent, none, 0x00);  // "."
    FillRootRecord(&records[1], extent, none, 0x01);  // ".."
}

// On false after the first append, the type L sector remains counted in the image length. The
// identifier byte is not set in either table, as the cleared sector already holds the root's 0x00.
bool AppendPathTables(ImageWriter& out, int32_t extent, const char* lLabel, const char* mLabel) {
    // ECMA-119 9.4: the root directory is directory number 1 and its own parent.
    Trace("%s\n", lLabel);
    uint8_t* sector = out.AppendSector();
    if (sector == nullptr) return false;
    auto* l = reinterpret_cast<PathTableRecord*>(sector);
    l->identifierLength = 1;
    l->extent = static_cast<uint32_t>(extent);
    l->parentDirectoryNumber = 1;

    Trace("%s\n", mLabel);
    sector = out.AppendSector();
    if (sector == nullptr) return false;
    auto* m = reinterpret_cast<PathTableRecord*>(sector);
    m->identifierLength = 1;
    // An extent of 0x17 is stored as the bytes 00 00 00 17.
    m->extent = SwapBytes32(static_cast<uint32_t>(extent));
    m->parentDirectoryNumber = SwapBytes16(1);
    return true;
}

// Needs the list's names still allocated. ListFiles stops without raising count, so after a cut
// files[count] is the file that was refused.
void PrintListCut(const FileList& list) {
    switch (list.cut) {
        case ListCut::None:
            return;
        case ListCut::PrimaryFull:
        case ListCut::JolietFull:
            Trace("Habe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier abbrechen\n");
            break;
        case ListCut::JolietNameTooLong:
            Trace("Der Name ist zu lang fuer einen Joliet-Eintrag. Werde daher hier abbrechen\n");
            break;
        case ListCut::ImageFull:
            Trace("Habe z.Z. zu wenig Platz im Image-Puffer. Werde daher hier abbrechen\n");
            break;
        case ListCut::ContentsMissing:
            Trace("Kann den Inhalt von %s nicht finden. Werde daher hier abbrechen\n",
                        list.files[list.count].name);
            break;
    }
    // With count 0 there is no files[count - 1] to name.
    if (list.count > 0)
        Trace("und nur die Dateien bis %s speichern.\n", list.files[list.count - 1].name);
    else
        Trace("und keine Dateien speichern.\n");
}

}  // namespace iso
