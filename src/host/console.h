// The console as the program sees it: code page 932 bytes written to standard
// output and standard error, in the order the program writes them.
//
// Standard error is unbuffered. Standard output is written at once on a
// terminal and in large blocks otherwise, but it is always flushed before a
// write to standard error, before a key is read and at the end of the run, so
// the two streams interleave exactly as written even when both go to one file.
// In UTF-8 mode each stream has its own streaming converter from code page 932.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvix::host {

enum class Stream { Out, Err };
enum class ConsoleMode { Cp932, Utf8 };

void console_set_mode(ConsoleMode mode);
ConsoleMode console_mode();

// Writes code page 932 bytes to a stream.
void console_write(Stream stream, const char* data, size_t n);

// Writes text in the host's own encoding (the tool's "tarvix:" lines, which
// may name host paths); it is never converted. In a Japanese run the
// "tarvix:" lines on standard error are shown in Japanese where their text is
// known (host/host_texts.h), the Japanese words in the console's encoding.
void console_write_native(Stream stream, const std::string& text);

// Adds text in the host's own encoding to what standard output holds, to go
// out with it (the records of a listing for scripts: many, and UTF-8 in
// either console mode).
void console_out_native(std::string_view text);

// Writes out whatever standard output holds.
void console_flush();

// The line that explains a code page 932 console to a terminal that may
// expect another character set. It is ASCII, whatever the language, since it
// is shown exactly where the terminal's character set is in doubt.
inline constexpr const char kCp932Hint[] =
    "tarvix: the console shows code page 932 (Shift-JIS); --console=utf-8 shows it on a UTF-8 terminal\n";

// From now on, the first write that holds a byte above 0x7F (code page 932
// text) is preceded by the hint, once in the run.
void console_arm_cp932_hint();

// A target was typed in UTF-8 while the console shows code page 932: its
// refusal (see console_hint_before_refusal) comes with the hint.
void console_note_utf8_target();
// Before the refusal of a typed name: the hint, when a target was typed in
// UTF-8 and the hint has not been shown.
void console_hint_before_refusal();

// The end of the console: in UTF-8 mode a lead byte still waiting for its
// trail byte is written as U+FFFD, then standard output is flushed. Runs at
// process exit; safe to call more than once.
void console_finish();

// The end of the run on a terminal: when the last thing written to a
// terminal left its cursor inside a line, a line feed moves it to the start
// of the next, so the shell's prompt does not land on a question's line.
// Output that goes to a pipe or a file is never touched. Calls
// console_finish first.
void console_end_line();

// Takes the console's bytes in place of the two file descriptors, once they
// are in the console's encoding (the in-process tests collect them).
class OutputHook {
  public:
    virtual ~OutputHook() = default;
    virtual void write(Stream stream, const char* data, size_t n) = 0;
};

// From now on the bytes go to hook; nullptr sends them to the file
// descriptors again. What standard output holds goes out first, to where
// it was headed.
void set_output_hook(OutputHook* hook);

}  // namespace tarvix::host
