#include "console/messages.h"

#include <string_view>

#include "base/cp932_text.h"
#include "console/print.h"

namespace tarvix {

namespace {

// Texts beginning with "\r" overwrite the question line they answer; those
// ending in ": " or ":" are questions whose answer echo follows on the line.
// Message 17 is padded with blanks (two of them ideographic) so that it covers
// the yes/no question it replaces.
constexpr const char* message_table[kMessageCount] = {
    /* 0 */
    "\n"
    "  Tarvix  FAT12/FAT16 ディスクの消去ファイル復元ツール\n"
    "\n"
    "  Usage : Tarvix [-v[p]|s[p]|m[/n1[/n2]]] <ファイル名>\n"
    "\n"
    "        -v[p]           未使用クラスタ内を確認(view mode)\n"
    "        -s[p]           セクタダンプによるクラスタ内の確認\n"
    "        -m[/n1[/n2]]    クラスタ番号 n1 より n2 個のクラスタを\n"
    "                        ルートディレクトリに連結\n"
    "\n"
    "              p : pause\n"
    "              n1: クラスタ番号(16進数)\n"
    "              n2: クラスタ数  (10進数)\n"
    "\n",
    /* 1 */ "何かキーを押してください",
    /* 2 */ "\nオプションの指定が違います.\n",
    /* 3 */ "\nFATを読み込む領域が確保できません.\n",
    /* 4 */ "\nFATが読込めません.\n",
    /* 5 */ "\nクラスタ番号が無効です.\n",
    /* 6 */ "\n先頭クラスタは使用中です.\n\n",
    /* 7 */ "\nファイル名のみを入力してください.\n",
    /* 8 */ "\nディレクトリを読込む領域が確保できません.\n",
    /* 9 */ "\nディレクトリが読込めません.\n",
    /* 10 */ "\nファイル名が不当です!!\n",
    /* 11 */ "\nFATの書込みエラーです.\n",
    /* 12 */ " と言うディレクトリはありません.\n",
    /* 13 */ "\nドライブ指定が違います.\n",
    /* 14 */ "\n開始クラスタ番号が得られません.\n",
    /* 15 */ "\n該当消去ファイルはありません.\n",
    /* 16 */ "\nディレクトリの書込みエラーです.\n",
    /* 17 */ "\rこれ以上の該当消去ファイルはありません.    \u3000\u3000     \n",
    /* 18 */ "\n先頭の文字を入力して下さい : ",
    /* 19 */ "\n\n２バイト文字の入力を願います.",
    /* 20 */ "\n入力した先頭の文字は使用できません.\n",
    /* 21 */ "\rディレクトリは ",
    /* 22 */ "\n指定クラスタを割り当てました.\n\n",
    /* 23 */ "既にディスク上に存在します!!\n",
    /* 24 */ "\rこのファイルにクラスタを割り当てますか[y/n/ESC] : ",
    /* 25 */ "先頭クラスタは使用します [ANY] :",
    /* 26 */ "個の消去ファイルがあります.\n",
    /* 27 */ "\n\n強制終了します.\n",
    /* 28 */ "\nディスク容量が不足しています.\n",
    /* 29 */ "\r縮小して割当てますか[y/n/ESC] : ",
    /* 30 */ "\nディスクがいっぱいです.\n",
    /* 31 */ "\nパス指定が違います.\n",
    /* 32 */ "\n消去ファイルはありません.\n",
    /* 33 */ "\nクラスタ数を入力してください : ",
    /* 34 */ "\nクラスタ数０の指定はできません.\n",
    /* 35 */ "\n無効な入力です.\n",
    /* 36 */ "このクラスタを割り当てますか[y/n/ESC] : ",
    /* 37 */ "\nファイルが作れません.\n",
    /* 38 */ "\r現在までの指定クラスタをファイル化しますか [y/n] :",
    /* 39 */ "も使用しますか [y/n] :",
    /* 40 */ "個にクラスタの割当てが可能です.\n",
    /* 41 */ "\rこれ以上のクラスタ割当可能該当消去ファイルはありません.\n",
    /* 42 */ "\nクラスタ割当可能該当消去ファイルはありません.\n",
    /* 43 */ "セクタを読み込む領域が確保できません.\n",
    /* 44 */ "セクタを読み込めません.\n",
    /* 45 */ "これ以上の未使用クラスタはありません.\n",
    /* 46 */ "FATを管理するための領域が確保できません.\n",
};

// The catalogue in code page 932, made when the program is built: every
// message one after the other, and where each begins.
// No message is longer in code page 932 than in UTF-8.
constexpr size_t catalogue_room() {
    size_t n = 0;
    for (const char* text : message_table) n += std::string_view(text).size();
    return n;
}

struct Catalogue {
    char bytes[catalogue_room()] = {};
    uint16_t start[kMessageCount + 1] = {};
};

constexpr Catalogue make_catalogue() {
    Catalogue c;
    size_t at = 0;
    for (int i = 0; i < kMessageCount; ++i) {
        c.start[i] = static_cast<uint16_t>(at);
        const ptrdiff_t n = cp932::utf8_text_to_cp932(message_table[i], c.bytes + at);
        if (n < 0)
            throw "a message with a character that code page 932 lacks";
        at += static_cast<size_t>(n);
    }
    c.start[kMessageCount] = static_cast<uint16_t>(at);
    return c;
}

constexpr Catalogue catalogue = make_catalogue();

}  // namespace

const char* message_text(int n) {
    return message_table[n];
}

const char* message_text(Msg message) {
    return message_table[static_cast<int>(message)];
}

void print_message(Msg message) {
    const auto n = static_cast<int>(message);
    err_write(catalogue.bytes + catalogue.start[n], catalogue.start[n + 1] - catalogue.start[n]);
}

}  // namespace tarvix
