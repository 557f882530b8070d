/*
 * Keeps exchanging a folder with a symbolic link beside it, on a thread of its own, until the
 * object is destroyed. The constructor opens the parent folder and creates the link before it
 * starts the thread, which uses both from its first step. The destructor joins the thread before
 * it looks at what the folder's name leads to.
 */
#include "support/FolderSwapper.h"

namespace kestro::test
{
using kestro::platform::SafeFs;

FolderSwapper::FolderSwapper (const juce::File& f, const juce::File& linkTarget)
    : folder (f), linkName (f.getFileName() + "-link")
{
    SafeFs::Node node;
    parent = SafeFs::openRoot (folder.getParentDirectory(), node);
    jassert (parent.isValid());
    linkTarget.createSymbolicLink (folder.getSiblingFile (linkName), true);

    thread = std::thread ([this]
                          {
                              while (! stop.load())
                              {
                                  if (SafeFs::replaceEntry (parent, linkName, folder.getFileName()).wasOk())
                                      ++swaps;

                                  std::this_thread::yield();
                                  SafeFs::replaceEntry (parent, linkName, folder.getFileName());
                                  // Yield in both states: yielding only with the link in place hands a
                                  // busy core's other threads the link nearly every time.
                                  std::this_thread::yield();
                              } });
}

FolderSwapper::~FolderSwapper()
{
    stop = true;
    thread.join();

    // Exchanges come in pairs, so the link is left here only after one of them failed.
    if (SafeFs::nodeOf (folder).isLink)
        SafeFs::replaceEntry (parent, linkName, folder.getFileName());

    folder.getSiblingFile (linkName).deleteFile();
}
} // namespace kestro::test
