/* A StatusNotifierWatcher for the desktop tests: owns org.kde.StatusNotifierWatcher on the
 * session bus, says a host is present, and prints "<bus name> <object path>" of every item that
 * registers (one line each, flushed), so a test can read and click its menu over D-Bus. */
#include <gio/gio.h>
#include <stdio.h>

static const char introspection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

/* Registered entries, owned by the array and released with g_free. Entries are appended and never
   removed, so an item that registers twice is listed twice. */
static GPtrArray *items;

/* Handles both declared methods. Only RegisterStatusNotifierItem changes anything; a host
   registration just gets the empty reply, since on_get reports a host as present in any case. */
static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)path; (void)iface; (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *service = NULL;
    /* The & borrows the string from params, so service must not be freed here. */
    g_variant_get(params, "(&s)", &service);
    /* An item may register by object path only; then the sender is its bus name. */
    const gchar *name = service[0] == '/' ? sender : service;
    /* For example, sender :1.42 registering /org/app/Item gives ":1.42 /org/app/Item", while a
       registration of org.app.Tray gives "org.app.Tray /StatusNotifierItem". */
    const gchar *object = service[0] == '/' ? service : "/StatusNotifierItem";
    gchar *entry = g_strdup_printf("%s %s", name, object);
    /* The array owns entry from here on; the pointer stays usable below because nothing removes
       it. */
    g_ptr_array_add(items, entry);
    printf("%s\n", entry);
    fflush(stdout);
    /* The NULL destination makes this a broadcast to whoever listens on the bus. */
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry), NULL);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

/* Two properties are fixed answers; the remaining declared one, the item list, is built afresh
   from items on each read, and is an empty array before the first registration. */
static GVariant *on_get(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                        const gchar *prop, GError **error, gpointer data) {
  (void)bus; (void)sender; (void)path; (void)iface; (void)error; (void)data;
  if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; i++) g_variant_builder_add(&b, "s", (const char *)items->pdata[i]);
  return g_variant_builder_end(&b);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

/* GDBus calls this when the connection exists but before it asks for the name, so the object is
   already in place when clients see the name. */
static void on_bus(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *info = data;
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus; (void)name; (void)data;
  printf("ready\n");
  fflush(stdout);
}

/* Reached when the name is taken by another process, when it is lost later, and when no bus
   connection can be made. */
static void on_lost(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus; (void)name; (void)data;
  fprintf(stderr, "sni-watcher: could not own %s\n", name);
  exit(1);
}

int main(void) {
  items = g_ptr_array_new_with_free_func(g_free);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, info, NULL);
  /* Nothing quits this loop; the process runs until on_lost exits or it is killed. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
