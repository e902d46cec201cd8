// Leak checks of the GUI tests under the sanitizers: fontconfig, below Qt's font database, keeps
// caches that it never frees; those are not the tests' leaks. Read by LeakSanitizer at start; an
// unused function in other builds.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
