// The power-off through logind, against a private bus on which the test
// itself answers as logind. The machine's system bus is never reached: the
// test programs point it where nothing listens, and this test points it at
// its own private bus.
#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/fake_power.h"
#include "platform/power.h"

namespace {

constexpr char kLogindXml[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='PowerOff'><arg type='b' name='interactive' direction='in'/></method>"
    "</interface></node>";

// Stands in for logind on a private bus: records the PowerOff calls.
class LogindStandIn {
 public:
  LogindStandIn() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    node_ = g_dbus_node_info_new_for_xml(kLogindXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&LogindStandIn::OnCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~LogindStandIn() {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  const std::string& Address() const { return address_; }
  bool Ready() const { return registration_ != 0; }

  // Serves the bus until a call arrived or about five seconds passed.
  bool WaitForCall() {
    for (int i = 0; i < 500 && calls.empty(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (calls.empty()) g_usleep(10000);
    }
    return !calls.empty();
  }

  std::vector<bool> calls;  // the interactive flag of each PowerOff

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string(method) == "PowerOff") {
      gboolean interactive = TRUE;
      g_variant_get(parameters, "(b)", &interactive);
      static_cast<LogindStandIn*>(self)->calls.push_back(interactive != FALSE);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GTestDBus* bus_ = nullptr;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
};

TEST(PowerOff, AsksLogindOnTheSystemBusWithoutAPrompt) {
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string savedAddress = saved ? saved : "";
  LogindStandIn logind;
  ASSERT_TRUE(logind.Ready());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.Address().c_str(), 1);
  const bool sent = platform::PowerOffSystem();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress.c_str(), 1);
  EXPECT_TRUE(sent);
  ASSERT_TRUE(logind.WaitForCall());
  EXPECT_EQ(logind.calls, std::vector<bool>{false});
}

TEST(PowerOff, WithoutASystemBusTheRequestFails) {
  // The test programs' own setting: nothing listens there.
  ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
  EXPECT_NE(std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")).find("/nonexistent/"), std::string::npos);
  platform::SetLastError(0);
  EXPECT_FALSE(platform::PowerOffSystem());
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(PowerOff, RecorderTakesThePlaceOfLogindAndPutsItBack) {
  {
    platform::fake::RecordingPowerControl recorder;
    EXPECT_TRUE(platform::PowerOffSystem());
    EXPECT_TRUE(platform::PowerOffSystem());
    EXPECT_EQ(recorder.Requests(), 2);
  }
  EXPECT_FALSE(platform::PowerOffSystem());
}

}  // namespace
