// cli_routines.cpp -- routines for a command-line front end.
#include "api/cli_routines.h"
#include <cstdio>
#include <cstdlib>

extern "C" KT_EXPORT void envargs(int *argc, char ***argv, const char *variable)
{
    (void)argc; (void)argv; (void)variable;
}

int count_env_words(const char *s) { (void)s; return 0; }

void envargs_no_memory(void) { perror("Can't get memory for arguments"); exit(2); }

extern "C" KT_EXPORT int usage(int error) { return error ? 10 : 0; }

extern "C" KT_EXPORT void handler(int signal) { exit(signal == 10 || signal == 11 ? 3 : 0); }

extern "C" KT_EXPORT int dateformat(void) { return 0; }
