// The numbered message catalogue. Every fixed text the program shows, apart
// from the format strings of listings, dumps and prompts, is one of these.
#pragma once

namespace tarvix {

inline constexpr int kMessageCount = 47;

// The message as it stands in the source (UTF-8).
const char* message_text(int n);

// Writes message n to standard error as code page 932 bytes, unformatted.
void print_message(int n);

}  // namespace tarvix
