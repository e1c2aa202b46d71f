// One fuzzed run of Tarvix: the input is a disk image followed by a short
// trailer that chooses the run, and the run goes through the program's own
// entry (host options, the command line, the driver) on an in-memory medium,
// writing for real, so the write path is fuzzed too. The libFuzzer target
// and the replay of the regression inputs in the test suite share it.
//
// Input: IMAGE, TRAILER, then one byte giving the length of TRAILER (0 to
// 255). Bytes missing at the end of the trailer read as 0.
//
//   byte 0     bit 0: the console (0 cp932, 1 utf-8); bits 1-3: the partition
//              number (0: the start of the image or its first FAT partition);
//              bits 4-7: the command line's form (see RunForm)
//   bytes 1-2  n1 of -m (little-endian), written in hexadecimal; with the
//              form batch, bit 0 --tree, bit 1 --all too (with bit 0)
//   bytes 3-5  n2 of -m (little-endian), written in decimal after mod 1000000,
//              so that six digits occur too
//   byte 6     T, the length of the target
//   T bytes    the target, as raw bytes (cut at a zero byte, as an argument is)
//   the rest   the keys; each 0xFF starts a new batch (the first batch is
//              typed ahead, each later one arrives when the program waits for
//              a key), and when they run out a key read gives Ctrl-C
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::fuzz {

// bits 4-7 of the trailer's first byte.
enum class RunForm : uint8_t {
    target = 0,        // tarvix TARGET (a listing, or a recovery of the named file); n1's bit 0
                       // adds --grade, bit 1 --smart
    view = 1,          // -v TARGET
    view_pause = 2,    // -vp TARGET
    dump = 3,          // -s TARGET
    dump_pause = 4,    // -sp TARGET
    manual = 5,        // -m TARGET
    manual_n1 = 6,     // -m/N1 TARGET
    manual_n2 = 7,     // -m//N2 TARGET
    manual_both = 8,   // -m/N1/N2 TARGET
    no_argument = 9,   // the usage screen, a key, then the current directory listed
    view_manual = 10,  // -vm/N1/N2 TARGET
    dump_manual = 11,  // -sm/N1/N2 TARGET
    records = 12,      // --list-format=json TARGET (n1's bit 0: --grade too)
    record_tree = 13,  // --list-format=tsv --recursive TARGET (n1's bit 0: --grade too)
    // With --to DIR: the files chosen are copied out, and nothing may be
    // written to the medium. n1 chooses the program's form: 0 TARGET, 1 -v
    // TARGET, 2 -m//N2 TARGET (the rest as 0).
    copy_out = 14,
    batch = 15,  // --all, --tree or both, as n1's bits 0-1 say, --smart with bit 2, and TARGET
};

// Whether the form copies out (--to DIR).
constexpr bool copies_out(uint8_t form) {
    return form == static_cast<uint8_t>(RunForm::copy_out);
}

// What the trailer asks for, decoded.
struct RunChoice {
    bool utf8 = false;
    int partition = 0;
    uint8_t form = 0;
    uint16_t n1 = 0;
    uint32_t n2 = 0;
    std::string target;
    std::vector<std::string> key_batches;
    std::vector<std::string> host_args;     // host options the form adds
    std::vector<std::string> program_args;  // the command line after the host options
};

RunChoice decode_trailer(const uint8_t* trailer, size_t size);

// Builds an input from its parts (the seed corpus and the tests use it).
std::vector<uint8_t> encode_input(const std::vector<uint8_t>& image, uint8_t run, uint16_t n1, uint32_t n2,
                                  const std::string& target, const std::string& keys);

struct Outcome {
    bool mounted = false;    // false: the medium was refused, nothing ran
    int code = 0;            // the exit code (255 for the driver's -1)
    bool list_mode = false;  // the run was a listing
    size_t writes = 0;       // sector writes that reached the medium
    std::string err;         // what the run printed on standard error
    // Empty when the run kept every rule; otherwise what went wrong.
    std::string fault;
};

// Runs one input and checks what must hold for any image: the run ends with
// one of the program's exit codes, a listing writes nothing, nothing outside
// the logged writes changes, and every write is a run of FAT sectors or one
// directory sector. A run that copies out writes nothing to the medium and
// creates nothing on the host outside its DIR (a directory of its own,
// removed after the run).
Outcome run_input(const uint8_t* data, size_t size);

}  // namespace tarvix::fuzz
