// UDisks2 on the system bus through GIO's GDBus: the block object of a
// device file (Manager.ResolveDevice), then its descriptor
// (Block.OpenDevice), which comes back in the reply's descriptor list.
#include "platform/machine/linux/udisks_service.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cerrno>
#include <cstring>

#include "platform/machine/linux/device_open.h"
#include "platform/support/linux/library.h"

namespace platform::machine {
namespace {

// GIO, loaded at the first open that needs the service.
#define GIO_CALLS(X)                                                                                      \
    X(g_bus_get_sync) X(g_clear_error) X(g_dbus_connection_call_sync)                                  \
    X(g_dbus_connection_call_with_unix_fd_list_sync) X(g_dbus_connection_set_exit_on_close)            \
    X(g_dbus_error_get_remote_error) X(g_free) X(g_object_unref) X(g_unix_fd_list_get)                 \
    X(g_variant_builder_add) X(g_variant_builder_init) X(g_variant_get) X(g_variant_iter_free)         \
    X(g_variant_iter_next) X(g_variant_new) X(g_variant_new_boolean) X(g_variant_new_int32)            \
    X(g_variant_new_string) X(g_variant_unref)
PLATFORM_CALL_TABLE(GioCalls, GIO_CALLS);
const GioCalls* Gio() {
    static const GioCalls* loaded = [] {
        static GioCalls calls;
        return PLATFORM_LOAD_CALLS(calls, LoadLibraryOnce("libgio-2.0.so.0"), GIO_CALLS) ? &calls : nullptr;
    }();
    return loaded;
}

constexpr char kName[] = "org.freedesktop.UDisks2";
constexpr char kManager[] = "/org/freedesktop/UDisks2/Manager";
constexpr char kErrorPrefix[] = "org.freedesktop.UDisks2.Error.";

// The errno whose text ends the service's "Error opening device X: TEXT".
int ErrnoOfText(const char* message) {
    const char* text = message ? std::strrchr(message, ':') : nullptr;
    if (text == nullptr) return EIO;
    text += text[1] == ' ' ? 2 : 1;
    for (int e = 1; e < 134; ++e) {
        const char* known = strerrordesc_np(e);
        if (known && std::strcmp(known, text) == 0) return e;
    }
    return EIO;
}

// The remote error's name, or empty.
std::string RemoteName(const GioCalls* gio, GError* error) {
    gchar* name = gio->g_dbus_error_get_remote_error(error);
    std::string result = name ? name : "";
    gio->g_free(name);
    return result;
}

ServiceResult Answer(ServiceAnswer answer, int error = 0) {
    ServiceResult r;
    r.answer = answer;
    r.error = error;
    return r;
}

}  // namespace

ServiceResult UDisksOpen(const std::string& device, bool write, int flags, bool interactive) {
    const GioCalls* gio = Gio();
    if (gio == nullptr) return Answer(ServiceAnswer::NotThere);
    GError* error = nullptr;
    GDBusConnection* bus = gio->g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        gio->g_clear_error(&error);
        return Answer(ServiceAnswer::NotThere);
    }
    // The system bus going away is no reason for the program to end.
    gio->g_dbus_connection_set_exit_on_close(bus, FALSE);
    GVariantBuilder lookup;
    gio->g_variant_builder_init(&lookup, G_VARIANT_TYPE_VARDICT);
    gio->g_variant_builder_add(&lookup, "{sv}", "path", gio->g_variant_new_string(device.c_str()));
    GVariantBuilder none;
    gio->g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    GVariant* resolved = gio->g_dbus_connection_call_sync(
        bus, kName, kManager, "org.freedesktop.UDisks2.Manager", "ResolveDevice",
        gio->g_variant_new("(a{sv}a{sv})", &lookup, &none), reinterpret_cast<const GVariantType*>("(ao)"),
        G_DBUS_CALL_FLAGS_NONE, 30'000,
        nullptr, &error);
    if (resolved == nullptr) {
        // Not on the bus, not startable, or too old to resolve a device file.
        std::string name = RemoteName(gio, error);
        gio->g_clear_error(&error);
        gio->g_object_unref(bus);
        return name.rfind(kErrorPrefix, 0) == 0 ? Answer(ServiceAnswer::Failed, EACCES)
                                                : Answer(ServiceAnswer::NotThere);
    }
    GVariantIter* objects = nullptr;
    gio->g_variant_get(resolved, "(ao)", &objects);
    const gchar* first = nullptr;
    std::string object;
    if (gio->g_variant_iter_next(objects, "&o", &first)) object = first;
    gio->g_variant_iter_free(objects);
    gio->g_variant_unref(resolved);
    if (object.empty()) {
        // The service does not know the device: the direct open's answer stands.
        gio->g_object_unref(bus);
        return Answer(ServiceAnswer::Failed, EACCES);
    }

    GVariantBuilder options;
    gio->g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    gio->g_variant_builder_add(&options, "{sv}", "flags", gio->g_variant_new_int32(flags));
    if (!interactive)
        gio->g_variant_builder_add(&options, "{sv}", "auth.no_user_interaction", gio->g_variant_new_boolean(TRUE));
    GUnixFDList* fds = nullptr;
    // No time limit: the answer waits for the password prompt.
    GVariant* reply = gio->g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kName, object.c_str(), "org.freedesktop.UDisks2.Block", "OpenDevice",
        gio->g_variant_new("(sa{sv})", write ? "rw" : "r", &options), reinterpret_cast<const GVariantType*>("(h)"),
        interactive ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
        &fds, nullptr, &error);
    gio->g_object_unref(bus);
    if (reply == nullptr) {
        std::string name = RemoteName(gio, error);
        ServiceResult r = name.rfind(std::string(kErrorPrefix) + "NotAuthorized", 0) == 0
                              ? Answer(ServiceAnswer::NotAuthorized)
                          : name.rfind(kErrorPrefix, 0) == 0 ? Answer(ServiceAnswer::Failed, ErrnoOfText(error->message))
                                                             : Answer(ServiceAnswer::NotThere);
        r.canObtain = name == std::string(kErrorPrefix) + "NotAuthorizedCanObtain";
        gio->g_clear_error(&error);
        return r;
    }
    gint32 handle = -1;
    gio->g_variant_get(reply, "(h)", &handle);
    gio->g_variant_unref(reply);
    ServiceResult r = Answer(ServiceAnswer::Failed, EIO);
    if (fds != nullptr) {
        // The list's own descriptors close with it; this one is a duplicate.
        int fd = gio->g_unix_fd_list_get(fds, handle, &error);
        gio->g_clear_error(&error);
        gio->g_object_unref(fds);
        if (fd >= 0) {
            r.answer = ServiceAnswer::Opened;
            r.fd = fd;
            r.error = 0;
        }
    }
    return r;
}

}  // namespace platform::machine
