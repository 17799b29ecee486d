// Runs a program and writes the peak resident memory it used, in KiB, to a file: a test can
// then hold a worker to a memory bound. The figure a child's end gives includes what its
// parent held when it was started, so the test process, which may be large, starts this
// small one, which starts the program.
//
//   tarq_test_peak_memory <report file> <program> [arguments...]
//
// Standard input, output and error pass through; the exit code is the program's, or 1 when
// it did not end by itself.

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        std::perror("execv");
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return 2;
    std::FILE *report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0
        || std::fclose(report) != 0)
        return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
