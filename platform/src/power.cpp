#include "platform/power.h"

#include <gio/gio.h>

#include <atomic>

#include "platform/error.h"
#include "platform/types.h"

namespace platform {
namespace {

// The system bus is found through DBUS_SYSTEM_BUS_ADDRESS when it is set. A
// connection of its own (never the process's shared one, which would end the
// process should the bus go away) carries the request without asking for an
// answer, is flushed and closed: logind switches off or refuses, and nobody
// waits for either.
class LogindPowerControl : public IPowerControl {
 public:
  bool PowerOff() override {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (!bus) {
      g_clear_error(&error);
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    g_dbus_connection_call(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "PowerOff", g_variant_new("(b)", FALSE), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    const bool sent = g_dbus_connection_flush_sync(bus, nullptr, &error) != FALSE;
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!sent) SetLastError(ERROR_WRITE_FAULT);
    return sent;
  }
};

LogindPowerControl& SystemControl() {
  static LogindPowerControl control;
  return control;
}

std::atomic<IPowerControl*> g_control{nullptr};

}  // namespace

IPowerControl& GetPowerControl() {
  IPowerControl* control = g_control.load();
  return control ? *control : SystemControl();
}

IPowerControl* SetPowerControl(IPowerControl* control) { return g_control.exchange(control); }

bool PowerOffSystem() { return GetPowerControl().PowerOff(); }

}  // namespace platform
