// The mark that ends every region: what runs after it is counted as idle.
extern "C" __attribute__((noinline, used)) void armprof_mark_idle() { __asm__ volatile(""); }
