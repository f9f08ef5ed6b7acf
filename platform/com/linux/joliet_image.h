// Inside the layer: the disc that the older disc master builds with libisofs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/linux/stream_data.h"
#include "platform/com/recording.h"

namespace platform::com {

struct JolietFile {
    std::u16string name;  // its Joliet name; the ISO 9660 name is derived from it
    std::shared_ptr<StreamData> data;
};

struct JolietBoot {
    bool enabled = false;
    uint8_t platform = 0;
    uint8_t emulation = 2;         // 0 none, 1 1.2 MB, 2 1.44 MB, 3 2.88 MB floppy, 4 hard disk
    std::string idString;          // the validation entry's ID, up to 24 characters
    std::shared_ptr<StreamData> image;
};

struct JolietDisc {
    std::u16string volumeName;
    std::vector<JolietFile> files;  // the root directory
    JolietBoot boot;
};

// Whether a name can be a Joliet file name as it is: 1 to 64 characters,
// none of * / : ; ? \ or a control character, not "." or "..".
bool IsJolietName(const std::u16string& name);

// Lays out the disc (ISO level 1 names, Joliet, El Torito when asked) and
// starts libisofs producing it. On success `track` delivers `*size` bytes.
HRESULT BuildJolietImage(const JolietDisc& disc, TrackSource* track, uint64_t* size);

}  // namespace platform::com
