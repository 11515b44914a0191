// Stands in for the desktop's accessibility bus launcher on a session bus of a test's own: owns
// org.a11y.Bus and serves /org/a11y/bus's org.a11y.Status properties, IsEnabled and
// ScreenReaderEnabled, both as given ("on" or "off"), read-only. Prints "ready" once the name is
// owned, then a line "read NAME" as each property is read, and runs until it is stopped.
//   a11y_status on|off

#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace
{
const char* const introspection = "<node><interface name='org.a11y.Status'>"
                                  "<property name='IsEnabled' type='b' access='read'/>"
                                  "<property name='ScreenReaderEnabled' type='b' access='read'/>"
                                  "</interface></node>";

gboolean screenReader = FALSE;

GVariant* getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error, gpointer)
{
    if (std::strcmp (name, "IsEnabled") == 0 || std::strcmp (name, "ScreenReaderEnabled") == 0)
    {
        std::printf ("read %s\n", name);
        std::fflush (stdout);
        return g_variant_new_boolean (screenReader);
    }
    g_set_error (error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void acquired (GDBusConnection*, const gchar*, gpointer)
{
    std::puts ("ready");
    std::fflush (stdout);
}

void lost (GDBusConnection*, const gchar*, gpointer loop)
{
    std::fputs ("a11y_status: cannot own org.a11y.Bus\n", stderr);
    g_main_loop_quit (static_cast<GMainLoop*> (loop));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 || (std::strcmp (argv[1], "on") != 0 && std::strcmp (argv[1], "off") != 0))
    {
        std::fputs ("usage: a11y_status on|off\n", stderr);
        return 2;
    }
    screenReader = std::strcmp (argv[1], "on") == 0;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
    {
        std::fprintf (stderr, "a11y_status: no session bus: %s\n", error->message);
        return 1;
    }

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (introspection, nullptr);
    const GDBusInterfaceVTable vtable { nullptr, getProperty, nullptr, {} };
    if (g_dbus_connection_register_object (bus, "/org/a11y/bus", node->interfaces[0], &vtable, nullptr, nullptr, &error) == 0)
    {
        std::fprintf (stderr, "a11y_status: %s\n", error->message);
        return 1;
    }

    GMainLoop* loop = g_main_loop_new (nullptr, FALSE);
    g_bus_own_name_on_connection (bus, "org.a11y.Bus", G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, loop, nullptr);
    g_main_loop_run (loop);
    return 1;
}
