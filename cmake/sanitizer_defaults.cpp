// Default options of the sanitizers, linked into every sanitizer-built program: the runtime
// reads this hook from the executable itself, not from the libraries it loads.
//
// For a block of thread-local storage allocated at run time that starts 16 bytes into a
// page, this toolchain's runtime takes its bounds from a header that an old C library put
// there; on this one it reads garbage, and the leak check at exit faults while scanning it.
// Only modules loaded at run time (the GL driver and its shader compiler) have such blocks;
// the program's own thread-locals are static and are still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
