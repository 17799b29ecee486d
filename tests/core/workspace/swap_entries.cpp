// The other side of a race: swaps two entries of a folder in one step, again and again, until
// it is killed. It says "ready" once the first swap is done.

#include <cstdio>
#include <fcntl.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    for (bool first = true;; first = false) {
        if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
            std::perror("renameat2");
            return 1;
        }
        if (first) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
