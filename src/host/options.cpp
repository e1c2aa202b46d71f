/*
 * Turns the command line into a HostOptions record and supplies the two help texts. One
 * left-to-right pass reads the leading arguments that begin with two dashes; a shared helper
 * fetches a value and may advance the loop's index, and small parsers or inline tests check it.
 * The first bad option ends the pass with false and a message that starts with the argument as
 * typed. From the first other argument, or after a bare --, the rest is copied untouched for the
 * program itself. Values are checked for form only: no path is opened here.
 */
#include "host/options.h"

#include <cstring>

namespace tarvix::host {

namespace {

// Plain ASCII ranges, so the answer does not change with the locale as isalpha's can.
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// ASCII lower case lies 0x20 above upper case: 'c' (0x63) becomes 'C' (0x43). Other characters
// come back unchanged.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

// "L=VALUE" with L a drive letter.
bool split_letter_value(const std::string& text, char* letter, std::string* value) {
    // Three characters are the least that hold a letter, '=' and a value, so "C=" fails here. The
    // outputs are written only after this test passes: "c=disk.hdi@2" gives 'C' and "disk.hdi@2",
    // with the partition suffix still attached.
    if (text.size() < 3 || !is_letter(text[0]) || text[1] != '=')
        return false;
    *letter = upper(text[0]);
    *value = text.substr(2);
    return true;
}

// --first-char's value: one printable ASCII character that a short name may
// begin with (a-z stand for A-Z, as DOS upper-cases names).
bool first_char_option(const std::string& value, char* c) {
    if (value.size() != 1)
        return false;
    // Folded before the tests, so the stored character is the one that was checked: "a" is kept as
    // 'A'.
    const char v = upper(value[0]);
    // The range test has to come first. It drops control characters, the space and bytes outside
    // ASCII, whether char is signed (they are negative) or unsigned (they are above '~'). It also
    // keeps a zero byte from reaching strchr, which would find it at the end of the list.
    if (v <= ' ' || v > '~' || std::strchr("\"*+,./:;<=>?[\\]|", v) != nullptr)
        return false;
    *c = v;
    return true;
}

}  // namespace

bool parse_keep_days(const std::string& text, int* days) {
    // These tests are what keep std::stoi from throwing: it rejects an empty string and a number
    // too large for int. Six digits stop at 999999, well inside a 32-bit int. Leading zeros count
    // towards the six, so "000030" is 30 but "0000030" is refused. A sign or a space is refused
    // too.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *days = std::stoi(text);
    return true;
}

// Pass a fresh HostOptions: drives, substs and program_args are appended to, while a repeated
// single-valued option replaces the earlier one. After a false return the record still holds what
// was parsed before the bad option, so only *error is meaningful then.
bool parse_host_options(int argc, char** argv, HostOptions* options, std::string* error) {
    options->program_args.emplace_back(argc > 0 ? argv[0] : "tarvix");
    // Shared by the loop, by take_value, which steps it over a separate value, and by the final
    // copy, which starts wherever the loop left it.
    int i = 1;
    // A long option's value is either joined with '=' or the next argument.
    auto take_value = [&](const std::string& arg, const std::string& name, std::string* value) {
        // The split is at the '=' right after the name, so later ones stay in the value:
        // "--drive=C=a.img" yields "C=a.img". A joined value may be empty, as in "--to=", and
        // still returns true; callers that need text test for that themselves.
        if (arg.size() > name.size() && arg[name.size()] == '=') {
            *value = arg.substr(name.size() + 1);
            return true;
        }
        if (arg.size() != name.size())
            return false;
        // The name was the last argument, so there is nothing to take. Otherwise the next argument
        // is taken whatever it looks like, even if it begins with dashes.
        if (i + 1 >= argc)
            return false;
        *value = argv[++i];
        return true;
    };
    // The name must end the argument or be followed by '='. That is why "--undo-dir=x" does not
    // match "--undo", and why the order of the branches below does not matter for names that share
    // a beginning.
    auto is_option = [](const std::string& arg, const std::string& name) {
        return arg.compare(0, name.size(), name) == 0 &&
               (arg.size() == name.size() || arg[name.size()] == '=');
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Has to be tested before the prefix check below, which "--" would also pass, only to end
        // as an unknown option. The extra step keeps the separator itself out of program_args.
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0)
            break;  // the program's own arguments start
        std::string value;
        if (is_option(arg, "--drive")) {
            DriveOption d{};
            // The location keeps its optional @N suffix; it is not split or checked here.
            if (!take_value(arg, "--drive", &value) || !split_letter_value(value, &d.letter, &d.location)) {
                *error = arg + ": expects L=PATH or L=PATH@N";
                return false;
            }
            // Letters were upper-cased by split_letter_value, so "c=a.img" followed by "C=b.img"
            // is caught as the same drive.
            for (const DriveOption& other : options->drives) {
                if (other.letter == d.letter) {
                    *error = arg + ": drive " + std::string(1, d.letter) + " is mounted twice";
                    return false;
                }
            }
            options->drives.push_back(d);
        } else if (is_option(arg, "--cd")) {
            // Only the leading "L:" is required, so a bare "A:" passes. The text is stored as
            // typed, with the letter's case unchanged, unlike the letters of --drive and --subst.
            if (!take_value(arg, "--cd", &value) || value.size() < 2 || !is_letter(value[0]) ||
                value[1] != ':') {
                *error = arg + ": expects L:\\DIR";
                return false;
            }
            options->cd = value;
        } else if (is_option(arg, "--subst")) {
            SubstOption s{};
            // The value carries two letters: "e=C:\WORK" gives letter 'E' and target "C:\WORK".
            // The size test comes before the indexing, since split_letter_value promises only one
            // character of target.
            if (!take_value(arg, "--subst", &value) || !split_letter_value(value, &s.letter, &s.target) ||
                s.target.size() < 2 || !is_letter(s.target[0]) || s.target[1] != ':') {
                *error = arg + ": expects L=M:\\DIR";
                return false;
            }
            options->substs.push_back(s);
        } else if (is_option(arg, "--console")) {
            // A missing value is treated as an empty one, which matches no mode and so ends in the
            // same error as a wrong one.
            if (!take_value(arg, "--console", &value))
                value.clear();
            if (value == "auto") {
                options->console = HostOptions::Console::Auto;
            } else if (value == "cp932") {
                options->console = HostOptions::Console::Cp932;
            } else if (value == "utf-8" || value == "utf8") {
                options->console = HostOptions::Console::Utf8;
            } else {
                *error = arg + ": expects auto, cp932 or utf-8";
                return false;
            }
        } else if (is_option(arg, "--scheme")) {
            if (!take_value(arg, "--scheme", &value))
                value.clear();
            // Scheme::Auto has no spelling on the command line; it stays in force only when the
            // option is absent.
            if (value == "pc98") {
                options->scheme = HostOptions::Scheme::Pc98;
            } else if (value == "mbr") {
                options->scheme = HostOptions::Scheme::Mbr;
            } else {
                *error = arg + ": expects pc98 or mbr";
                return false;
            }
        } else if (is_option(arg, "--list-format")) {
            if (!take_value(arg, "--list-format", &value))
                value.clear();
            // ListFormat::Lines cannot be asked for by name, so any value other than Lines in the
            // record means that this option was given.
            if (value == "tsv") {
                options->list_format = HostOptions::ListFormat::Tsv;
            } else if (value == "json") {
                options->list_format = HostOptions::ListFormat::Json;
            } else {
                *error = arg + ": expects tsv or json";
                return false;
            }
        } else if (arg == "--recursive") {
            options->recursive = true;
        } else if (arg == "--dry-run") {
            options->dry_run = true;
        } else if (arg == "--long-names") {
            options->long_names = true;
        } else if (arg == "--all") {
            options->all = true;
        } else if (arg == "--tree") {
            options->tree = true;
        } else if (is_option(arg, "--first-char")) {
            // first_char is written only when the character is accepted, so its 0 for "not given"
            // survives a refused value.
            if (!take_value(arg, "--first-char", &value) || !first_char_option(value, &options->first_char)) {
                *error = arg + ": expects one character a short name may begin with";
                return false;
            }
        } else if (arg == "--no-long-names") {
            options->no_long_names = true;
        } else if (is_option(arg, "--messages")) {
            if (!take_value(arg, "--messages", &value) || (value != "ja" && value != "en")) {
                *error = arg + ": expects ja or en";
                return false;
            }
            // The test above let only "ja" and "en" through, so whatever is not "ja" here is "en".
            options->messages =
                value == "ja" ? HostOptions::Messages::Japanese : HostOptions::Messages::English;
        } else if (arg == "--smart") {
            options->smart = true;
        } else if (arg == "--grade") {
            options->grade = true;
        } else if (is_option(arg, "--undo-dir")) {
            // The value goes straight into the record. An empty one, as from "--undo-dir=", must
            // be refused because an empty undo_dir already means that the option was not given;
            // --undo and --to follow the same rule.
            if (!take_value(arg, "--undo-dir", &options->undo_dir) || options->undo_dir.empty()) {
                *error = arg + ": expects a directory";
                return false;
            }
        } else if (arg == "--no-undo") {
            options->no_undo = true;
        } else if (is_option(arg, "--undo-keep")) {
            // 0 is a real setting here, which is why the field's "not given" is -1;
            // parse_keep_days cannot produce a negative number.
            if (!take_value(arg, "--undo-keep", &value) || !parse_keep_days(value, &options->undo_keep)) {
                *error = arg + ": expects a number of days (0 keeps every journal)";
                return false;
            }
        } else if (arg == "--undo-list") {
            options->undo_list = true;
        } else if (is_option(arg, "--undo")) {
            if (!take_value(arg, "--undo", &options->undo) || options->undo.empty()) {
                *error = arg + ": expects an undo journal";
                return false;
            }
        } else if (is_option(arg, "--to")) {
            if (!take_value(arg, "--to", &options->to) || options->to.empty()) {
                *error = arg + ": expects a directory";
                return false;
            }
        } else if (arg == "--force") {
            options->force = true;
        } else if (arg == "--help") {
            // Parsing goes on after --help and --version, so a bad option later on the line still
            // makes the whole parse fail.
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else {
            *error = arg + ": unknown host option (see --help)";
            // Switches are compared whole, so one with a joined value, such as "--all=1", also
            // ends up here.
            return false;
        }
    }
    // With "tarvix --all -- -v f", program_args becomes "tarvix", "-v", "f". Without the separator
    // the loop stops on "-v" itself and the result is the same.
    for (; i < argc; ++i) options->program_args.emplace_back(argv[i]);
    return true;
}

// Adjacent literals join into one string, so each output line needs its own \n. The option names
// and defaults are written out by hand: a change to parse_host_options has to be carried over here
// and into the Japanese text.
std::string host_usage() {
    return "Usage: tarvix [HOST OPTIONS] [--] [-v[p]|s[p]|m[/n1[/n2]]] <file>\n"
           "\n"
           "Brings deleted files back on FAT12, FAT16 and FAT32 volumes in disk images and block devices.\n"
           "\n"
           "PATH: a raw disk or floppy image (1.25 MB, 1.21 MB, 1.44 MB, 640 KB, 720 KB), an HDI,\n"
           "NHD, FDI or D88 image, or a block device; N: an MBR or PC-98 partition.\n"
           "\n"
           "Host options (always before the program's own arguments):\n"
           "  --drive L=PATH[@N]   mount the volume in PATH (partition N) as drive L\n"
           "  --cd L:\\DIR          current drive L, its current directory \\DIR\n"
           "  --subst L=M:\\DIR     drive L stands for the directory M:\\DIR\n"
           "  --console=MODE       auto, cp932 or utf-8 (how code page 932 text is shown)\n"
           "  --scheme=pc98|mbr    the partition table to read on a disk that has both\n"
           "  --dry-run            write nothing; report how many sectors were not written\n"
           "  --long-names         show deleted files' long names and take one as the target\n"
           "  --no-long-names      leave a restored file's long name deleted\n"
           "  --messages=ja|en     the language of the messages (default: from LC_ALL,\n"
           "                       LC_MESSAGES, LANG; Japanese unless they name another)\n"
           "  --all                bring back every deleted entry of the target directory, asking nothing\n"
           "  --tree               bring back a deleted directory and everything below it\n"
           "  --first-char=C       with --all or --tree: the first character of a name no long name gives\n"
           "                       (default _)\n"
           "  --list-format=FMT    list the deleted entries for scripts: tsv or json, one a line\n"
           "  --recursive          with --list-format: every directory below too, deleted ones too\n"
           "  --to DIR             copy the files brought back into DIR; the volume is only read\n"
           "  --smart              rebuild a file around the clusters other deleted files claim\n"
           "  --grade              grade each listed deleted file, A (sound) to E (overwritten)\n"
           "  --undo-dir DIR       where the undo journal of a writing run goes (default:\n"
           "                       $TARVIX_UNDO_DIR, else $XDG_STATE_HOME/tarvix/undo,\n"
           "                       else ~/.local/state/tarvix/undo)\n"
           "  --no-undo            keep no undo journal\n"
           "  --undo-keep DAYS     remove finished runs' journals older than DAYS (default:\n"
           "                       $TARVIX_UNDO_KEEP, else 30), keeping each volume's newest 20;\n"
           "                       0 keeps them all\n"
           "  --undo-list          list the undo journals, newest first (of one volume with\n"
           "                       --drive L=PATH[@N])\n"
           "  --undo JOURNAL       put back what the run of JOURNAL wrote, after checking that\n"
           "                       nothing has changed since; takes --drive L=PATH[@N] for\n"
           "                       another place of the volume, --dry-run to show the plan,\n"
           "                       --force to go on past a changed boot sector or a torn write\n"
           "  --help, --version\n"
           "\n"
           "Program options:\n"
           "  -v[p]                show each candidate cluster as text (p: pause)\n"
           "  -s[p]                show each candidate cluster as a sector dump (p: pause)\n"
           "  -m[/n1[/n2]]         link n2 clusters from cluster n1 (hex) into a new root entry\n"
           "\n"
           "Exit codes: 0 done, 1 2 3 5 program failures, 4 host failure, 255 drive or directory failure.\n";
}

// Covers the same options as host_usage, though in a slightly different order, so compare the two
// by option name and not line by line.
std::string host_usage_japanese() {
    return "使い方: tarvix [ホストオプション] [--] [-v[p]|s[p]|m[/n1[/n2]]] <ファイル名>\n"
           "\n"
           "ディスクイメージやブロックデバイスの FAT12/FAT16/FAT32 ボリュームで消去ファイルを元に戻します。\n"
           "\n"
           "PATH: ディスクやフロッピーの生イメージ (1.25 MB, 1.21 MB, 1.44 MB, 640 KB, 720 KB)、\n"
           "HDI, NHD, FDI, D88 イメージ、またはブロックデバイス。N: MBR か PC-98 のパーティション。\n"
           "\n"
           "ホストオプション (プログラム自身の引数より前に書きます):\n"
           "  --drive L=PATH[@N]   PATH のボリューム (パーティション N) をドライブ L にする\n"
           "  --cd L:\\DIR          カレントドライブを L、そのカレントディレクトリを \\DIR にする\n"
           "  --subst L=M:\\DIR     ドライブ L でディレクトリ M:\\DIR を指す\n"
           "  --console=MODE       auto, cp932, utf-8 (コードページ932の文字の表示方法)\n"
           "  --scheme=pc98|mbr    両方を持つディスクで読むパーティションテーブル\n"
           "  --dry-run            何も書き込まず、書き込まなかったセクタ数を表示する\n"
           "  --long-names         消去ファイルの長いファイル名を表示し、対象として受け付ける\n"
           "  --no-long-names      戻したファイルの長いファイル名を消去されたままにする\n"
           "  --all                対象ディレクトリの消去ファイルをすべて、何も尋ねずに元に戻す\n"
           "  --tree               消去されたディレクトリとその下のすべてを元に戻す\n"
           "  --first-char=C       --all, --tree で、長いファイル名から決まらない名前の先頭文字\n"
           "                       (既定: _)\n"
           "  --smart              他の消去ファイルが占めるクラスタを避けてファイルを組み立てる\n"
           "  --grade              一覧の消去ファイルを A (健全) から E (上書き済み) で評価する\n"
           "  --messages=ja|en     メッセージの言語 (既定: LC_ALL, LC_MESSAGES, LANG から。\n"
           "                       他の言語を指定しない限り日本語)\n"
           "  --list-format=FMT    消去エントリをスクリプト向けに一覧する: tsv か json、1行に1つ\n"
           "  --recursive          --list-format と共に: 下の全ディレクトリ (消去されたものも) も\n"
           "  --to DIR             戻すファイルを DIR にコピーする (ボリュームは読むだけ)\n"
           "  --undo-dir DIR       書き込む実行のアンドゥジャーナルの置き場所 (既定:\n"
           "                       $TARVIX_UNDO_DIR、なければ $XDG_STATE_HOME/tarvix/undo、\n"
           "                       なければ ~/.local/state/tarvix/undo)\n"
           "  --no-undo            アンドゥジャーナルを残さない\n"
           "  --undo-keep DAYS     終わった実行のジャーナルで DAYS 日より古いものを削除する (既定:\n"
           "                       $TARVIX_UNDO_KEEP、なければ 30)。各ボリュームの新しい 20 個は残す。\n"
           "                       0 なら全て残す\n"
           "  --undo-list          アンドゥジャーナルを新しい順に一覧する (--drive L=PATH[@N] で\n"
           "                       一つのボリュームのものだけ)\n"
           "  --undo JOURNAL       JOURNAL の実行が書き込んだものを、その後変更がないことを確かめて\n"
           "                       元に戻す。ボリュームが別の場所にあれば --drive L=PATH[@N]、\n"
           "                       計画の表示だけなら --dry-run、変わったブートセクタや途中で\n"
           "                       切れた書き込みを越えて続けるなら --force\n"
           "  --help, --version\n"
           "\n"
           "プログラムのオプション:\n"
           "  -v[p]                候補のクラスタをテキストで表示する (p: ポーズ)\n"
           "  -s[p]                候補のクラスタをセクタダンプで表示する (p: ポーズ)\n"
           "  -m[/n1[/n2]]         クラスタ n1 (16進数) から n2 個のクラスタをルートの新しい\n"
           "                       エントリに連結する\n"
           "\n"
           "終了コード: 0 完了、1 2 3 5 プログラムの失敗、4 ホストの失敗、255 "
           "ドライブかディレクトリの失敗。\n";
}

}  // namespace tarvix::host
