// The language of the console's texts, and the locale facts the console's
// mode and its hints go by.
//
// The program's own texts (the message catalogue, the dialogues, the usage
// screen, the listing's labels) are Japanese, the program's language, unless
// the user's locale names another language; the host's own "tarvix:" lines
// are Japanese only when Japanese is asked for by name, since a locale that
// names no language (C, POSIX, unset) is the one of a terminal that may show
// nothing but ASCII, and the host's lines are the ones that explain a failure.
#pragma once

#include <string>

namespace tarvix::host {

enum class Language { Japanese, English };

struct Languages {
    Language program = Language::Japanese;
    Language host = Language::English;
};

// What the user's locale settings say, in the order the C library reads them
// for messages: the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty, as written, whether or not that locale is installed. Its language is
// what stands before '_', '.' or '@': "ja" gives Japanese throughout; none
// ("C", "POSIX", "C.UTF-8", nothing set) gives the program's Japanese with the
// host's lines in English; any other language gives English throughout.
// getenv_fn stands for getenv (the tests pass their own environments).
Languages languages_from_locale(const char* (*getenv_fn)(const char*));
Languages languages_from_environment();

// --messages=ja|en: one language for everything.
Languages languages_named(Language language);

// The languages of this run (set at start; Japanese and English before).
void set_languages(Languages languages);
Language program_language();
Language host_language();

// The character set of the user's locale, from LC_ALL, LC_CTYPE and LANG in
// that order. A locale that is named but not installed (common in
// containers: LANG=ja_JP.UTF-8 without its data) makes setlocale fail; its
// name still tells what the terminal expects.
enum class Charset { Utf8, ShiftJis, Other };
Charset locale_charset();

}  // namespace tarvix::host
