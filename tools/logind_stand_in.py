#!/usr/bin/python3
"""A stand-in for logind on a private system bus, for running the viewer on a
developer's machine.

The viewer switches the PC off by asking logind on the system bus
(org.freedesktop.login1.Manager.PowerOff, found through
DBUS_SYSTEM_BUS_ADDRESS). Pointed at a private bus on which this stand-in owns
the name org.freedesktop.login1, the viewer's request ends here: the stand-in
prints what it was asked, one line a call, answers as logind does, and does
nothing else.

  logind_stand_in.py ADDRESS    the private bus's address (unix:path=...)

It prints "logind stand-in: ready on ADDRESS" once it owns the name, and ends
on SIGTERM, SIGINT or SIGHUP, or when the bus goes away.

It runs on Debian's own interpreter (/usr/bin/python3), for which python3-gi
is installed.
"""
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"

# The requests that would end the session or the machine, each with logind's
# "interactive" flag (whether logind may ask for a password).
REQUESTS = ("PowerOff", "Reboot", "Halt", "Suspend", "Hibernate", "HybridSleep")
INTERFACE = (
    "<node><interface name='org.freedesktop.login1.Manager'>"
    + "".join("<method name='%s'><arg type='b' name='interactive' direction='in'/></method>" % name
              for name in REQUESTS)
    + "</interface></node>")


def say(text):
    print("logind stand-in: " + text, flush=True)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    interactive = parameters.unpack()[0]
    say("%s(interactive=%s) asked by %s; nothing done" % (method, str(interactive).lower(), sender))
    invocation.return_value(None)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    address = sys.argv[1]
    loop = GLib.MainLoop()
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, number, lambda *_: loop.quit() or GLib.SOURCE_REMOVE)
    try:
        bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    except GLib.Error as error:
        say("cannot reach the bus %s: %s" % (address, error.message))
        return 1
    bus.set_exit_on_close(False)
    bus.connect("closed", lambda *_: loop.quit())
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1,
                          None).unpack()[0]
    if owned != 1:  # DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        say("cannot own %s on %s (reply %d)" % (NAME, address, owned))
        return 1
    say("ready on " + address)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
