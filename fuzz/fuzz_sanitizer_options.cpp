// Linked into every libFuzzer target: undefined behaviour stops the run like a crash does, so the
// input is kept (the fuzz build's checks would otherwise print and go on). The replay tests of the
// asan build stop on it already.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
