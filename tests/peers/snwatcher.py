#!/usr/bin/python3
"""A scripted StatusNotifierWatcher for the tray tests.

usage: snwatcher.py BUS_ADDRESS COMMAND_FILE

Owns org.kde.StatusNotifierWatcher on the bus, records every item that
registers (and reads its properties), follows its NewIcon / NewToolTip
signals, and runs the lines the test appends to COMMAND_FILE:
  activate X Y | secondary X Y | context X Y    call the item's method
  props                                         print the item's properties again
Everything goes to stdout, one event a line, flushed.
"""
import sys

import dbus
import dbus.service
from dbus.bus import BusConnection
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        name = dbus.service.BusName(WATCHER, bus)
        super().__init__(name, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A path names an object of the caller; a name is the item's bus name.
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append((name, path))
        say("registered", name, path)
        for signal in ("NewIcon", "NewToolTip", "NewTitle"):
            self.bus.add_signal_receiver(
                lambda *a, s=signal, n=name, p=path: self.changed(s, n, p),
                signal_name=signal, dbus_interface=ITEM, bus_name=name, path=path)
        self.StatusNotifierItemRegistered(name + path)
        GLib.idle_add(lambda: self.props(name, path) and False)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}

    def item(self, name, path):
        return dbus.Interface(self.bus.get_object(name, path), dbus.PROPERTIES_IFACE)

    def props(self, name, path):
        try:
            p = self.item(name, path).GetAll(ITEM)
        except dbus.DBusException as e:
            say("error", e.get_dbus_name())
            return False
        pix = p.get("IconPixmap", [])
        sizes = ",".join("%dx%d" % (int(w), int(h)) for w, h, _ in pix)
        first = ""
        if pix:
            data = bytes(pix[0][2])
            mid = (int(pix[0][1]) // 2 * int(pix[0][0]) + int(pix[0][0]) // 2) * 4
            first = data[mid:mid + 4].hex()
        tip = p.get("ToolTip", ("", [], "", ""))
        say("props", "category=" + str(p.get("Category")), "status=" + str(p.get("Status")),
            "menu=" + str(bool(p.get("ItemIsMenu"))), "sizes=" + sizes, "middle=" + first,
            "title=" + repr(str(p.get("Title"))), "tip=" + repr(str(tip[2])), "tiptext=" + repr(str(tip[3])))
        return True

    def changed(self, signal, name, path):
        say("signal", signal)
        if signal in ("NewIcon", "NewToolTip"):
            self.props(name, path)


def main():
    address, commands = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = BusConnection(address)
    watcher = Watcher(bus)
    done = [0]

    def poll():
        try:
            with open(commands) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = []
        for line in lines[done[0]:]:
            done[0] += 1
            words = line.split()
            if not words or not watcher.items:
                continue
            name, path = watcher.items[-1]
            if words[0] == "props":
                watcher.props(name, path)
                continue
            method = {"activate": "Activate", "secondary": "SecondaryActivate", "context": "ContextMenu"}[words[0]]
            obj = dbus.Interface(bus.get_object(name, path), ITEM)
            getattr(obj, method)(dbus.Int32(int(words[1])), dbus.Int32(int(words[2])))
            say("called", method)
        return True

    GLib.timeout_add(20, poll)
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
