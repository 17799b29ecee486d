#include "ChildProgram.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarq::test {

bool endWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the call is not signalled for: the child was handed to init.
    return getppid() != 1;
}

} // namespace tarq::test
