// Replacing a file whole: the new content goes into a new file beside the one it replaces
// and takes its place by a rename once it is complete and on disk, so that a reader sees
// the old file or the new one and a failure leaves the old one as it was.
//
// The new file is written, flushed, synced and given its mode through the one descriptor
// that created it, and its name is never opened again: in a folder that other users may
// write, another user may swap that name for a symbolic link at any moment, and an open by
// name would then follow it into a file of the other user's choosing. Before the rename the
// name is checked to be still the created file; a name taken by another file fails the
// replacement without touching either.
//
// A target that is a symbolic link is followed to the file it names: that file is
// replaced, the new file is made beside it, and the link stays a link.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tb::platform {

class FileReplacement {
  public:
    FileReplacement() = default;
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;
    // A replacement neither committed nor discarded is discarded.
    ~FileReplacement() { discard(); }

    // Follows `target` through its symbolic links to the file they name (which need not
    // exist) and creates the new file beside it, under a short name of its own so that a
    // target of the longest name the folder allows can still be replaced. 0, or the errno
    // (ELOOP after 40 links).
    int open(const std::string &target);

    // The file the content replaces: the target followed through its links.
    const std::string &replaced() const { return replaced_; }
    // The new file's path while it is being written; empty before open() and after
    // commit() or discard().
    const std::string &temporary() const { return temporary_; }
    // The descriptor the new file was created with; -1 when there is none.
    int descriptor() const { return fd_; }

    // Writes every byte at the new file's position. 0, or the errno.
    int write(const void *data, size_t length);

    // Gives the new file the mode of the file it replaces (a file that did not exist gets
    // what the process's creation mask leaves of 0666, as an open would give it), syncs
    // it, checks that its name is still the created file, renames it over the replaced
    // file and syncs the folder. 0, or the errno; taken() tells a name taken by another
    // file (EEXIST).
    int commit();
    // Removes the new file, when its name is still the created file, and closes it.
    void discard();
    // Whether the last commit() failed because the new file's name had been taken by
    // another file while it was written.
    bool taken() const { return taken_; }

  private:
    bool still_ours() const;
    void close_all();

    std::string replaced_, temporary_, name_, replacedName_;
    int fd_ = -1, folder_ = -1;
    bool keepMode_ = false, taken_ = false;
    mode_t mode_ = 0;
};

// The folder part of a path ("." for a bare name, "/" for a name directly under the root).
std::string folder_of(const std::string &path);

} // namespace tb::platform
