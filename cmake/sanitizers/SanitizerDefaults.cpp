// Run-time options of the sanitizer builds, linked into every program of
// such a build (cmake/Sanitizers.cmake). Options from the environment are
// read after these and win.

#define QORBIN_SANITIZER_OPTIONS extern "C" __attribute__((used, visibility("default"))) const char *

// Leaks are checked; leaks of the system libraries below us are suppressed
// in lsan.supp, each with its reason.
QORBIN_SANITIZER_OPTIONS __lsan_default_options() { return "suppressions=" QORBIN_LSAN_SUPPRESSIONS; }

QORBIN_SANITIZER_OPTIONS __ubsan_default_options() { return "print_stacktrace=1"; }

// Qt, libzip and the C library are not built with ThreadSanitizer: it does
// not see their locks (Qt's mutexes are futexes), so their own memory calls
// across threads (Qt's posted events, the D-Bus thread, tzset) would read as
// races. ignore_noninstrumented_modules leaves out the calls those libraries
// make themselves; races in our code, and in the library code inlined into
// it, are still reported.
// QProcess starts a program with a vfork-like clone whose child shares our
// memory until it execs; while another thread runs, ThreadSanitizer then
// takes this process for a forked child and would kill it at its next new
// thread (die_after_fork). No code of ours forks without exec.
QORBIN_SANITIZER_OPTIONS __tsan_default_options()
{
    return "suppressions=" QORBIN_TSAN_SUPPRESSIONS
           ":ignore_noninstrumented_modules=1:die_after_fork=0:second_deadlock_stack=1";
}
