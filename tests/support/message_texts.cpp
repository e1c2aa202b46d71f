// The message catalogue as the tests expect to see it, written down here
// apart from the program's own table: a text mistyped in the program fails
// every test that compares a message, and the catalogue test names the
// message. The texts are UTF-8 here; message_cp932() gives the code page 932
// bytes the console receives (see harness.h).
#include <stdexcept>
#include <string>

#include "harness.h"

namespace tarvix::test {

namespace {

// "\n" is a line feed (0x0A), "\r" a carriage return (0x0D). Message 17 is
// padded to cover the question line it replaces: four spaces, two
// ideographic spaces (U+3000, 0x81 0x40 in code page 932) and five spaces;
// 19 holds the full-width digit two, 34 the full-width digit zero.
constexpr const char* kTexts[kMessageTexts] = {
    /* 0 */
    "\n"
    "  Tarvix  FAT12/FAT16/FAT32 ディスクの消去ファイル復元ツール\n"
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
    /* 17 */ "\rこれ以上の該当消去ファイルはありません.    　　     \n",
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

// The English texts of a run in another language. Message 17 is padded with
// twelve spaces to cover the English question line it replaces.
constexpr const char* kEnglish[kMessageTexts] = {
    /* 0 */
    "\n"
    "  Tarvix  undelete tool for FAT12/FAT16/FAT32 disks\n"
    "\n"
    "  Usage : Tarvix [-v[p]|s[p]|m[/n1[/n2]]] <file name>\n"
    "\n"
    "        -v[p]           look inside free clusters (view mode)\n"
    "        -s[p]           look inside clusters as a sector dump\n"
    "        -m[/n1[/n2]]    link n2 clusters from cluster number n1\n"
    "                        into the root directory\n"
    "\n"
    "              p : pause\n"
    "              n1: cluster number (hexadecimal)\n"
    "              n2: cluster count  (decimal)\n"
    "\n",
    /* 1 */ "Press any key",
    /* 2 */ "\nInvalid option.\n",
    /* 3 */ "\nNo memory to read the FAT.\n",
    /* 4 */ "\nCannot read the FAT.\n",
    /* 5 */ "\nInvalid cluster number.\n",
    /* 6 */ "\nThe first cluster is in use.\n\n",
    /* 7 */ "\nType the file name only.\n",
    /* 8 */ "\nNo memory to read the directory.\n",
    /* 9 */ "\nCannot read the directory.\n",
    /* 10 */ "\nInvalid file name!!\n",
    /* 11 */ "\nFAT write error.\n",
    /* 12 */ ": no such directory.\n",
    /* 13 */ "\nInvalid drive.\n",
    /* 14 */ "\nCannot get the start cluster number.\n",
    /* 15 */ "\nNo matching deleted file.\n",
    /* 16 */ "\nDirectory write error.\n",
    /* 17 */ "\rNo further matching deleted file.            \n",
    /* 18 */ "\nType the first character : ",
    /* 19 */ "\n\nType a double-byte character.",
    /* 20 */ "\nThe first character typed cannot be used.\n",
    /* 21 */ "\rDirectory ",
    /* 22 */ "\nClusters allocated.\n\n",
    /* 23 */ "already exists on the disk!!\n",
    /* 24 */ "\rAllocate clusters to this file [y/n/ESC] : ",
    /* 25 */ "The first cluster is used [ANY] :",
    /* 26 */ "deleted file(s).\n",
    /* 27 */ "\n\nAborted.\n",
    /* 28 */ "\nNot enough disk space.\n",
    /* 29 */ "\rShrink and allocate [y/n/ESC] : ",
    /* 30 */ "\nThe disk is full.\n",
    /* 31 */ "\nInvalid path.\n",
    /* 32 */ "\nNo deleted files.\n",
    /* 33 */ "\nType the cluster count : ",
    /* 34 */ "\nA cluster count of 0 is not allowed.\n",
    /* 35 */ "\nInvalid input.\n",
    /* 36 */ "Allocate this cluster [y/n/ESC] : ",
    /* 37 */ "\nCannot make the file.\n",
    /* 38 */ "\rMake a file of the clusters chosen so far [y/n] :",
    /* 39 */ "- use it too [y/n] :",
    /* 40 */ "can be given clusters.\n",
    /* 41 */ "\rNo further deleted file that can be given clusters.\n",
    /* 42 */ "\nNo matching deleted file that can be given clusters.\n",
    /* 43 */ "No memory to read the sectors.\n",
    /* 44 */ "Cannot read the sectors.\n",
    /* 45 */ "No further free clusters.\n",
    /* 46 */ "No memory to manage the FAT.\n",
};

}  // namespace

const char* message_english(int n) {
    if (n < 0 || n >= kMessageTexts)
        throw std::out_of_range("no message " + std::to_string(n));
    return kEnglish[n];
}

const char* message_utf8(int n) {
    if (n < 0 || n >= kMessageTexts)
        throw std::out_of_range("no message " + std::to_string(n));
    return kTexts[n];
}

std::string message_cp932(int n) {
    return cp932(message_utf8(n));
}

}  // namespace tarvix::test
