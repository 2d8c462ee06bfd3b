// Reading inputs: the state behind FileBytes, and reading one from a
// descriptor already open. Internal to the file layer.
#pragma once

#include "files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Reads the input open as fd (taken over) into bytes.
Status readDescriptor(FileBytes &bytes, int fd);
// The failure of an input's open with the errno value error: memory that
// cannot be had ends the run with "out of memory", as everywhere.
Status inputFailure(int error);

// A file is read in one of three ways:
//
//   whole   a regular file under PIECE bytes: with one read, into a
//           buffer that the next read reuses;
//   pieces  a larger regular file: in pieces of PIECE bytes as load()
//           first asks for them, so a large broken file costs only the
//           pieces looked at;
//   stream  anything else (a device, a FIFO, a pipe, or a file whose size
//           reads as 0): from its start, only as far as load() asks, and
//           never past its first STREAM_LIMIT bytes, so that a stream which
//           is no input is refused as soon as its first bytes show it.
//
// A regular file is read no further than the size it had when it was
// opened, however it grows while it is read. Memory is taken page by page
// as bytes arrive, so data() stays where it is while a large file or a
// stream is read. A file is never mapped: another program that cuts it
// short while a run reads it then costs a short read, not the run.
struct InputFile
{
    enum class Mode { Whole, Pieces, Stream };

    explicit InputFile(FileBytes &owner) : owner(owner) {}
    ~InputFile() { release(); }
    static InputFile &of(FileBytes &bytes);

    void start(int fd, bool sized, uint64_t size);
    bool load(uint64_t off, uint64_t n);
    void reserve(size_t capacity);
    // Reserves length bytes of memory that is taken only as it is written.
    void reserveLarge(size_t length);
    bool loadPieces(uint64_t off, uint64_t n);
    // Reads the stream on until it holds end bytes, ends or reaches the
    // limit.
    bool readStream(uint64_t end);
    void closeFile();
    // Closes the file and gives back a large file's or a stream's memory.
    void release();
    // The owner's view follows what is read.
    void show();

    FileBytes &owner;
    Mode mode = Mode::Whole;
    std::unique_ptr<uint8_t[]> bytes; // a small file
    size_t capacity = 0;
    size_t size = 0;
    uint8_t *large = nullptr; // a large file's or a stream's memory
    size_t largeLength = 0;   // its length: the file's size when it was sized, or STREAM_LIMIT
    int fd = -1;              // open while pieces are missing or the stream may go on
    std::vector<bool> loaded; // the large file's pieces read so far
    uint64_t missing = 0;     // how many of those inside the file are missing
    bool overLimit = false;
    int error = 0;            // the errno value of the first read that failed
};
