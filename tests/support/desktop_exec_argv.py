#!/usr/bin/python3
"""Reads a desktop entry the way GLib-based desktops do and prints its command line.

Usage: desktop_exec_argv.py FILE

Reads the Exec value of FILE with GLib's key-file reader (the one behind GNOME, Xfce and most
launchers), splits it into arguments as GDesktopAppInfo does before launching (shell-style
quoting first, then field codes, of which only %% may appear here) and prints each argument
followed by a NUL byte. Exits with status 2 when GLib refuses the file or its Exec value.
"""
import sys

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402


def main() -> int:
    keys = GLib.KeyFile()
    try:
        keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
        exec_value = keys.get_string("Desktop Entry", "Exec")
    except GLib.Error as err:
        print(f"GLib refused the desktop entry: {err.message}", file=sys.stderr)
        return 2
    try:
        _, argv = GLib.shell_parse_argv(exec_value)
    except GLib.Error as err:
        print(f"GLib refused the Exec value: {err.message}", file=sys.stderr)
        return 2
    out = []
    for arg in argv:
        if "%" in arg.replace("%%", ""):
            print(f"field code in argument {arg!r}", file=sys.stderr)
            return 2
        out.append(arg.replace("%%", "%"))
    sys.stdout.write("".join(a + "\0" for a in out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
