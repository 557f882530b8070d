// A tiny service for the local service manager's tests. It reports its state the way the
// real service does (a JSON file named by KESTRO_SCM_STATUS) and misbehaves on request:
//   --mode=normal       START_PENDING, RUNNING; SIGTERM -> STOP_PENDING, STOPPED, exit 0
//   --mode=ignore-term  RUNNING, and SIGTERM is ignored
//   --mode=exit-now     exits at once with code 3
//   --mode=never-ready  writes no status at all; SIGTERM ends it
//   --record=PATH       first writes what it was started with (argv, environment, open
//                       descriptors, working folder, umask, blocked signals) to PATH
// No JUCE: the process must stay small and start fast.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace
{
void writeStatus (const char* state)
{
    const char* path = getenv ("KESTRO_SCM_STATUS");

    if (path == nullptr || *path == 0)
        return;

    const std::string target (path);
    const std::string temp = target + ".test-service.tmp";
    FILE* f = fopen (temp.c_str(), "w");

    if (f == nullptr)
        return;

    fprintf (f, "{\"state\": \"%s\", \"pid\": %d}\n", state, (int) getpid());
    fclose (f);
    rename (temp.c_str(), target.c_str());
}

void record (const char* path, int argc, char** argv)
{
    FILE* f = fopen (path, "w");

    if (f == nullptr)
        return;

    for (int i = 0; i < argc; ++i)
        fprintf (f, "arg=%s\n", argv[i]);

    for (char** e = environ; *e != nullptr; ++e)
        fprintf (f, "env=%s\n", *e);

    if (DIR* d = opendir ("/proc/self/fd"))
    {
        const int own = dirfd (d);

        while (dirent* entry = readdir (d))
            if (entry->d_name[0] != '.' && atoi (entry->d_name) != own && atoi (entry->d_name) != fileno (f))
                fprintf (f, "fd=%s\n", entry->d_name);

        closedir (d);
    }

    char cwd[4096] = {};
    fprintf (f, "cwd=%s\n", getcwd (cwd, sizeof (cwd)) != nullptr ? cwd : "?");

    const mode_t mask = umask (022);
    umask (mask);
    fprintf (f, "umask=%03o\n", (unsigned) mask);

    sigset_t blocked;
    sigprocmask (SIG_SETMASK, nullptr, &blocked);
    fprintf (f, "sigterm-blocked=%d\n", sigismember (&blocked, SIGTERM));

    struct sigaction action
    {
    };
    sigaction (SIGTERM, nullptr, &action);
    fprintf (f, "sigterm-default=%d\n", action.sa_handler == SIG_DFL ? 1 : 0);
    fprintf (f, "session-leader=%d\n", getsid (0) == getpid() ? 1 : 0);
    fclose (f);
}
} // namespace

int main (int argc, char** argv)
{
    std::string mode = "normal";

    for (int i = 1; i < argc; ++i)
    {
        if (strncmp (argv[i], "--mode=", 7) == 0)
            mode = argv[i] + 7;
        else if (strncmp (argv[i], "--record=", 9) == 0)
            record (argv[i] + 9, argc, argv);
    }

    if (mode == "exit-now")
        return 3;

    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGTERM);
    sigaddset (&stopSignals, SIGINT);

    if (mode == "ignore-term")
    {
        signal (SIGTERM, SIG_IGN);
        signal (SIGINT, SIG_IGN);
        writeStatus ("RUNNING");

        for (;;)
            pause();
    }

    sigprocmask (SIG_BLOCK, &stopSignals, nullptr);

    if (mode == "normal")
    {
        writeStatus ("START_PENDING");
        writeStatus ("RUNNING");
    }

    int received = 0;
    sigwait (&stopSignals, &received);

    if (mode == "normal")
    {
        writeStatus ("STOP_PENDING");
        writeStatus ("STOPPED");
    }

    return 0;
}
