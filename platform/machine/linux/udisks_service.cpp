// UDisks2 on the system bus through GIO's GDBus: the block object of a
// device file (Manager.ResolveDevice), then its descriptor
// (Block.OpenDevice), which comes back in the reply's descriptor list.
#include "platform/machine/linux/udisks_service.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cerrno>
#include <cstring>

#include "platform/machine/linux/device_open.h"

namespace platform::machine {
namespace {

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
std::string RemoteName(GError* error) {
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string result = name ? name : "";
    g_free(name);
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
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return Answer(ServiceAnswer::NotThere);
    }
    // The system bus going away is no reason for the program to end.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(device.c_str()));
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    GVariant* resolved = g_dbus_connection_call_sync(
        bus, kName, kManager, "org.freedesktop.UDisks2.Manager", "ResolveDevice",
        g_variant_new("(a{sv}a{sv})", &spec, &none), G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE, 30'000,
        nullptr, &error);
    if (resolved == nullptr) {
        // Not on the bus, not startable, or too old to resolve a device file.
        std::string name = RemoteName(error);
        g_clear_error(&error);
        g_object_unref(bus);
        return name.rfind(kErrorPrefix, 0) == 0 ? Answer(ServiceAnswer::Failed, EACCES)
                                                : Answer(ServiceAnswer::NotThere);
    }
    GVariantIter* objects = nullptr;
    g_variant_get(resolved, "(ao)", &objects);
    const gchar* first = nullptr;
    std::string object;
    if (g_variant_iter_next(objects, "&o", &first)) object = first;
    g_variant_iter_free(objects);
    g_variant_unref(resolved);
    if (object.empty()) {
        // The service does not know the device: the direct open's answer stands.
        g_object_unref(bus);
        return Answer(ServiceAnswer::Failed, EACCES);
    }

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "flags", g_variant_new_int32(flags));
    if (!interactive) g_variant_builder_add(&options, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(TRUE));
    GUnixFDList* fds = nullptr;
    // No time limit: the answer waits for the password prompt.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kName, object.c_str(), "org.freedesktop.UDisks2.Block", "OpenDevice",
        g_variant_new("(sa{sv})", write ? "rw" : "r", &options), G_VARIANT_TYPE("(h)"),
        interactive ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
        &fds, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string name = RemoteName(error);
        ServiceResult r = name.rfind(std::string(kErrorPrefix) + "NotAuthorized", 0) == 0
                              ? Answer(ServiceAnswer::NotAuthorized)
                          : name.rfind(kErrorPrefix, 0) == 0 ? Answer(ServiceAnswer::Failed, ErrnoOfText(error->message))
                                                             : Answer(ServiceAnswer::NotThere);
        r.canObtain = name == std::string(kErrorPrefix) + "NotAuthorizedCanObtain";
        g_clear_error(&error);
        return r;
    }
    gint32 handle = -1;
    g_variant_get(reply, "(h)", &handle);
    g_variant_unref(reply);
    ServiceResult r = Answer(ServiceAnswer::Failed, EIO);
    if (fds != nullptr) {
        // The list's own descriptors close with it; this one is a duplicate.
        int fd = g_unix_fd_list_get(fds, handle, &error);
        g_clear_error(&error);
        g_object_unref(fds);
        if (fd >= 0) {
            r.answer = ServiceAnswer::Opened;
            r.fd = fd;
            r.error = 0;
        }
    }
    return r;
}

}  // namespace platform::machine
