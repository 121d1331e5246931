// Included first into every file of the fuzzing build only.
//
// libstdc++ declares its stream and number-parsing templates extern, so a
// program calls the copies compiled into the library, which the fuzzer's
// instrumentation never sees: it would see main() alone. Turning the extern
// declarations off makes this build compile those templates, from the same
// headers, into the program, where the fuzzer can follow each branch of
// reading a number.
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0
