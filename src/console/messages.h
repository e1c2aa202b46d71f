// The numbered message catalogue. Every fixed text the program shows, apart
// from the format strings of listings, dumps and prompts, is one of these.
#pragma once

#include "base/run_codes.h"

namespace tarvix {

inline constexpr int kMessageCount = 47;

// The message as it stands in the source (UTF-8).
const char* message_text(int n);

const char* message_text(Msg message);

// Message n in English, for a locale of another language (ASCII).
const char* english_message_text(int n);

// Whether the program's texts are shown in English this run: the messages,
// and the dialogues' and viewers' own lines, which choose their English
// format by it.
bool english_texts();

// Writes the message to standard error as code page 932 bytes, unformatted,
// in the run's language.
void print_message(Msg message);

}  // namespace tarvix
