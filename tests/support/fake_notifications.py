#!/usr/bin/python3
"""A desktop notification service for tests.

Owns org.freedesktop.Notifications on the bus it is given and behaves like a
plain notification server: numbers notifications from 1, keeps a replaced one
under its number, closes a notification when one of its actions is invoked.
It records every call it gets, and a control object on the same bus lets a
test read the record and act as the user:

  trade.kelmora.test.FakeNotifications at /trade/kelmora/test/FakeNotifications
    Calls() -> s             every call so far, as a JSON list
    Shown() -> s             the notifications on screen, as a JSON object
    Invoke(u id, s action)   the user presses (action "default") or picks an action
    Dismiss(u id)            the user closes a notification
    SetFailure(s name, s message)  Notify fails with that D-Bus error; "" clears
    SetNotifyDelay(u ms)     Notify answers after that long
    SetKeepOnInvoke(b)       keep notifications after an action (like "resident")
    SetCapabilities(as)      what GetCapabilities answers from then on
    Emit(u id, s action)     ActionInvoked for any number, shown or not

--capabilities sets what GetCapabilities answers from the start (a comma-separated
list; by default "actions,body,sound").

Prints "ready" on standard output once the name is owned. Ends on SIGTERM or
SIGINT.
"""

import argparse
import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "trade.kelmora.test.FakeNotifications"
CONTROL_PATH = "/trade/kelmora/test/FakeNotifications"


def plain(value):
    """A D-Bus value as a JSON value, with the type letter for variants."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature, str)):
        return str(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    return repr(value)


def type_letter(value):
    for cls, letter in ((dbus.Boolean, "b"), (dbus.Byte, "y"), (dbus.Int32, "i"),
                        (dbus.UInt32, "u"), (dbus.Int64, "x"), (dbus.String, "s")):
        if isinstance(value, cls):
            return letter
    return "?"


class Service(dbus.service.Object):
    def __init__(self, bus, capabilities):
        super().__init__(bus, PATH)
        self.capabilities = capabilities
        self.calls = []
        self.shown = {}
        self.next_id = 1
        self.failure = None
        self.delay_ms = 0
        self.keep_on_invoke = False

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None, reply=None, error=None):
        record = {
            "method": "Notify", "sender": str(sender), "app_name": str(app_name),
            "replaces_id": int(replaces_id), "app_icon": str(app_icon),
            "summary": str(summary), "body": str(body), "actions": plain(actions),
            "hints": plain(hints), "hint_types": {str(k): type_letter(v) for k, v in hints.items()},
            "expire_timeout": int(expire_timeout),
        }
        self.calls.append(record)
        if self.failure:
            name, message = self.failure
            error(dbus.exceptions.DBusException(message, name=name))
            return
        if replaces_id and int(replaces_id) in self.shown:
            number = int(replaces_id)
        else:
            number = self.next_id
            self.next_id += 1
        self.shown[number] = record
        if self.delay_ms:
            GLib.timeout_add(self.delay_ms, lambda: (reply(dbus.UInt32(number)), False)[1])
        else:
            reply(dbus.UInt32(number))

    @dbus.service.method(NAME, in_signature="u", out_signature="", sender_keyword="sender")
    def CloseNotification(self, number, sender=None):
        self.calls.append({"method": "CloseNotification", "sender": str(sender), "id": int(number)})
        if int(number) in self.shown:
            del self.shown[int(number)]
            self.NotificationClosed(dbus.UInt32(number), dbus.UInt32(3))

    @dbus.service.method(NAME, in_signature="", out_signature="as", sender_keyword="sender")
    def GetCapabilities(self, sender=None):
        self.calls.append({"method": "GetCapabilities", "sender": str(sender)})
        return dbus.Array(self.capabilities, signature="s")

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "Kelmora tests", "1.0", "1.2")

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, number, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, number, action):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, service):
        super().__init__(bus, CONTROL_PATH)
        self.service = service

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.service.calls)

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Shown(self):
        return json.dumps({str(k): v for k, v in self.service.shown.items()})

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def Invoke(self, number, action):
        number = int(number)
        if number not in self.service.shown:
            raise dbus.exceptions.DBusException("no notification %d" % number,
                                                name=CONTROL + ".Unknown")
        self.service.ActionInvoked(dbus.UInt32(number), action)
        if not self.service.keep_on_invoke:
            del self.service.shown[number]
            self.service.NotificationClosed(dbus.UInt32(number), dbus.UInt32(2))

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def Dismiss(self, number):
        number = int(number)
        if number in self.service.shown:
            del self.service.shown[number]
            self.service.NotificationClosed(dbus.UInt32(number), dbus.UInt32(2))

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def Emit(self, number, action):
        self.service.ActionInvoked(dbus.UInt32(number), action)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def SetFailure(self, name, message):
        self.service.failure = (str(name), str(message)) if name else None

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetNotifyDelay(self, ms):
        self.service.delay_ms = int(ms)

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetKeepOnInvoke(self, keep):
        self.service.keep_on_invoke = bool(keep)

    @dbus.service.method(CONTROL, in_signature="as", out_signature="")
    def SetCapabilities(self, capabilities):
        self.service.capabilities = [str(c) for c in capabilities]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True, help="the bus to serve on")
    parser.add_argument("--capabilities", default="actions,body,sound",
                        help="what GetCapabilities answers, comma-separated")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    service = Service(bus, [c for c in args.capabilities.split(",") if c])
    control = Control(bus, service)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, lambda: (loop.quit(), False)[1])
    print("ready", flush=True)
    loop.run()
    del name, control


if __name__ == "__main__":
    sys.exit(main())
