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
//
// The file replaced keeps its owner and group as well as its mode: the new file is given
// them through its descriptor. It keeps its extended attributes too (its access ACL among
// them, and the security attributes the process may set): they are read from the old file
// by its name under the folder's descriptor (it is never opened) and set on the new one
// through its descriptor before it takes the name, and what the
// folder's default ACL gave the new file that the old one lacks is removed. Where the
// process may not give it its owner and group (a user saving a colleague's file in a folder
// their group shares) or its attributes, or where the file has more than one link (another
// name would keep the old content), the new content is still written whole into the new
// file first and then copied into the file replaced through a descriptor of its own, after
// the room for it is reserved: the file keeps its owner, group, mode, attributes and links,
// as GIO's g_file_replace falls back to writing in place. Where no new file can be made
// beside the file at all (a writable file in a folder the process may not write), the
// content is gathered in memory instead and copied in the same way.
//
// A FIFO or a character device (also reached through a link such as /dev/stdout,
// /dev/fd/N or /dev/null, whose text the kernel alone can follow) is written into as a
// stream, as fopen and a shell's redirection write it: opened for writing (which waits for
// a FIFO's reader), nothing made beside it, nothing renamed, no owner changed; what was
// written stays written when the caller gives up. A folder, a block device and a socket
// are refused before anything is made: a replacement would put a plain file in their place.
//
// A regular file the caller may not write itself (by its mode, its ACL, an immutable flag)
// is refused and left as it was, whatever its folder allows: a rename over it asks only the
// folder, so the kernel is asked first, for the caller's effective ids, as it answers an
// open for writing (root's rights are root's).
//
// Every failure is said in words a person understands, naming the file and why (its
// folder may not be written, the file may not be written, the disk is full, ...): explain().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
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
    // target of the longest name the folder allows can still be replaced, owned as the file
    // it replaces where the process may give it that owner and group. 0, or the errno
    // (ELOOP after 40 links; EISDIR for a folder and EINVAL for a block device or a
    // socket, which not_regular() then names). A FIFO or a character device is opened for
    // writing as it is (streamed()).
    // A FIFO's open waits for a reader, as fopen's does; with `wait` false a FIFO that no
    // program reads is refused at once (ENXIO; no_reader()), for a caller that must not be
    // held, such as a window's thread.
    int open(const std::string &target, bool wait = true);

    // The file the content replaces: the target followed through its links (the target as
    // given for a stream).
    const std::string &replaced() const { return replaced_; }
    // The new file's path while it is being written; empty before open() and after
    // commit() or discard(), and for content gathered in memory or written as a stream.
    const std::string &temporary() const { return temporary_; }
    // The descriptor the content is written through (the new file's, the memory's, or the
    // stream's); -1 when there is none.
    int descriptor() const { return fd_; }

    // Writes every byte at the new file's position. 0, or the errno. Into a FIFO or a pipe
    // the writes are made with SIGPIPE blocked for the thread from open() until commit() or
    // discard() (also those made through stream() or descriptor()): a reader that stops
    // makes a write fail with EPIPE, and the signal it raised is taken back, never ending
    // the caller.
    int write(const void *data, size_t length);
    // The bytes write() handed to a stream (a FIFO's or a device's) since open(): what
    // reached the reader's pipe when a write failed.
    size_t delivered() const { return delivered_; }
    // A stream over a duplicate of the new file's descriptor, for a writer that writes
    // through a FILE; the caller closes it (which flushes it) before commit(). Null, with
    // errno set, when there is no new file or no stream could be made.
    FILE *stream();

    // Gives the new file the mode of the file it replaces (a file that did not exist gets
    // what the process's creation mask leaves of 0666, as an open would give it), syncs
    // it, checks that its name is still the created file, renames it over the replaced
    // file and syncs the folder. 0, or the errno; taken() tells a name taken by another
    // file (EEXIST). A replacement written in place (in_place()) copies the new file into
    // the replaced one instead, once its name is checked to be still that file (EEXIST and
    // moved() when it is not) and room for the content is reserved, then removes the new
    // file. A stream is closed.
    int commit();
    // Removes the new file, when its name is still the created file, and closes it. (A
    // stream keeps what was written into it.)
    void discard();
    // Whether the last commit() failed because the new file's name had been taken by
    // another file while it was written.
    bool taken() const { return taken_; }
    // Whether the content goes into the file replaced through a descriptor of its own,
    // since the new file could not be made or given the file's owner, group and attributes,
    // or the file has more than one link; known after open().
    bool in_place() const { return inPlace_; }
    // Whether the target is a FIFO or a character device, written into as a stream.
    bool streamed() const { return stream_; }
    // Whether the last in-place commit() found another file under the replaced file's name.
    bool moved() const { return moved_; }
    // Whether the last open() refused a FIFO that no program reads (open() without waiting).
    bool no_reader() const { return noReader_; }
    // What the refused target is ("a folder", "a socket", ...) when open() refused it for
    // its kind; null otherwise.
    const char *not_regular() const { return notRegular_; }
    // Whether the last failure is the replacement's own finding (a target of a kind no save
    // writes, a name taken by another file) rather than a refusal of the system.
    bool own_finding() const { return notRegular_ || taken_ || moved_ || noReader_; }
    // Why the last open(), write() or commit() failed, in words naming the file: its kind,
    // a name taken by another file, or what the errno means for this file (its folder may
    // not be written, the file may not be written, the disk is full, ...). `err` is the
    // errno of a failure the caller met itself while writing (through stream()); with 0,
    // the replacement's own last failure. Empty when nothing failed.
    std::string explain(int err = 0) const;

  private:
    // The step a failure came from, for its words.
    enum class Step { None, Folder, NewFile, Target, TargetAndFolder, Unreachable, Write, Commit, Stream };
    int fail(Step step, int err);
    int open_stream(const std::string &target, bool wait);
    void hold_pipe_signal();
    void release_pipe_signal();
    int gather_in_memory(int folderErr);
    int may_write(bool *folderToo) const;
    bool still_ours() const;
    void close_all();
    int copy_in_place();
    void keep_owner(const struct stat &old);
    void keep_attributes();

    std::string target_, replaced_, temporary_, name_, replacedName_;
    int fd_ = -1, folder_ = -1;
    bool keepMode_ = false, taken_ = false, inPlace_ = false, moved_ = false, stream_ = false, noReader_ = false;
    bool pipeHeld_ = false, pipeWasBlocked_ = false, pipeWasPending_ = false;
    size_t delivered_ = 0;
    Step step_ = Step::None;
    int err_ = 0;
    const char *notRegular_ = nullptr;
    mode_t mode_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The folder part of a path ("." for a bare name, "/" for a name directly under the root).
std::string folder_of(const std::string &path);

// Why `path` could not be written, in words naming it, for an errno met while writing it
// ("<path>: the file may not be written ...", "<path>: the disk is full ...").
std::string why_not_written(const std::string &path, int err);

} // namespace tb::platform
