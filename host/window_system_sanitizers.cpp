// Sanitizer settings of every program that loads wxWidgets (scanhost and the test programs): what the
// window system's own libraries (GTK, GLib, D-Bus, fontconfig, Pango and their helper threads) keep or
// share among their threads is not our code. Nothing of ours is hidden. They take effect only in a
// sanitizer build, where the runtime asks for them.
//
// A leak is matched by the library that allocated it, which the sanitizer's default fast unwinding
// always records; unwinding every allocation in full made each of these programs take over a minute
// of processor time under AddressSanitizer, several minutes of a loaded machine.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libatspi.so\n"
           "leak:libX11.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libfontconfig.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libatk-bridge-2.0.so.0\n"
           "called_from_lib:libatspi.so.0\n"
           "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libcairo.so\n"
           "race:libdbus-1.so\n"
           "race:libatk-bridge-2.0.so\n"
           "race:libatspi.so\n"
           "deadlock:libglib-2.0.so\n"
           "mutex:libglib-2.0.so\n";
}
