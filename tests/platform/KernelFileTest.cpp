/*
 * Starts a real child whose program name holds blanks and parentheses, checks that the stat fields
 * read for it still line up, then that none are returned once the child has been reaped.
 */
#include "platform/KernelFile.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using kestro::platform::KernelFile;

TEST (KernelFile, AProcessesStatFieldsAreReadPastANameThatLooksLikeThem)
{
    // The name the kernel shows is the program file's: one made of blanks, parentheses and
    // what could pass for fields.
    const auto folder = juce::File::createTempFile ("kernel-file");
    ASSERT_TRUE (folder.createDirectory());
    const auto program = folder.getChildFile ("a) Z 1 (b");
    ASSERT_TRUE (juce::File ("/bin/sleep").createSymbolicLink (program, true));

    auto path = program.getFullPathName().toStdString();
    char seconds[] = "30";
    char* args[] = { path.data(), seconds, nullptr };
    pid_t child = 0;
    ASSERT_EQ (::posix_spawn (&child, path.c_str(), nullptr, nullptr, args, environ), 0);

    const auto fields = KernelFile::processStatFields (child);
    // The list begins after the name, with the state, which is field 3 of the stat line. The
    // parent's pid is then at index 1 and the start time, field 22, at 22 - 3 = 19, hence at least
    // 20.
    ASSERT_GE (fields.size(), 20u);
    EXPECT_TRUE (fields[0] == "S" || fields[0] == "R") << fields[0];
    EXPECT_EQ (fields[1], std::to_string (::getpid()));
    EXPECT_GT (std::stoll (fields[19]), 0);

    ::kill (child, SIGKILL);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (KernelFile::processStatFields (child).empty()) << "gone once reaped";
    folder.deleteRecursively();
}
