#pragma once
// Real programs that take a paste, for tests and benchmarks of the paste key stroke: a GTK 3
// Entry (Python with gi, run by /usr/bin/python3: the python3 on PATH may lack gi) and a Tk text
// (wish). Each prints, one line at a time on standard output:
//   "window <id>"   the X id of its toplevel, once it is mapped
//   "focused"       each time its text field gets the keyboard focus
//   "text <text>"   the field's whole text after each change
// Write a script to a file and run its interpreter on it (support/owner_process.h reads the lines).

namespace vellumix::testing {

inline constexpr const char* kPythonForGtk = "/usr/bin/python3";
inline constexpr const char* kWish = "/usr/bin/wish";

inline constexpr const char* kGtkEntryScript = R"(
import sys
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gtk, GdkX11

def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()

window = Gtk.Window(title='vx-gtk-entry')
window.set_default_size(300, 60)
entry = Gtk.Entry()
window.add(entry)
entry.connect('changed', lambda e: say('text ' + e.get_text()))
entry.connect('focus-in-event', lambda *a: say('focused') or False)
window.connect('map-event', lambda *a: say('window %d' % window.get_window().get_xid()) or False)
window.connect('destroy', Gtk.main_quit)
entry.grab_focus()
window.show_all()
Gtk.main()
)";

inline constexpr const char* kTkTextScript = R"(
text .t -width 40 -height 4
pack .t
bind .t <<Modified>> {
  puts "text [.t get 1.0 {end - 1 chars}]"
  flush stdout
  .t edit modified 0
}
bind .t <FocusIn> {puts focused; flush stdout}
update
puts "window [winfo id .]"
flush stdout
focus -force .t
)";

}  // namespace vellumix::testing
