/*
 * Sorts resource identifiers into text, picture and payload by fixed numbers alone, without
 * looking at an archive or its kind byte, and gives each kind a printable name.
 */
#include "archive/resources.h"

ResourceKind KindOfResource(ResourceId id) {
    if (id == kBannerPicture) return ResourceKind::Picture;
    if (id >= 1000 && id <= 1052) {
        switch (id) {
            case 1003: case 1012: case 1017: case 1018: case 1019: case 1025: case 1029:
                return ResourceKind::Unknown;
            default:
                return ResourceKind::Text;
        }
    }
    // Both ranges exclude their end: 5099 is still a name text, while 5100 is already the contents
    // of CD file 0.
    if (id >= kCdNameBase && id < kCdNameBase + kCdMaxFiles) return ResourceKind::Text;
    if (id >= kCdContentsBase && id < kCdContentsBase + kCdMaxFiles) return ResourceKind::Payload;
    if (id == kReadmeFile || id == kBaseFloppyImage || id == kKernelMapFile) return ResourceKind::Payload;
    return ResourceKind::Unknown;
}

const char* ResourceKindName(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Text: return "text";
        case ResourceKind::Picture: return "picture";
        case ResourceKind::Payload: return "payload";
        default: return "unknown";
    }
}
