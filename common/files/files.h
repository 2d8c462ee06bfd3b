// All that the programs see of the file layer: outputs written beside the
// file their name leads to and put in place whole, a library replaced only
// while it is the file that was read, inputs read without waiting, and the
// check that no output is an input. Every verb gives a Status that names
// the cause of a failure and cannot be dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class [[nodiscard]] Status
{
public:
    enum Kind {
        Ok,
        Failed,
        Changed,     // another program replaced the file meanwhile
        LinkRefused, // a name walked with Links::Refuse met a link
        Exhausted,   // an input could not be opened for want of descriptors or memory
    };
    Status() = default;
    static Status failed(std::string why, Kind kind = Failed, std::string file = "");
    explicit operator bool() const { return cKind == Ok; }
    Kind kind() const { return cKind; }
    const std::string &why() const { return cWhy; }   // the cause ("No space left on device")
    const std::string &file() const { return cFile; } // of the files committed, the one that failed

private:
    Kind cKind = Ok;
    std::string cWhy;
    std::string cFile;
};

// How the walk of an output's name treats symbolic links: followed as the
// kernel follows them, or (an extracted member) each refused.
enum class Links { Follow, Refuse };

struct OutputFile;
// An output while it is written; one neither committed nor discarded is
// discarded with it.
class Output
{
public:
    Output();
    ~Output();
    std::ostream &stream();
    const std::string &name() const;

private:
    friend struct OutputFile;
    std::unique_ptr<OutputFile> cFile;
};

Status openOutput(Output &out, const std::string &name, Links links = Links::Follow);
// Walks the name as openOutput does, and opens nothing.
Status checkOutputName(const std::string &name, Links links);
// Writes out, flushes and puts in place every file, all or none.
Status commit(const std::vector<Output *> &outputs);
void discard(Output &out);
// True when the name leads to a device, FIFO or descriptor, written directly.
bool writesDirectly(const std::string &name);
// The cause of a failed write to an output's stream; empty when unknown.
std::string writeFailure(const std::ostream &stream);

struct InputFile;
// An input's bytes, read as a reader asks for them: a regular file as it
// was sized, in pieces when large; a stream at most STREAM_LIMIT bytes.
class FileBytes
{
public:
    FileBytes();
    ~FileBytes();
    const uint8_t *data() const { return cData; }
    uint64_t size() const { return cSize; }
    bool fits(uint64_t off, uint64_t n); // n bytes at off lie in the file
    bool load(uint64_t off, uint64_t n); // ... and are in data()
    bool overLimit() const;              // a stream asked for past its limit
    std::string readFailure() const;     // why a read failed part way; empty when none
    static std::string overLimitText();
    static constexpr uint64_t PIECE = 1u << 20;
    static constexpr uint64_t STREAM_LIMIT = 32u << 20;

private:
    friend struct InputFile;
    std::unique_ptr<InputFile> cIn;
    const uint8_t *cData = nullptr;
    uint64_t cSize = 0;
};

Status readInput(FileBytes &bytes, const std::string &name);
// A regular text file whole (command files, sources).
Status readText(const std::string &name, std::string &text);

struct LibraryHold;
// A library that a command rewrites: a regular file or none, locked
// against other runs from before it is read until the new one is in place.
class Library
{
public:
    Library();
    ~Library();
    Status open(const std::string &name); // refuses what it could not replace
    Status lock();                        // waits for other runs
    Status read(FileBytes &bytes);        // through the locked descriptor
    Status openOutput(Output &out);
    // Puts the new library in place only while the file read is unchanged.
    Status commitIfUnchanged(Output &out);

private:
    std::unique_ptr<LibraryHold> cHold;
};

// Reports each output that is one of the inputs or an output before it;
// true when there is none.
bool checkOutputFiles(const std::string &context, const std::vector<std::string> &outputs,
                      const std::vector<std::string> &inputs);
