#include "support/Sandbox.h"

#include "platform/FileInfo.h"
#include "support/Pump.h"
#include "support/SandboxProcesses.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestro::test
{
    namespace
    {
        bool readEnv (const char* name, juce::String& value)
        {
            const char* v = std::getenv (name);
            if (v == nullptr)
                return false;
            value = juce::String::fromUTF8 (v);
            return true;
        }

        void restoreEnv (const char* name, bool had, const juce::String& value)
        {
            if (had)
                setenv (name, value.toRawUTF8(), 1);
            else
                unsetenv (name);
        }

        /** This process's line to its sandbox guard, started with the first sandbox. */
        class Guard
        {
        public:
            static Guard& get()
            {
                static Guard guard;
                return guard;
            }

            bool isWatching() const { return fd >= 0; }

            void watch (const juce::File& root) { tell ("+" + root.getFullPathName()); }
            void release (const juce::File& root) { tell ("-" + root.getFullPathName()); }

        private:
            Guard()
            {
                int ends[2];

                if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                    return;

                // Its environment names no sandbox, so no sandbox counts it as one of its own.
                std::vector<std::string> environment;
                for (char** e = environ; e != nullptr && *e != nullptr; ++e)
                    if (std::string (*e).rfind ("KESTRO_SANDBOX=", 0) != 0)
                        environment.emplace_back (*e);

                std::vector<char*> envp;
                for (auto& entry : environment)
                    envp.push_back (entry.data());
                envp.push_back (nullptr);

                auto program = juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-sandbox-guard").getFullPathName().toStdString();
                char* argv[] = { program.data(), nullptr };

                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init (&actions);
                posix_spawn_file_actions_adddup2 (&actions, ends[1], 0);
                posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
                posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

                pid_t pid = -1;
                const int error = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv, envp.data());
                posix_spawn_file_actions_destroy (&actions);
                ::close (ends[1]);

                // It goes on in a child of its own at once; the first one ends here.
                if (error == 0 && ::waitpid (pid, nullptr, 0) == pid)
                    fd = ends[0];
                else
                    ::close (ends[0]);
            }

            void tell (const juce::String& line)
            {
                const auto text = (line + "\n").toStdString();

                if (fd >= 0)
                    ::send (fd, text.data(), text.size(), MSG_NOSIGNAL);
            }

            int fd = -1; // closed by the process's end, which the guard sees
        };

        /** A test's processes get this long to end on their own at its end, and again after
            being asked to; only a hang takes that long. */
        constexpr int stopGraceMs = 20000;
    } // namespace

    Sandbox::Sandbox()
    {
        hadSandbox = readEnv ("KESTRO_SANDBOX", previousSandbox);
        hadHome = readEnv ("HOME", previousHome);

        const auto base = baseFolder();
        for (int attempt = 0; attempt < 100 && rootFolder == juce::File(); ++attempt)
        {
            auto candidate = base.getChildFile ("kestro-sb-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            if (! candidate.exists() && candidate.createDirectory())
                rootFolder = candidate;
        }

        if (rootFolder == juce::File())
        {
            ADD_FAILURE() << "could not create a sandbox folder";
            return;
        }

        if (auto& guard = Guard::get(); guard.isWatching())
            guard.watch (rootFolder);
        else
            ADD_FAILURE() << "no sandbox guard: nothing would stop what this test leaves running if it were killed";

        platform::FileInfo::setMode (rootFolder, 0755);
        rootFolder.getChildFile ("home").createDirectory();
        platform::FileInfo::setMode (rootFolder.getChildFile ("home"), 0755);

        setenv ("KESTRO_SANDBOX", rootFolder.getFullPathName().toRawUTF8(), 1);
        setenv ("HOME", rootFolder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    }

    juce::File Sandbox::baseFolder()
    {
        if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && juce::File::isAbsolutePath (tmp))
            if (const auto info = platform::FileInfo::of (juce::File (tmp)); info.isFolder && (info.mode & 01) != 0)
                return juce::File (tmp);

        return juce::File ("/tmp");
    }

    Sandbox::~Sandbox()
    {
        restoreEnv ("KESTRO_SANDBOX", hadSandbox, previousSandbox);
        restoreEnv ("HOME", hadHome, previousHome);

        if (rootFolder == juce::File())
            return;

        // Whatever the test started in its sandbox ends before the sandbox goes.
        const auto root = rootFolder.getFullPathName().toStdString();

        // A scan's worker is told to end from the message loop, where its coordinator is deleted:
        // a test that ends right after a scan leaves that to the loop.
        if (auto* messages = juce::MessageManager::getInstanceWithoutCreating(); messages != nullptr && messages->isThisTheMessageThread()
                                                                                   && ! SandboxProcesses::find (root).empty())
            pumpUntil ([&]
                       { return SandboxProcesses::find (root).empty(); },
                       stopGraceMs);

        if (const auto stopped = SandboxProcesses::stop (root, stopGraceMs); ! stopped.empty())
            ADD_FAILURE() << "still running at the end of the test, and stopped:\n"
                          << SandboxProcesses::describe (stopped);

        const char* keep = std::getenv ("KESTRO_KEEP_SANDBOX");
        const bool failed = ::testing::Test::HasFailure();

        if ((keep != nullptr && juce::String (keep) == "1") || failed)
            std::fprintf (stderr, "sandbox kept: %s\n", rootFolder.getFullPathName().toRawUTF8());
        // Not JUCE's removal: it takes a socket a service left for a folder, and leaves it.
        else if (std::error_code error; std::filesystem::remove_all (root, error) == static_cast<std::uintmax_t> (-1) || rootFolder.exists())
            ADD_FAILURE() << "the sandbox could not be removed: " << root << ": " << error.message();

        Guard::get().release (rootFolder);
    }
} // namespace kestro::test
