// The host's own "tarvix:" lines in Japanese.
//
// The host writes its lines in English, put together where they arise from
// the names and reasons of the moment. For a Japanese run each line is looked
// up, as written, in a table of the English lines, each with its Japanese
// counterpart: "{}" in the English stands for any text (a path, a number, a
// system's reason), and "{1}", "{2}", ... in the Japanese put those texts
// back, in the order the Japanese wants. A line the table does not know stays
// in English, as a message catalogue leaves an untranslated text.
#pragma once

#include <string>
#include <string_view>

namespace tarvix::host {

// One line's body (without "tarvix: " and the line feed) in Japanese, as
// UTF-8; false when the table does not know it.
bool japanese_host_line(std::string_view english, std::string* japanese);

// Every "tarvix: " line of text in Japanese where the table knows it. The
// Japanese words are code page 932 when cp932 is set (the console's other
// Japanese texts are), the texts put back from the English line stay the
// bytes they were.
std::string japanese_host_lines(std::string_view text, bool cp932);

// A line of the host's own that is no "tarvix: " line (the plan of a run
// that brings many entries back, the candidates of a cleared high word), in
// Japanese where the table knows it, else as it came; code page 932 as for
// japanese_host_lines.
std::string japanese_host_text(std::string_view english, bool cp932);

// A grade's reasons, each of them ("; " between) in Japanese where the table
// knows it.
std::string japanese_reasons(std::string_view reasons, bool cp932);

}  // namespace tarvix::host
