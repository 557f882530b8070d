#include "platform/ParentWatch.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace kestro::platform
{
bool ParentWatch::endWithParent() { return endWithParent (::getppid()); }

bool ParentWatch::endWithParent (int parentPid)
{
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
        return true; // no tie on this system: the helper's own watch still applies

    // A parent that ended before the tie was made sent nothing; the process was handed on.
    return ::getppid() == parentPid;
}
} // namespace kestro::platform
