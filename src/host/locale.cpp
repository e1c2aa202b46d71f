/*
 * Turns the user's locale settings into a language pair and a character set. The languages_from
 * functions only compute a pair; the getters report it once set_languages has stored it in the
 * shared host state. The character set is worked out afresh on each call and never stored.
 */
#include "host/locale.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "host/host_state.h"

namespace tarvix::host {

namespace {

std::string lower(const char* text) {
    std::string s(text);
    // tolower is undefined for negative values, which bytes above 0x7F become where char is
    // signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* real_getenv(const char* name) {
    return std::getenv(name);
}

// Expects lowercase; matching substrings lets whole locale names work too: "ja_jp.shift_jis"
// becomes "jajp.shiftjis".
Charset charset_named(const std::string& name) {
    std::string bare;
    for (char c : name) {
        if (c != '-' && c != '_')
            bare.push_back(c);
    }
    if (bare.find("utf8") != std::string::npos)
        return Charset::Utf8;
    for (const char* sjis : {"sjis", "shiftjis", "cp932", "windows31j", "ms932", "pck"}) {
        if (bare.find(sjis) != std::string::npos)
            return Charset::ShiftJis;
    }
    return Charset::Other;
}

}  // namespace

Languages languages_from_locale(const char* (*getenv_fn)(const char*)) {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv_fn(variable);
        if (value == nullptr || value[0] == 0)
            continue;
        const std::string name = lower(value);
        // Without a separator, npos makes substr keep the whole name; ".utf-8" leaves it empty.
        const std::string language = name.substr(0, name.find_first_of("_.@"));
        if (language == "c" || language == "posix" || language.empty())
            return Languages{};
        return languages_named(language == "ja" ? Language::Japanese : Language::English);
    }
    return Languages{};
}

Languages languages_from_environment() {
    return languages_from_locale(real_getenv);
}

Languages languages_named(Language language) {
    return Languages{language, language};
}

void set_languages(Languages languages) {
    host_state().languages = languages;
}

Language program_language() {
    return host_state().languages.program;
}

Language host_language() {
    return host_state().languages.host;
}

Charset locale_charset() {
    // Must precede nl_langinfo, which reads the process locale set here.
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        return codeset != nullptr ? charset_named(lower(codeset)) : Charset::Other;
    }
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || value[0] == 0)
            continue;
        // The first non-empty variable decides, even without a codeset: "ja_JP" gives Other.
        return charset_named(lower(value));
    }
    return Charset::Other;
}

}  // namespace tarvix::host
