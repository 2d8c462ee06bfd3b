// An output file while it is written, and the one step that puts a
// finished file in place: exchanged with what its target holds (or put at
// a name that holds none), what it replaced verified, and taken back out
// when that is not what was expected. A single file, files that belong
// together and a library are three uses of that step.
#pragma once

#include "cleanup.h"
#include "fdoutbuf.h"
#include "files.h"
#include "walk.h"

#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>

struct OutputFile
{
    // What the target's name must hold for the new file to take its place.
    struct Expected
    {
        enum Kind {
            Anything,  // an ordinary output: any file but a directory
            Nothing,   // a new library: the name is still free
            Unchanged, // a library read: the file old describes, not written since
        } kind = Anything;
        struct stat old {};
    };

    OutputFile() : out(&buf) {}
    ~OutputFile() { discard(); }

    static OutputFile &of(Output &output) { return *output.cFile; }

    // Prepares writing the name that where is the walk of (see openOutput).
    // A walk of its own (own) gives up its directory to the file, so that
    // a file costs no more descriptors than it must; another's is left
    // whole.
    Status open(const std::string &path, WalkedName &where, bool own);
    // Writes out what is buffered and closes the file; a temporary one gets
    // its owner, mode and a flush to the disk first.
    Status finish();
    // Whether the finished temporary can be put over what its target holds
    // now (checked for files put in place together).
    Status replaceable() const;
    // The step itself, with the cleanup signals held back. On failure the
    // new file is out of place again; why names a replaced file that could
    // not be put back.
    Status place(const Expected &expected);
    // Takes a placed file back out of its place; false, with the name it
    // is kept under in kept, when the file it replaced keeps the
    // temporary's name.
    bool takeBack(std::string &kept);
    // The note on a replaced file kept under the name kept; empty for none.
    std::string keptText(const std::string &kept) const;
    // Every file of the commit is in place: a replaced file kept under the
    // temporary's name goes.
    void complete();
    // Drops what was written; the target stays as it was (what already went
    // to a device stays there).
    void discard();
    // Flushes the directory once every file is in place; a failure is
    // warned of.
    void syncDirectory();
    // Warns of a file that taking this one back could not remove.
    void warnLeft();
    // The temporary's name beside the name given.
    std::string shownTemporary() const;

    bool temporary() const { return pending.listed(); }

    std::string name;
    std::string leaf;      // the target's name in its directory
    int dirFd = -1;        // that directory, while a temporary exists
    int dirReadError = 0;  // why it could not be opened to be read (held as a place)
    int fd = -1;           // the file written
    bool finished = false; // finish() succeeded
    mode_t mode = 0;
    uid_t owner = uid_t(-1);
    gid_t group = gid_t(-1);
    PendingFile pending;
    FdOutBuf buf;
    std::ostream out;

private:
    Status openDirect(int flags, const struct stat &walked);
    Status openDescriptor(int descriptor);
    Status createTemporary();
    Status refuse(const std::string &why);
    Status verify(const Expected &expected);
    Status placeByRename(const Expected &expected);
    Status changed(const std::string &kept = "");
    void writeTo(int descriptor);
    void closeFile();
    void closeDirectory();
};

// Finishes every file and puts each in place as expected, all or none (the
// commit of the face, and the library's).
Status commitFiles(const std::vector<OutputFile *> &files, const OutputFile::Expected &expected);
// Why a file that another user may have planted is not written.
std::string plantedText(const std::string &path);
