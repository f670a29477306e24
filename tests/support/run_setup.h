// run_setup.h -- for tests that drive the library's steps themselves: the
// run state stood as an entry point leaves it before its walk, and the
// count of the process's open descriptors (a step must leave it as it was).
#ifndef KT_TEST_RUN_SETUP_H
#define KT_TEST_RUN_SETUP_H

namespace kt_test {

// Resets the run state as an entry point does, names the archive (its size
// from the file) and attaches the input and output buffers, which stay
// allocated for later calls as the entry point leaves them.  The option
// flags and the pattern are the caller's to set afterwards.  False when a
// buffer cannot be allocated.
bool begin_run(const char *archive);

// How many descriptors the process has open.
int open_descriptors();

}  // namespace kt_test

#endif
