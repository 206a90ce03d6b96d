#!/usr/bin/python3
"""A scripted login manager (org.freedesktop.login1) for the session tests.

usage: login1.py BUS_ADDRESS COMMAND_FILE SESSION_ID

Owns org.freedesktop.login1 on the bus with one session: the Manager's
GetSessionByPID and GetSession name it, and the session has the properties
Id, Active and LockedHint.  The lines the test appends to COMMAND_FILE:
  lock | unlock                 emit the session's Lock or Unlock signal
  lockedhint 0|1, active 0|1    change the property (PropertiesChanged)
Everything goes to stdout, one event a line, flushed.
"""
import sys

import dbus
import dbus.service
from dbus.bus import BusConnection
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.login1"
MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
PROPS = "org.freedesktop.DBus.Properties"


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


class Session(dbus.service.Object):
    def __init__(self, bus, sid):
        self.path = "/org/freedesktop/login1/session/_3" + sid
        self.props = {"Id": dbus.String(sid), "Active": dbus.Boolean(True), "LockedHint": dbus.Boolean(False)}
        super().__init__(bus, self.path)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        say("get", prop)
        if interface != SESSION or prop not in self.props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.props[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props if interface == SESSION else {}

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.signal(SESSION, signature="")
    def Lock(self):
        pass

    @dbus.service.signal(SESSION, signature="")
    def Unlock(self):
        pass

    def change(self, prop, value):
        self.props[prop] = dbus.Boolean(value)
        self.PropertiesChanged(SESSION, {prop: self.props[prop]}, dbus.Array([], signature="s"))


class Manager(dbus.service.Object):
    def __init__(self, bus, session):
        self.session = session
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.method(MANAGER, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        say("by-pid", pid)
        return dbus.ObjectPath(self.session.path)

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetSession(self, sid):
        return dbus.ObjectPath(self.session.path)


def main():
    address, commands, sid = sys.argv[1], sys.argv[2], sys.argv[3]
    DBusGMainLoop(set_as_default=True)
    bus = BusConnection(address)
    session = Session(bus, sid)
    Manager(bus, session)
    bus.request_name(NAME)
    say("ready")
    done = [0]

    def poll():
        try:
            with open(commands) as f:
                lines = f.read().splitlines()
        except OSError:
            lines = []
        for line in lines[done[0]:]:
            words = line.split()
            if not words:
                continue
            if words[0] == "lock":
                session.Lock()
            elif words[0] == "unlock":
                session.Unlock()
            elif words[0] == "lockedhint":
                session.change("LockedHint", words[1] == "1")
            elif words[0] == "active":
                session.change("Active", words[1] == "1")
            say("did", line)
        done[0] = len(lines)
        return True

    GLib.timeout_add(20, poll)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
