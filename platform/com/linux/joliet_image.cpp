// The older disc master's disc, laid out by libisofs: the staged streams as
// root files with ISO level 1 and Joliet names, and an El Torito boot entry.
#include <stdint.h>
#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include <cstring>

#include "platform/com/linux/iso_fd_stream.h"
#include "platform/com/linux/joliet_image.h"
#include "platform/com/linux/object.h"
#include "platform/win32/time.h"

namespace platform::com {
namespace {

// The boot image and catalog are hidden nodes; '!' cannot occur in a stream
// name, so these never meet a staged file.
constexpr char kBootImagePath[] = "/!boot.img";
constexpr char kBootCatalogPath[] = "/!boot.cat";
constexpr int kHiddenEverywhere = LIBISO_HIDE_ON_RR | LIBISO_HIDE_ON_JOLIET | LIBISO_HIDE_ON_1999 |
                                  LIBISO_HIDE_ON_HFSPLUS | LIBISO_HIDE_ON_FAT;

// libisofs' error codes are unsigned constants of negative ints.
constexpr int Code(unsigned error) { return static_cast<int>(error); }

// Drops the image reference on every way out of BuildJolietImage, including the early error
// returns.
struct ImageRef {
    IsoImage* image = nullptr;
    ~ImageRef() {
        if (image) iso_image_unref(image);
    }
};

// Adds a file node over stream data; `name` is UTF-8.
int AddFile(IsoImage* image, const std::string& name, StreamData& data, IsoFile** node) {
    // The descriptor still belongs to the stream data; the libisofs stream works on its own
    // duplicate.
    int fd = data.FlushedFd();
    if (fd < 0) return Code(ISO_FILE_READ_ERROR);
    IsoStream* stream = nullptr;
    int r = bootdisk_fd_stream_new(fd, static_cast<int64_t>(data.Size()), data.serial(), &stream);
    if (r < 0) return r;
    r = iso_image_add_new_file(image, iso_image_get_root(image), name.c_str(), stream, node);
    // On success the new node owns the stream. On failure it is still ours and has to be released
    // here.
    if (r < 0) iso_stream_unref(stream);
    return r;
}

// Tells a complete image from one whose production broke off. Any other state counts as not
// delivered; the two sizes are only required by the call.
bool Delivered(burn::burn_source* source) {
    size_t size = 0, free = 0;
    int state = iso_ring_buffer_get_status(reinterpret_cast<::burn_source*>(source), &size, &free);
    return state == 2 || state == 6;  // input ended without error
}

}  // namespace

bool IsJolietName(const std::u16string& name) {
    // The length counts UTF-16 units, so a character outside the basic plane takes two of the 64.
    if (name.empty() || name.size() > 64 || name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\')
            return false;
    }
    return true;
}

// Builds the tree first, files and then the boot entry, and then starts the image's production.
// The outputs are set only on success; an error at any step returns with them untouched.
HRESULT BuildJolietImage(const JolietDisc& disc, TrackSource* track, uint64_t* size) {
    InitIsofs();
    ImageRef ref;
    std::string volume = Utf8FromWide(disc.volumeName);
    if (iso_image_new(volume.c_str(), &ref.image) < 0) return IMAPI_E_FILESYSTEM;

    for (const JolietFile& file : disc.files) {
        if (!IsJolietName(file.name)) return IMAPI_E_BADJOLIETNAME;
        int r = AddFile(ref.image, Utf8FromWide(file.name), *file.data, nullptr);
        // The specific codes are tested before the general one, because all of them are negative.
        // AddFile also returns the read error when the staged data gives no descriptor.
        if (r == Code(ISO_NODE_NAME_NOT_UNIQUE)) return IMAPI_E_FILEEXISTS;
        if (r == Code(ISO_FILE_READ_ERROR)) return IMAPI_E_FILEACCESS;
        if (r < 0) return IMAPI_E_BADJOLIETNAME;
    }

    if (disc.boot.enabled) {
        const JolietBoot& boot = disc.boot;
        // A missing image counts as length 0. It then fails either a floppy size test or the zero
        // test after the switch, so the pointer is never dereferenced when null.
        uint64_t length = boot.image ? boot.image->Size() : 0;
        enum eltorito_boot_media_type type;
        switch (boot.emulation) {
        case 0: type = ELTORITO_NO_EMUL; break;
        // Floppy emulation needs the exact size of the medium: 1200, 1440 or 2880 times 1024
        // bytes. The three cases share one libisofs type, so the size is what tells them apart.
        case 1: type = ELTORITO_FLOPPY_EMUL; if (length != 1228800) return IMAPI_E_INVALIDIMAGE; break;
        case 2: type = ELTORITO_FLOPPY_EMUL; if (length != 1474560) return IMAPI_E_INVALIDIMAGE; break;
        case 3: type = ELTORITO_FLOPPY_EMUL; if (length != 2949120) return IMAPI_E_INVALIDIMAGE; break;
        case 4: type = ELTORITO_HARD_DISC_EMUL; break;
        default: return IMAPI_E_INVALIDIMAGE;
        }
        if (length == 0) return IMAPI_E_INVALIDIMAGE;
        IsoFile* node = nullptr;
        // The node name is the path without its leading slash. The file has to be in the tree
        // before iso_image_set_boot_image looks it up by the full path.
        if (AddFile(ref.image, kBootImagePath + 1, *boot.image, &node) < 0) return IMAPI_E_INVALIDIMAGE;
        // Hidden from every directory tree, but its content must still be written, or the boot
        // entry would have no data to point to.
        iso_node_set_hidden(reinterpret_cast<IsoNode*>(node), kHiddenEverywhere | LIBISO_HIDE_BUT_WRITE);
        ElToritoBootImage* entry = nullptr;
        if (iso_image_set_boot_image(ref.image, kBootImagePath, type, kBootCatalogPath, &entry) < 0)
            return IMAPI_E_INVALIDIMAGE;
        iso_image_set_boot_catalog_hidden(ref.image, kHiddenEverywhere);
        el_torito_set_boot_platform_id(entry, boot.platform);
        uint8_t id[28] = {};
        // Copies at most 24 characters; a shorter text leaves the remaining bytes zero, and a
        // longer one is cut.
        std::memcpy(id, boot.idString.data(), std::min<size_t>(boot.idString.size(), 24));
        el_torito_set_id_string(entry, id);
    }

    IsoWriteOpts* opts = nullptr;
    if (iso_write_opts_new(&opts, 0) < 0) return E_OUTOFMEMORY;
    iso_write_opts_set_iso_level(opts, 1);
    iso_write_opts_set_joliet(opts, 1);
    iso_write_opts_set_rockridge(opts, 0);
    iso_write_opts_set_always_gmt(opts, 1);
    iso_write_opts_set_no_force_dots(opts, 2);  // Joliet names stay as they are
    // Milliseconds become whole seconds, so 5999 gives 5. The clock is read once, so that creation
    // and modification times agree.
    time_t now = static_cast<time_t>(CurrentClock().NowMilliseconds() / 1000);
    iso_write_opts_set_pvd_times(opts, now, now, 0, 0, const_cast<char*>(""));
    ::burn_source* source = nullptr;
    int r = iso_image_create_burn_source(ref.image, opts, &source);
    // libisofs has copied the options by now, so they can be freed whether or not the call
    // succeeded.
    iso_write_opts_free(opts);
    DrainLibraryMessages();
    if (r < 0 || !source) return r == Code(ISO_BOOT_IMAGE_NOT_VALID) ? IMAPI_E_INVALIDIMAGE : IMAPI_E_FILESYSTEM;
    auto* burnSource = reinterpret_cast<burn::burn_source*>(source);
    *size = static_cast<uint64_t>(burnSource->get_size(burnSource));
    // The source holds its own reference to the image, so it outlives the one that ImageRef drops
    // on return.
    track->source = burnSource;
    track->delivered = Delivered;
    return S_OK;
}

}  // namespace platform::com
