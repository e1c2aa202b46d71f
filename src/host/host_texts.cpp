/*
 * Turns the host's English messages into Japanese after they have been worded: a finished text is
 * matched against tables of patterns, and the Japanese of the first pattern that fits is filled
 * with the texts found in its holes. Each hole's text is itself looked up among the phrases, so a
 * message can carry a reason, and that reason another, and all come out in Japanese. The entry
 * points at the end differ in how they cut up their input and in which tables they ask. The tables
 * are constant and nothing is kept between calls. Text that no table knows is left in English.
 */
#include "host/host_texts.h"

#include <iterator>
#include <vector>

#include "base/cp932_text.h"
#include "host/encoding.h"

namespace tarvix::host {

namespace {

// One message in both languages. Outside its holes the English must equal the finished message
// byte for byte, so a change of wording where a message is made has to be made here too, or its
// line no longer finds this entry. Tables are searched from the front and the first entry that
// fits wins. In kPhrases, for example, "sector {} appears twice" has to stand before "sector {}",
// which would otherwise take "5 appears twice" as its hole.
struct HostText {
    // The pattern, in which each "{}" is a hole that takes any text, even an empty one. The holes
    // carry no numbers here; they count from 1 in the order they stand, and that count is what the
    // Japanese refers to. Lines of kHostTexts are written without the "tarvix: " in front, which
    // is cut off before the lookup.
    const char* english;
    // The Japanese in UTF-8, with "{1}" to "{9}" for the holes of the English. The numbers let the
    // word order change: "the CRC of chunk {} at byte {} does not match" has its byte as {2} ahead
    // of its chunk as {1}. One digit is all that fill reads, so an entry can use nine holes at the
    // most, and a bare "{}" on this side would be shown as it is.
    const char* japanese;
};

// The more particular line before the more general one that would match it
// too.
constexpr HostText kHostTexts[] = {
    // The options and the start of the run.
    {"{}: expects L=PATH or L=PATH@N", "{1}: L=PATH または L=PATH@N の形で指定してください"},
    {"{}: drive {} is mounted twice", "{1}: ドライブ {2} を二度マウントしようとしています"},
    {"{}: expects L:\\DIR", "{1}: L:\\DIR の形で指定してください"},
    {"{}: expects L=M:\\DIR", "{1}: L=M:\\DIR の形で指定してください"},
    {"{}: expects auto, cp932 or utf-8", "{1}: auto、cp932、utf-8 のどれかを指定してください"},
    {"{}: expects pc98 or mbr", "{1}: pc98 か mbr を指定してください"},
    {"{}: expects ja or en", "{1}: ja か en を指定してください"},
    {"{}: expects tsv or json", "{1}: tsv か json を指定してください"},
    {"{}: expects a directory", "{1}: ディレクトリを指定してください"},
    {"{}: expects an undo journal", "{1}: アンドゥジャーナルを指定してください"},
    {"{}: unknown host option (see --help)", "{1}: 知らないホストオプションです (--help を参照)"},
    {"--undo: takes no program arguments", "--undo: プログラムの引数は指定できません"},
    {"--undo: takes only one --drive, --dry-run and --force",
     "--undo: 指定できるのは --drive 一つと --dry-run、--force だけです"},
    {"--force: only with --undo", "--force: --undo と一緒にしか使えません"},
    {"--recursive: only with --list-format", "--recursive: --list-format と一緒にしか使えません"},
    {"--list-format: lists a directory; the target names a file",
     "--list-format: 一覧するのはディレクトリです。対象はファイルを指しています"},
    {"{}: the directories below it are not listed: their paths would be longer than {} bytes",
     "{1}: この下のディレクトリは一覧しません: パスが {2} バイトより長くなります"},
    {"{}: the directory cannot be read; its records are missing",
     "{1}: ディレクトリが読めません。その中のレコードはありません"},
    {"--undo-list: takes no program arguments", "--undo-list: プログラムの引数は指定できません"},
    {"--undo-list: takes only one --drive and --undo-dir",
     "--undo-list: 指定できるのは --drive 一つと --undo-dir だけです"},
    {"no undo directory (set --undo-dir)",
     "アンドゥディレクトリがありません (--undo-dir で指定してください)"},
    {"{}: expects a number of days (0 keeps every journal)",
     "{1}: 日数を指定してください (0 なら全てのジャーナルを残します)"},
    {"{}: cannot be written in code page 932", "{1}: コードページ932で表せない文字があります"},
    {"{}: drive {} is not mounted", "{1}: ドライブ {2} はマウントされていません"},
    {"{}: drive {} is already in use", "{1}: ドライブ {2} は既に使われています"},
    {"{}: no such directory", "{1}: そのディレクトリはありません"},
    {"{}: not a directory", "{1}: ディレクトリではありません"},
    {"{}: path too long", "{1}: パスが長すぎます"},
    {"no drive is mounted: name a disk image or device with --drive L=PATH",
     "ドライブがマウントされていません: --drive L=PATH でディスクイメージかデバイスを指定してください"},
    {"host options such as --drive come first; see tarvix --help",
     "--drive などのホストオプションは先頭に書きます。tarvix --help を参照してください"},

    // Mounting.
    {"{}: cannot be written: {} (--dry-run shows what a run would do)",
     "{1}: 書き込めません: {2} (--dry-run で実行の内容を確かめられます)"},
    {"{}: no FAT volume found", "{1}: FAT のボリュームが見つかりません"},
    {"{}: no FAT partition found", "{1}: FAT のパーティションが見つかりません"},
    {"{}: no FAT12/FAT16 partition found", "{1}: FAT12/FAT16 のパーティションが見つかりません"},
    {"{}: GPT partition tables are not supported", "{1}: GPT のパーティションテーブルには対応していません"},
    {"{}: mounted partition {}, the first of {} FAT partitions ({}@N mounts partition N)",
     "{1}: {3} 個ある FAT パーティションの最初、パーティション {2} をマウントしました ({4}@N "
     "でパーティション N "
     "をマウントします)"},
    {"{}: mounted partition {}, the first of {} FAT partitions",
     "{1}: {3} 個ある FAT パーティションの最初、パーティション {2} をマウントしました"},
    {"{}: partition {} overlaps partition {} in the partition table; a write to the sectors they share "
     "changes both",
     "{1}: パーティションテーブルでパーティション {2} がパーティション {3} と重なっています。重なったセクタ"
     "への書き込みは両方を変えます"},
    {"{}: partition {} is shorter than its volume ({} of {} sectors); Tarvix reads and writes none of the "
     "sectors past its end",
     "{1}: パーティション {2} がボリュームより短くなっています ({4} セクタのうち {3} "
     "セクタ)。パーティションの終わりより後のセクタは読み書きしません"},
    {"{}: partition {} does not exist", "{1}: パーティション {2} はありません"},
    {"{}: too short to hold a boot sector", "{1}: ブートセクタを収めるには短すぎます"},
    {"{}: image is in use by another process", "{1}: イメージは他のプロセスが使用中です"},
    {"{}: the device is in use (mounted?); writes to it will fail",
     "{1}: デバイスは使用中です (マウント中?)。書き込みは失敗します"},
    {"{}: the FAT copies differ, first in sector {} (sector {} of copy {}); Tarvix reads copy 1 and writes "
     "what "
     "it changes to every copy",
     "{1}: FAT の写しが一致しません (最初の違いはセクタ {2}、写し {4} のセクタ {3})。写し 1 "
     "を読み、変更は全ての写し"
     "に書き込みます"},
    {"{}: FAT mirroring is off; Tarvix reads and writes FAT copy {} only",
     "{1}: FAT のミラーリングが切られています。FAT の写し {2} だけを読み書きします"},
    {"{}: a FAT32 volume of {} clusters, fewer than 65525, which other systems read as FAT16; nothing on it "
     "will be written",
     "{1}: クラスタ {2} 個の FAT32 ボリュームです。65525 個に満たず、他のシステムは FAT16 "
     "として読むため、何も書き込みません"},
    // After the particular lines above: a container that is only read.
    {"{}: {}; nothing on it will be written", "{1}: {2}。何も書き込みません"},
    {"{}: the FSInfo sector's free count was not updated; fsck.fat corrects it",
     "{1}: FSInfo セクタの空きクラスタ数を更新できませんでした。fsck.fat が直します"},
    {"an interrupted run left {}; tarvix --undo {} puts the disk back",
     "中断された実行が {1} を残しています。tarvix --undo {2} でディスクを元に戻せます"},
    {"{}: the volume's dirty bit is set (it was not cleanly unmounted) and it is marked as having met disk "
     "errors: "
     "check the volume with fsck.fat",
     "{1}: ボリュームのダーティビットが立ち "
     "(正しくアンマウントされていません)、ディスクエラーの印もあります: fsck.fat "
     "で検査してください"},
    {"{}: the volume's dirty bit is set (it was not cleanly unmounted): check the volume with fsck.fat",
     "{1}: ボリュームのダーティビットが立っています (正しくアンマウントされていません): fsck.fat "
     "で検査してください"},
    {"{}: the volume is marked as having met disk errors: check the volume with fsck.fat",
     "{1}: ボリュームにディスクエラーの印があります: fsck.fat で検査してください"},
    {"{}: 1 cluster marked free in the FAT is linked from a chain in use (cluster {}); it is treated as in "
     "use: "
     "check the volume with fsck.fat",
     "{1}: FAT で未使用のクラスタ 1 個が使用中のチェインから繋がっています (クラスタ "
     "{2})。使用中として扱います: "
     "fsck.fat で検査してください"},
    {"{}: {} clusters marked free in the FAT are linked from chains in use (the first {}); they are treated "
     "as in "
     "use: check the volume with fsck.fat",
     "{1}: FAT で未使用のクラスタ {2} 個が使用中のチェインから繋がっています (最初はクラスタ "
     "{3})。使用中として扱い"
     "ます: fsck.fat で検査してください"},

    // Reading and writing sectors.
    {"{}: sector {} ({}): changed by another program since it was read; nothing of this file was written",
     "{1}: セクタ {2} ({3}): "
     "読み込んだ後に他のプログラムが書き換えました。このファイルは何も書き込んでいません"},
    {"{}: sector {} ({}): cannot be read again before it is written: {}; nothing of this file was written",
     "{1}: セクタ {2} ({3}): 書き込む前に読み直せません: {4}。このファイルは何も書き込んでいません"},
    {"{}: sector {} ({}): {}: reading the bytes to keep in the undo journal failed; the sectors are not "
     "written",
     "{1}: セクタ {2} ({3}): {4}: アンドゥジャーナルに残す内容が読込めないため、このセクタは書き込みません"},
    {"{}: sector {} ({}): {}", "{1}: セクタ {2} ({3}): {4}"},
    {"{}: flushing to stable storage failed: {}", "{1}: ディスクへの書き出しに失敗しました: {2}"},
    {"dry run: {} sectors not written", "ドライラン: {1} セクタを書き込みませんでした"},

    // The undo journal of a run.
    {"undo journal: {}", "アンドゥジャーナル: {1}"},
    {"tarvix --undo {} puts the disk back", "tarvix --undo {1} でディスクを元に戻せます"},
    {"{}: nothing was written; the undo journal is removed",
     "{1}: 何も書き込まなかったので、アンドゥジャーナルを削除しました"},
    {"{}: nothing was written; removing the undo journal failed: {}",
     "{1}: 何も書き込みませんでしたが、アンドゥジャーナルを削除できません: {2}"},
    {"{}: writing the end of the undo journal failed: {}; it still undoes the run",
     "{1}: アンドゥジャーナルの終わりを書き込めません: {2}。それでもこの実行は元に戻せます"},
    {"{}: writing the undo journal failed: {}; nothing more is written",
     "{1}: アンドゥジャーナルを書き込めません: {2}。これ以上は何も書き込みません"},
    {"{}: writing the undo journal failed: {}; nothing is written",
     "{1}: アンドゥジャーナルを書き込めません: {2}。何も書き込みません"},
    {"{}: the undo journal cannot be made: {}; nothing is written",
     "{1}: アンドゥジャーナルを作れません: {2}。何も書き込みません"},

    // --undo.
    {"{}: restored 1 sector; the volume holds what it held before the run",
     "{1}: 1 セクタを元に戻しました。ボリュームは実行前の内容に戻っています"},
    {"{}: restored 1 sector; without its end record the journal cannot show that the run wrote nothing more",
     "{1}: 1 セクタを元に戻しました。終わりの記録がないため、実行がそれ以上書き込まなかったかは分かりません"},
    {"dry run: 1 sector would be restored, nothing written",
     "ドライラン: 1 セクタを元に戻すところです。何も書き込んでいません"},
    {"{}: refused, nothing written: 1 sector is not as the run left it",
     "{1}: 取りやめました。何も書き込んでいません: 1 セクタが実行の後のままではありません"},
    {"{}: refused, nothing written: {} sectors are not as the run left them",
     "{1}: 取りやめました。何も書き込んでいません: {2} セクタが実行の後のままではありません"},
    {"{}: {} holds neither its old nor its new bytes: the run was cut short while writing it; --force "
     "restores it",
     "{1}: {2} は元の内容でも新しい内容でもありません (書き込みの途中で実行が中断されました)。--force "
     "で元に戻します"},
    {"{}: {} holds neither its old nor its new bytes: the run was cut short while writing it; restoring it "
     "because of --force",
     "{1}: {2} は元の内容でも新しい内容でもありません (書き込みの途中で実行が中断されました)。--force "
     "により元に戻します"},
    {"{}: {} was written by a later run: tarvix --undo {} first",
     "{1}: {2} は後の実行が書き込みました。先に tarvix --undo {3} を実行してください"},
    {"{}: {} is not as the journal's records left it: written after its last record, or changed since the "
     "run",
     "{1}: {2} はジャーナルの記録の後のままではありません "
     "(最後の記録の後に書き込まれたか、実行の後に変更されて"
     "います)"},
    {"{}: {} has changed since the run", "{1}: {2} は実行の後に変更されています"},
    {"{}: nothing to undo in the journal's records; without its end record it cannot show that the run wrote "
     "nothing more",
     "{1}: "
     "ジャーナルの記録には元に戻すものがありません。終わりの記録がないため、実行がそれ以上書き込まなかった"
     "かは分かりません"},
    {"{}: the journal stops at byte {} without its end record: its run was cut short, or the journal was cut "
     "off",
     "{1}: ジャーナルは {2} バイト目で終わりの記録なしに終わっています: "
     "実行が中断されたか、ジャーナルが切り詰め"
     "られました"},
    {"{}: not the volume of {}: it differs in {}", "{1}: {2} のボリュームではありません: 違うところ: {3}"},
    {"{}: the boot sector is not the one in {} (its checksum differs, though its fields match); --force goes "
     "on",
     "{1}: ブートセクタが {2} のものと違います (各フィールドは同じですがチェックサムが違います)。--force "
     "で続けます"},
    {"{}: the boot sector is not the one in {}; going on because of --force",
     "{1}: ブートセクタが {2} のものと違いますが、--force により続けます"},
    {"{}: the journal is damaged: the old bytes of sector {} in record {} are not what the record before "
     "left "
     "there",
     "{1}: ジャーナルが壊れています: 記録 {3} のセクタ {2} の元の内容が、その前の記録の残した内容と違います"},
    {"{}: the journal is cut off at byte {}: {} ({}) was written after its last record; refused, nothing "
     "written",
     "{1}: ジャーナルは {2} バイト目で切れています: {3} ({4}) "
     "は最後の記録の後に書き込まれました。取りやめました。"
     "何も書き込んでいません"},
    {"{}: {}: restoring failed after {} of {} sectors; the same --undo finishes once the disk can be written",
     "{1}: {2}: {4} セクタのうち {3} "
     "セクタを戻したところで失敗しました。ディスクに書き込めるようになれば同じ "
     "--undo で最後まで戻せます"},
    {"{}: {}: reading failed; nothing written", "{1}: {2}: 読込めません。何も書き込んでいません"},
    {"{}: no volume to undo on", "{1}: 元に戻すボリュームがありません"},
    {"{}: marking the journal undone failed: {}", "{1}: ジャーナルに元に戻した印を付けられません: {2}"},
    {"{}: the journal does not name its image (its path was too long to keep); --drive L=PATH[@N] names it",
     "{1}: ジャーナルにイメージの名前がありません (パスが長すぎて残せませんでした)。--drive L=PATH[@N] "
     "で指定してください"},
    {"{}: too large to be an undo journal", "{1}: アンドゥジャーナルにしては大きすぎます"},
    {"{}: restored {} sectors; the volume holds what it held before the run",
     "{1}: {2} セクタを元に戻しました。ボリュームは実行前の内容に戻っています"},
    {"{}: restored {} sectors; without its end record the journal cannot show that the run wrote nothing "
     "more",
     "{1}: {2} "
     "セクタを元に戻しました。終わりの記録がないため、実行がそれ以上書き込まなかったかは分かりません"},
    {"{}: nothing to undo: the volume holds what it held before the run",
     "{1}: 元に戻すものはありません。ボリュームは実行前の内容のままです"},
    {"dry run: {} sectors would be restored, nothing written",
     "ドライラン: {1} セクタを元に戻すところです。何も書き込んでいません"},
    {"{}: refused, nothing written: {}", "{1}: 取りやめました。何も書き込んでいません: {2}"},
    {"{}: not an undo journal", "{1}: アンドゥジャーナルではありません"},

    // Files brought back.
    {"{}: the deleted directory is not offered: its first cluster (cluster {}) no longer begins with its "
     "\".\" "
     "and \"..\" entries, so it has been overwritten since",
     "{1}: この消去ディレクトリは対象にしません: 先頭クラスタ (クラスタ {2}) が \".\" と \"..\" "
     "のエントリで始まっておらず、上書きされています"},
    {"the chain stepped over 1 cluster in use ({}) inside its old size; from byte {} on, the file's content "
     "may "
     "belong to another file",
     "チェインは元のサイズの内側で使用中のクラスタ 1 個 ({1}) を飛ばしました。{2} "
     "バイト目からの内容は他のファイル"
     "のものかもしれません"},
    {"the chain stepped over {} clusters in use (the first {}) inside its old size; from byte {} on, the "
     "file's "
     "content may belong to another file",
     "チェインは元のサイズの内側で使用中のクラスタ {1} 個 (最初は {2}) を飛ばしました。{3} "
     "バイト目からの内容は他の"
     "ファイルのものかもしれません"},
    {"the chain took cluster {}, the first cluster of the deleted entry \"{}\", and the first clusters of {} "
     "more "
     "deleted entries; from byte {} on, the file's content may belong to that file",
     "チェインは消去エントリ \"{2}\" の先頭クラスタ {1} と、他の {3} "
     "個の消去エントリの先頭クラスタを使いました。{4} "
     "バイト目からの内容はそのファイルのものかもしれません"},
    {"{}: the two walks take different clusters:", "{1}: 二通りの探し方で使うクラスタが違います:"},
    {"  1 (the next free clusters): {}", "  1 (次の空きクラスタから): {1}"},
    {"  2 (around the other deleted files' clusters): {}", "  2 (他の消去ファイルのクラスタを避けて): {1}"},
    {"which walk? [1/2/ESC] : ", "どちらにしますか [1/2/ESC] : "},
    {"{}: the two walks take different clusters: 1 (the next free clusters) {}, 2 (around the other deleted "
     "files' clusters) {}; {} takes walk 2",
     "{1}: 二通りの探し方で使うクラスタが違います: 1 (次の空きクラスタから) {2}、2 "
     "(他の消去ファイルのクラスタを避けて) {3}。{4} では 2 を使います"},
    {"{}: the two walks take different clusters: 1 (the next free clusters) {}, 2 (around the other deleted "
     "files' clusters) {}",
     "{1}: 二通りの探し方で使うクラスタが違います: 1 (次の空きクラスタから) {2}、2 "
     "(他の消去ファイルのクラスタを避けて) {3}"},
    {"{}: walk {} passes the {} check and walk {} does not ({}): walk {} is taken",
     "{1}: {2} は {3} の検査に通り、{4} は通りません ({5})。{6} を使います"},
    {"the chain took cluster {}, the first cluster of the deleted entry \"{}\"; from byte {} on, the file's "
     "content may belong to that file",
     "チェインは消去エントリ \"{2}\" の先頭クラスタ {1} を使いました。{3} "
     "バイト目からの内容はそのファイルのものかも"
     "しれません"},

    // Bringing many entries back at once (--all, --tree).
    {"{} brought back, {} skipped", "{1} 個を復元し、{2} 個をスキップしました"},
    {"{}: skipped: {}", "{1}: スキップします: {2}"},
    {"{}: the name {} is taken in {}; it comes back as {}",
     "{1}: 名前 {2} は {3} で使われているので、{4} として復元します"},
    {"{}: --tree takes a deleted directory as its target", "{1}: --tree の対象は消去ディレクトリです"},
    {"{}: no deleted directory of this name whose first cluster is free",
     "{1}: この名前で先頭クラスタが未使用の消去ディレクトリはありません"},
    {"--all takes a directory as its target, ending in \\ (A:\\DOCS\\)",
     "--all の対象はディレクトリです。\\ で終えてください (A:\\DOCS\\)"},
    {"--all: takes one target and no -v, -s or -m: it asks no question",
     "--all: 対象は一つで、-v、-s、-m は指定できません (何も問い合わせません)"},
    {"--tree: takes one target and no -v, -s or -m: it asks no question",
     "--tree: 対象は一つで、-v、-s、-m は指定できません (何も問い合わせません)"},
    {"--first-char: only with --all or --tree", "--first-char: --all か --tree と一緒にしか使えません"},
    {"{}: expects one character a short name may begin with",
     "{1}: 短いファイル名の先頭に使える文字を一つ指定してください"},

    // A FAT32 entry whose high word was cleared.
    {"candidate {}, cluster {}:", "候補 {1}、クラスタ {2}:"},
    {"the entry's high word reads 0; each of these free clusters may be its first:",
     "エントリの上位ワードが 0 です。次の空きクラスタのどれかが先頭かもしれません:"},
    {"which one begins the file [1-{}/ESC skips it] : ",
     "どれがファイルの先頭ですか [1-{1}/ESC でスキップ] : "},

    // Long names.
    {"1 deleted file has a long name; --long-names shows them",
     "1 個の消去ファイルに長いファイル名があります。--long-names で表示します"},
    {"{} deleted files have long names; --long-names shows them",
     "{1} 個の消去ファイルに長いファイル名があります。--long-names で表示します"},
    {"a long name was left deleted: a directory sector in front of its entries cannot be read",
     "長いファイル名は消去されたままです: その手前のディレクトリセクタが読込めません"},
    {"the long name {} was not brought back: writing {} failed",
     "長いファイル名 {1} は戻せませんでした: {2} の書き込みに失敗しました"},
    {"{}: no deleted file in that directory has this long name",
     "{1}: このディレクトリにこの長いファイル名の消去ファイルはありません"},

    // Copying out (--to).
    {"--to: not with --undo", "--to: --undo と一緒には使えません"},
    {"--to: not with --undo-list", "--to: --undo-list と一緒には使えません"},
    {"--to: not with --dry-run (a run with --to writes nothing to the volume)",
     "--to: --dry-run と一緒には使えません (--to の実行はボリュームに何も書き込みません)"},
    {"written to {} ({} bytes)", "{1} に書き込みました ({2} バイト)"},
    {"written to {}", "{1} に書き込みました"},
    {"{}: cannot be written: {}", "{1}: 書き込めません: {2}"},
    {"{}: cannot be made: {}", "{1}: 作れません: {2}"},
    {"{}: cannot be opened: {}", "{1}: 開けません: {2}"},
    {"{}: not written: a cluster of it cannot be read", "{1}: 書き込みませんでした: クラスタが読込めません"},
    {"{}: not brought out: its first cluster ({}) is in use",
     "{1}: 取り出しません: 先頭クラスタ ({2}) は使用中です"},
    {"{}: not brought out: its first cluster ({}) is out of range",
     "{1}: 取り出しません: 先頭クラスタ ({2}) は範囲外です"},
    {"{}: not brought out: its first cluster ({}) no longer holds the directory",
     "{1}: 取り出しません: 先頭クラスタ ({2}) はもうそのディレクトリではありません"},
    {"{}: not brought out: the directories go deeper than {}",
     "{1}: 取り出しません: ディレクトリが {2} 階層より深くなっています"},
    {"{}: the rest of the directory cannot be read; its entries up to there are brought out",
     "{1}: ディレクトリの残りが読込めません。そこまでのエントリを取り出します"},
};

// The host's own lines that are no "tarvix: " lines: the plan of a run that
// brings many entries back, on standard output, and the like.
constexpr HostText kPlainTexts[] = {
    {"directory {}: 1 cluster: {}", "ディレクトリ {1}: クラスタ 1 個: {2}"},
    {"directory {}: {} clusters: {}", "ディレクトリ {1}: クラスタ {2} 個: {3}"},
    {"file {}: first cluster {}, 1 cluster of the {} its size needs: {}",
     "ファイル {1}: 先頭クラスタ {2}、クラスタ 1 個 (サイズには {3} 個必要): {4}"},
    {"file {}: first cluster {}, {} clusters of the {} its size needs: {}",
     "ファイル {1}: 先頭クラスタ {2}、クラスタ {3} 個 (サイズには {4} 個必要): {5}"},
    {"file {}: first cluster {}, 1 cluster: {}", "ファイル {1}: 先頭クラスタ {2}、クラスタ 1 個: {3}"},
    {"file {}: first cluster {}, {} clusters: {}", "ファイル {1}: 先頭クラスタ {2}、クラスタ {3} 個: {4}"},
    {"conflict: {} steps over 1 cluster in use (the first {}) inside its old size",
     "競合: {1} は元のサイズの内側で使用中のクラスタ 1 個 ({2}) を飛ばします"},
    {"conflict: {} steps over {} clusters in use (the first {}) inside its old size",
     "競合: {1} は元のサイズの内側で使用中のクラスタ {2} 個 (最初は {3}) を飛ばします"},
    {"conflict: {} passes over the clusters of {}, which claim its old place",
     "競合: {1} は元の場所を使う {2} のクラスタを飛ばします"},
    {"conflict: cluster {} is the first cluster of {} and a cluster of {}",
     "競合: クラスタ {1} は {2} の先頭クラスタで、{3} のクラスタでもあります"},
    {"conflict: cluster {}, the first cluster of {}, is in use", "競合: {2} の先頭クラスタ {1} は使用中です"},
    {"conflict: {} goes on past cluster {}, but no free cluster reads as its next one (it may be in use now)",
     "競合: {1} はクラスタ {2} の先に続きますが、次に当たる空きクラスタがありません "
     "(今は使用中かもしれません)"},
    {"restore {} ({})", "{1} を戻します ({2})"},
    {"    candidates: {} and {} more", "    候補: {1} (他に {2} 個)"},
    {"    candidates: {}", "    候補: {1}"},
    {"  (and {} more, not offered)", "  (他に {1} 個。選べません)"},
};

// The texts that lines carry in their holes (why an entry is skipped or
// graded down, what a content check found, which sector holds what), in
// Japanese wherever a line puts them back.
constexpr HostText kPhrases[] = {
    // Why --all or --tree skips an entry.
    {"its high word reads 0 and no cluster its low word names is free",
     "上位ワードが 0 で、下位ワードの指すクラスタはどれも使用中です"},
    {"its high word reads 0 and {} clusters its low word names are free ({}); bring it back on its own to "
     "choose one",
     "上位ワードが 0 で、下位ワードの指す空きクラスタが {1} 個あります "
     "({2})。一つだけ復元して選んでください"},
    {"its first cluster is 0", "先頭クラスタが 0 です"},
    {"its first cluster ({}) is out of range (the highest is {})",
     "先頭クラスタ ({1}) は範囲外です (最大は {2})"},
    {"no free cluster is left", "空きクラスタが残っていません"},
    {"its first cluster ({}) goes to {}", "先頭クラスタ ({1}) は {2} が使います"},
    {"its first cluster ({}) is in use", "先頭クラスタ ({1}) は使用中です"},
    {"the directories go deeper than {}", "ディレクトリが {1} 階層より深くなっています"},
    {"every first character of _0123456789 gives a name taken in {}",
     "_0123456789 のどれを先頭の文字にしても {1} で使われている名前になります"},

    // What a grade below A stands for.
    {"no first cluster", "先頭クラスタがありません"},
    {"its first cluster is in use", "先頭クラスタは使用中です"},
    {"its high word was cleared and {} free clusters may be its first ({})",
     "上位ワードが消されていて、空きクラスタ {1} 個のどれかが先頭かもしれません ({2})"},
    {"its first cluster holds only zeros", "先頭クラスタは 0 だけです"},
    {"its first cluster cannot be read", "先頭クラスタが読込めません"},
    {"its first cluster no longer begins with its \".\" and \"..\" entries",
     "先頭クラスタが \".\" と \"..\" のエントリで始まっていません"},
    {"its first cluster reads as a directory", "先頭クラスタはディレクトリです"},
    {"fewer free clusters than its size needs", "空きクラスタがサイズに足りません"},
    {"assumed to go on past clusters in use ({})", "使用中のクラスタ ({1}) の先に続くものとしました"},
    {"crosses {} and {} more deleted files", "{1} と他の {2} 個の消去ファイルのクラスタにかかります"},
    {"crosses {}", "{1} のクラスタにかかります"},

    // What a content check found.
    {"no end marker within its size", "サイズの内に終わりのマーカーがありません"},
    {"no marker at byte {}", "{1} バイト目にマーカーがありません"},
    {"the end marker ends at byte {}, not at its size",
     "終わりのマーカーがサイズでなく {1} バイト目で終わっています"},
    {"a segment runs past its size at byte {}", "{1} バイト目のセグメントがサイズを越えています"},
    {"no IEND chunk within its size", "サイズの内に IEND チャンクがありません"},
    {"a chunk runs past its size at byte {}", "{1} バイト目のチャンクがサイズを越えています"},
    {"no chunk at byte {}", "{1} バイト目にチャンクがありません"},
    {"the CRC of chunk {} at byte {} does not match", "{2} バイト目のチャンク {1} の CRC が合いません"},
    {"IEND ends at byte {}, not at its size", "IEND がサイズでなく {1} バイト目で終わっています"},
    {"no end of central directory", "セントラルディレクトリの終わりがありません"},
    {"the central directory lies past its end record",
     "セントラルディレクトリが終わりのレコードより後にあります"},
    {"no central directory entry at byte {}", "{1} バイト目にセントラルディレクトリのエントリがありません"},
    {"no local header at byte {}", "{1} バイト目にローカルヘッダがありません"},
    {"a NUL byte at byte {}", "{1} バイト目に NUL バイトがあります"},
    {"a double-byte character broken at byte {}", "{1} バイト目で２バイト文字が切れています"},
    {"its clusters hold {} of its {} bytes", "クラスタには {2} バイトのうち {1} バイトしかありません"},
    {"its header says {} bytes in {} pages", "ヘッダには {2} ページで {1} バイトとあります"},
    {"its header says {} bytes", "ヘッダには {1} バイトとあります"},

    // Why a volume is not mounted: its boot sector.
    {"exFAT volumes are not supported", "exFAT のボリュームには対応していません"},
    {"bytes per sector ({}) is not a power of two from 256 to 4096",
     "セクタのバイト数 ({1}) が 256 から 4096 までの 2 のべき乗ではありません"},
    {"sectors per cluster ({}) is not a power of two from 1 to 128",
     "クラスタのセクタ数 ({1}) が 1 から 128 までの 2 のべき乗ではありません"},
    {"a cluster of {} bytes is larger than 32 KiB", "クラスタの {1} バイトが 32 KiB を超えています"},
    {"the boot sector reserves no sectors", "ブートセクタの予約セクタ数が 0 です"},
    {"the number of FAT copies ({}) is not from 1 to 16",
     "FAT の写しの数 ({1}) が 1 から 16 までではありません"},
    {"the FAT32 boot sector gives the root directory {} fixed entries; a FAT32 root directory is a cluster "
     "chain",
     "FAT32 のブートセクタがルートディレクトリに固定のエントリ {1} 個を与えています。FAT32 "
     "のルートディレクトリはクラスタのチェインです"},
    {"the FAT has no sectors", "FAT のセクタ数が 0 です"},
    {"the root directory has no entries", "ルートディレクトリのエントリ数が 0 です"},
    {"the extended flags make FAT copy {} active, of {} copies",
     "拡張フラグが {2} 個の写しのうち FAT の写し {1} を使うとしています"},
    {"the FSInfo sector ({}) lies outside the {} reserved sectors",
     "FSInfo セクタ ({1}) が {2} 個の予約セクタの外にあります"},
    {"the total sector count ({}) leaves no data cluster", "総セクタ数 ({1}) ではデータクラスタが残りません"},
    {"{} clusters are more than a FAT32 volume can have ({})",
     "クラスタ {1} 個は FAT32 のボリュームの上限 ({2}) を超えています"},
    {"{} clusters are more than a FAT16 volume can have ({}); the boot sector is no FAT32 one",
     "クラスタ {1} 個は FAT16 のボリュームの上限 ({2}) を超えています。ブートセクタは FAT32 "
     "のものではありません"},
    {"the root directory's first cluster ({}) is not a data cluster",
     "ルートディレクトリの先頭クラスタ ({1}) はデータクラスタではありません"},
    {"the root directory's first cluster ({}) lies past the last cluster ({})",
     "ルートディレクトリの先頭クラスタ ({1}) が最後のクラスタ ({2}) より後にあります"},
    {"the FAT ({} sectors) is too small for {} clusters",
     "FAT ({1} セクタ) はクラスタ {2} 個には小さすぎます"},
    {"the root directory starts at sector {}, beyond sector 65535",
     "ルートディレクトリがセクタ 65535 より後のセクタ {1} から始まっています"},
    {"the data area starts at sector {}, beyond sector 65535",
     "データ領域がセクタ 65535 より後のセクタ {1} から始まっています"},
    {"image is shorter than its volume ({} of {} sectors)",
     "イメージがボリュームより短くなっています ({2} セクタのうち {1} セクタ)"},
    {"a FAT32 volume of fewer than 65525 clusters", "クラスタが 65525 個に満たない FAT32 ボリュームです"},

    // Why a volume is not mounted: its partition and its container.
    {"no partition table, so partition {} does not exist",
     "パーティションテーブルがないので、パーティション {1} はありません"},
    {"partition {} is an extended partition, not a volume",
     "パーティション {1} は拡張パーティションで、ボリュームではありません"},
    {"partition {} (type {}) holds no FAT volume",
     "パーティション {1} (タイプ {2}) に FAT のボリュームはありません"},
    {"partition {} (type {}) is FAT32; FAT32 volumes are not supported",
     "パーティション {1} (タイプ {2}) は FAT32 です。FAT32 のボリュームには対応していません"},
    {"partition {} (type {}) is not a FAT12/FAT16 partition",
     "パーティション {1} (タイプ {2}) は FAT12/FAT16 のパーティションではありません"},
    {"partition {} lies outside the image", "パーティション {1} はイメージの外にあります"},
    {"partition {}: reading its boot sector failed: {}",
     "パーティション {1}: ブートセクタが読込めません: {2}"},
    {"partition {}: its volume ({} bytes) is larger than the partition ({} bytes)",
     "パーティション {1}: ボリューム ({2} バイト) がパーティション ({3} バイト) より大きくなっています"},
    {"partition {}: its boot sector, FATs and root directory ({} bytes) do not fit in the partition ({} "
     "bytes)",
     "パーティション {1}: ブートセクタ、FAT、ルートディレクトリ ({2} バイト) がパーティション ({3} バイト) "
     "に収まりません"},
    {"reading sector 0 failed: {}", "セクタ 0 が読込めません: {1}"},
    {"reading the boot sector failed: {}", "ブートセクタが読込めません: {1}"},
    {"reading the extended partition at byte {} failed: {}",
     "{1} バイト目の拡張パーティションが読込めません: {2}"},
    {"the IPL sector carries no 0x55 0xAA: a disk in the old standard format has no partition table",
     "IPL セクタに 0x55 0xAA がありません: "
     "旧標準フォーマットのディスクにはパーティションテーブルがありません"},
    {"the PC-98 partition table fits no known disk geometry",
     "PC-98 のパーティションテーブルに合うディスクジオメトリがありません"},
    {"the PC-98 partition table fits more than one disk geometry",
     "PC-98 のパーティションテーブルに合うディスクジオメトリが一つに決まりません"},
    {"the PC-98 partition table holds no partition",
     "PC-98 のパーティションテーブルにパーティションがありません"},
    {"no PC-98 partition table", "PC-98 のパーティションテーブルがありません"},
    {"the MBR and the PC-98 partition table describe different partitions; --scheme=pc98 or --scheme=mbr "
     "says which to read",
     "MBR と PC-98 のパーティションテーブルが違うパーティションを示しています。--scheme=pc98 か "
     "--scheme=mbr でどちらを読むか指定してください"},
    {"PC-98 partitions {} and {} overlap", "PC-98 パーティション {1} と {2} が重なっています"},
    {"PC-98 partition {}: {}", "PC-98 パーティション {1}: {2}"},
    {"pad bytes ({} {}) are not 0", "埋め草のバイト ({1} {2}) が 0 ではありません"},
    {"{} ({}) is not below the {} ({})", "{1} ({2}) が{3} ({4}) 未満ではありません"},
    {"IPL sector", "IPL セクタ"},
    {"IPL head", "IPL ヘッド"},
    {"start sector", "開始セクタ"},
    {"start head", "開始ヘッド"},
    {"end sector", "終了セクタ"},
    {"end head", "終了ヘッド"},
    {"sectors per track", "トラックのセクタ数"},
    {"heads", "ヘッド数"},
    {"start cylinder (0) is the cylinder of the partition table",
     "開始シリンダ (0) はパーティションテーブルのシリンダです"},
    {"start cylinder ({}) is after its end cylinder ({})",
     "開始シリンダ ({1}) が終了シリンダ ({2}) より後です"},
    {"end cylinder ({}) is beyond the disk's last cylinder ({})",
     "終了シリンダ ({1}) がディスクの最後のシリンダ ({2}) を越えています"},
    {"it ends at sector {}, beyond the end of the disk ({} sectors)",
     "ディスクの終わり ({2} セクタ) を越えてセクタ {1} で終わっています"},
    {"start sector {} is not before its end ({})", "開始セクタ {1} が終わり ({2}) より前ではありません"},
    {"no BPB, and the FAT's media byte ({}) is not that of a {} floppy",
     "BPB がなく、FAT のメディアバイト ({1}) が {2} フロッピーのものではありません"},
    {"no BPB, and the two FAT copies of the {} floppy differ",
     "BPB がなく、{1} フロッピーの二つの FAT の写しが一致しません"},
    {"{}; the file looks headerless (a raw image renamed?)",
     "{1}。ヘッダのないファイルのようです (名前を変えた raw イメージ?)"},
    {"HDI header: {}", "HDI ヘッダ: {1}"},
    {"FDI header: {}", "FDI ヘッダ: {1}"},
    {"NHD header: {}", "NHD ヘッダ: {1}"},
    {"truncated {} header: file {} bytes, need {}",
     "{1} ヘッダが途中で切れています: ファイルは {2} バイト、必要なのは {3} バイト"},
    {"sector size ({}) is not a power of two from {} to {}",
     "セクタサイズ ({1}) が {2} から {3} までの 2 のべき乗ではありません"},
    {"sectors per track ({}) is not from 1 to 255",
     "トラックのセクタ数 ({1}) が 1 から 255 までではありません"},
    {"heads ({}) is not from 1 to 255", "ヘッド数 ({1}) が 1 から 255 までではありません"},
    {"cylinders ({}) is not from 1 to 65535", "シリンダ数 ({1}) が 1 から 65535 までではありません"},
    {"first field ({}) is not 0", "最初のフィールド ({1}) が 0 ではありません"},
    {"header size ({}) is smaller than the header", "ヘッダサイズ ({1}) がヘッダより小さくなっています"},
    {"header size ({}) is smaller than 512", "ヘッダサイズ ({1}) が 512 より小さくなっています"},
    {"header size ({}) is beyond the end of the file ({} bytes)",
     "ヘッダサイズ ({1}) がファイルの終わり ({2} バイト) を越えています"},
    {"header size ({}) is not a multiple of the sector size ({})",
     "ヘッダサイズ ({1}) がセクタサイズ ({2}) の倍数ではありません"},
    {"data size ({}) is not cylinders x heads x sectors x sector size ({})",
     "データサイズ ({1}) がシリンダ数 x ヘッド数 x セクタ数 x セクタサイズ ({2}) ではありません"},
    {"header size + data size ({}) is not the file size ({})",
     "ヘッダサイズ + データサイズ ({1}) がファイルサイズ ({2}) ではありません"},
    {"the sectors end at byte {}, beyond the end of the file ({} bytes)",
     "セクタがファイルの終わり ({2} バイト) を越えて {1} バイト目で終わっています"},
    {"not an NHD image: no T98HDDIMAGE.R0 at byte 0",
     "NHD イメージではありません: 0 バイト目に T98HDDIMAGE.R0 がありません"},
    {"D88 header: its fields or track offsets do not fit the file",
     "D88 ヘッダ: フィールドかトラックのオフセットがファイルに合いません"},
    {"D88 track {}: {}", "D88 トラック {1}: {2}"},
    {"missing", "ありません"},
    {"record {} at byte {} lies past the end of the disk",
     "{2} バイト目のレコード {1} がディスクの終わりを越えています"},
    {"sector count ({}) is not from 1 to 128", "セクタ数 ({1}) が 1 から 128 までではありません"},
    {"record {}: cylinder {} head {} is not the track's",
     "レコード {1}: シリンダ {2} ヘッド {3} がトラックのものではありません"},
    {"record {}: data length ({}) is not 128 << N (N {})",
     "レコード {1}: データ長 ({2}) が 128 << N (N {3}) ではありません"},
    {"sector number ({}) is not from 1 to {}", "セクタ番号 ({1}) が 1 から {2} までではありません"},
    {"sector {} appears twice", "セクタ {1} が二度現れます"},
    {"sector {} ends past the end of the disk", "セクタ {1} がディスクの終わりを越えています"},
    {"its sectors ({} of {} bytes) differ from track 0's ({} of {} bytes)",
     "セクタ ({1} 個、{2} バイト) がトラック 0 のもの ({3} 個、{4} バイト) と違います"},
    {"the D88 image is write-protected", "D88 イメージは書込み禁止です"},
    {"the D88 file holds more than one disk", "D88 ファイルに複数のディスクがあります"},
    {"drive letter is not A to Z", "ドライブ文字が A から Z ではありません"},
    {"not an image file or a block device", "イメージファイルでもブロックデバイスでもありません"},
    {"drive {} is already mounted", "ドライブ {1} は既にマウントされています"},
    {"the undo directory {} lies on this device; choose another with --undo-dir",
     "アンドゥディレクトリ {1} はこのデバイスにあります。--undo-dir で別の場所を指定してください"},

    // Why an undo journal is not read.
    {"the journal is empty", "ジャーナルが空です"},
    {"the journal's header is cut short ({} of 512 bytes)",
     "ジャーナルのヘッダが途中で切れています (512 バイトのうち {1} バイト)"},
    {"journal version {} is not supported (this tarvix reads version 1)",
     "ジャーナルのバージョン {1} には対応していません (この tarvix が読むのはバージョン 1 です)"},
    {"the journal's header is damaged (checksum mismatch)",
     "ジャーナルのヘッダが壊れています (チェックサムが合いません)"},
    {"the journal's header is damaged (impossible values)",
     "ジャーナルのヘッダが壊れています (ありえない値です)"},
    {"the journal needs features this tarvix does not know (incompatible flags {})",
     "ジャーナルはこの tarvix の知らない機能を使っています (互換性のないフラグ {1})"},
    {"the journal's records lack the new bytes this tarvix checks the disk against",
     "ジャーナルの記録に、この tarvix がディスクと照らし合わせる新しい内容がありません"},
    {"the journal is damaged: record {} at byte {}: {}",
     "ジャーナルが壊れています: {2} バイト目の記録 {1}: {3}"},
    {"cut short", "途中で切れています"},
    {"unknown record type {}", "知らない記録の種類 {1} です"},
    {"sectors outside the volume", "ボリュームの外のセクタです"},
    {"impossible length {}", "ありえない長さ {1} です"},
    {"checksum mismatch", "チェックサムが合いません"},
    {"bytes after the end record", "終わりの記録の後にバイトがあります"},
    {"sequence number {} out of order", "通し番号 {1} の順番が違います"},
    {"group {} out of order", "グループ {1} の順番が違います"},
    {"the group before it holds {} transfers, not {}", "その前のグループの転送が {2} 個でなく {1} 個です"},
    {"a copy of no earlier record of its group with its sector count",
     "グループの中に同じセクタ数の前の記録がない写しです"},
    {"sectors outside their group", "グループの外のセクタです"},
    {"the end record's counts do not match the journal", "終わりの記録の数がジャーナルと合いません"},

    // What a sector of the volume holds.
    {"sector {}", "セクタ {1}"},
    {"sectors {}-{}", "セクタ {1}-{2}"},
    {"cluster {}", "クラスタ {1}"},
    {"directory {}", "ディレクトリ {1}"},
    {"past the last cluster", "最後のクラスタより後"},
    {"past the end of the image", "イメージの終わりを越えています"},
    {"past the end of the partition", "パーティションの終わりを越えています"},
    {"outside the volume", "ボリュームの外です"},
    {"no volume mounted", "ボリュームがマウントされていません"},
    {"the path names another file than the one mounted",
     "パスがマウントしたものとは別のファイルを指しています"},
    {"the undo journal cannot be written", "アンドゥジャーナルを書き込めません"},
    {"boot sector", "ブートセクタ"},
    {"reserved sector", "予約セクタ"},
    {"FAT copy {}", "FAT の写し {1}"},
    {"root directory", "ルートディレクトリ"},
    {"root directory: {}", "ルートディレクトリ: {1}"},

    // What differs between the volume a journal was written on and the one
    // it is put back on.
    {"byte offset (journal {}, here {})", "バイトオフセット (ジャーナル {1}、ここ {2})"},
    {"size (journal {}, here {})", "サイズ (ジャーナル {1}、ここ {2})"},
    {"bytes per sector (journal {}, here {})", "セクタのバイト数 (ジャーナル {1}、ここ {2})"},
    {"total sectors (journal {}, here {})", "総セクタ数 (ジャーナル {1}、ここ {2})"},
    {"boot sector jump", "ブートセクタのジャンプ命令"},
    {"boot sector OEM name", "ブートセクタの OEM 名"},
    {"boot sector BPB", "ブートセクタの BPB"},
    {"boot sector drive number", "ブートセクタのドライブ番号"},
    {"boot sector boot signature", "ブートセクタのブートシグネチャ"},
    {"boot sector serial number", "ブートセクタのシリアル番号"},
    {"boot sector volume label", "ブートセクタのボリュームラベル"},
    {"boot sector file system type", "ブートセクタのファイルシステム名"},
};

// Every Japanese text has its code page 932 form; a character that code page
// 932 lacks stops the build. The tables are checked a part at a time, each
// part within what a compiler evaluates in one constant expression.
constexpr size_t kPart = 32;
// Checks entries part * kPart up to the next part's first entry, so part 2 covers entries 64 to
// 95. The result is true when each of them converts. A part that begins past the end of the table
// has nothing to check and is true as well, which lets a table be shorter than the parts listed
// for it.
template <size_t N>
constexpr bool all_in_cp932(const HostText (&texts)[N], size_t part) {
    // The bound i < N ends the last part early when the table's size is no multiple of kPart.
    for (size_t i = part * kPart; i < N && i < (part + 1) * kPart; ++i) {
        // Room for the converted text, which is thrown away; only whether the conversion works
        // matters. Code page 932 needs no more bytes for a character than UTF-8 does (a kana takes
        // 2 instead of 3), so a text that fits here in UTF-8 also fits once converted.
        char bytes[512] = {};
        const std::string_view text(texts[i].japanese);
        // The length is tested first, so the conversion is not tried on a text that could overrun
        // the buffer. This also sets a limit for the tables: a Japanese text of more than 512
        // bytes in UTF-8 stops the build, even if all its characters exist in code page 932. A
        // negative result from the conversion counts as a failure.
        if (text.size() > sizeof bytes || cp932::utf8_text_to_cp932(text, bytes) < 0)
            return false;
    }
    return true;
}
// Keeps the list of checks below complete. Since a part that is not listed is simply not checked,
// a table that grew past its listed parts would lose the check for its last entries without a
// word. The limits are 6 * 32 = 192 entries for kHostTexts and for kPhrases and 32 for
// kPlainTexts. To go beyond one, raise its factor here and add the line for the new part below.
static_assert(std::size(kHostTexts) <= 6 * kPart && std::size(kPlainTexts) <= kPart &&
                  std::size(kPhrases) <= 6 * kPart,
              "a table longer than the parts checked below");
// Entries 0 to 31; the lines for parts 1 to 5 go on from 32 up to 191. Each part is a constant
// expression of its own, which is what keeps one evaluation small.
static_assert(all_in_cp932(kHostTexts, 0), "a Japanese host line that code page 932 cannot show");
static_assert(all_in_cp932(kHostTexts, 1), "a Japanese host line that code page 932 cannot show");
static_assert(all_in_cp932(kHostTexts, 2), "a Japanese host line that code page 932 cannot show");
static_assert(all_in_cp932(kHostTexts, 3), "a Japanese host line that code page 932 cannot show");
static_assert(all_in_cp932(kHostTexts, 4), "a Japanese host line that code page 932 cannot show");
static_assert(all_in_cp932(kHostTexts, 5), "a Japanese host line that code page 932 cannot show");
// One part is enough here, as the limit above holds this table to kPart entries.
static_assert(all_in_cp932(kPlainTexts, 0), "a Japanese host line that code page 932 cannot show");
// The phrases get the same six parts as the host lines; only the message differs, to tell which
// table holds the character that failed.
static_assert(all_in_cp932(kPhrases, 0), "a Japanese phrase that code page 932 cannot show");
static_assert(all_in_cp932(kPhrases, 1), "a Japanese phrase that code page 932 cannot show");
static_assert(all_in_cp932(kPhrases, 2), "a Japanese phrase that code page 932 cannot show");
static_assert(all_in_cp932(kPhrases, 3), "a Japanese phrase that code page 932 cannot show");
static_assert(all_in_cp932(kPhrases, 4), "a Japanese phrase that code page 932 cannot show");
static_assert(all_in_cp932(kPhrases, 5), "a Japanese phrase that code page 932 cannot show");

// Matches text against pattern, "{}" taking any text (the shortest that
// lets the rest match); the texts taken go to *parts.
bool match(std::string_view pattern, std::string_view text, std::vector<std::string_view>* parts) {
    // Works on one hole at a time: the words before the first hole are compared here, and what
    // follows the hole is left to a recursive call. The recursion is therefore no deeper than the
    // number of holes in the pattern.
    const size_t hole = pattern.find("{}");
    // Without a hole the whole remaining text has to be equal, not just its beginning. This is
    // what ties the end of a pattern to the end of the text.
    if (hole == std::string_view::npos)
        return pattern == text;
    // substr cuts the text off at its end without an error, so a text shorter than the words
    // before the hole just compares unequal. Past this test the text has at least hole characters,
    // which the substr calls in the loop rely on: a start beyond the end would throw.
    if (text.substr(0, hole) != pattern.substr(0, hole))
        return false;
    // Skips the two characters of "{}". When the hole ends the pattern, rest is empty and only an
    // empty remainder matches it, so such a hole takes all the text that is left.
    const std::string_view rest = pattern.substr(hole + 2);
    // Remembers how many texts the holes further left have already put in, so that a failed try
    // can be taken back without losing theirs.
    const size_t taken = parts->size();
    // Tries the shortest text first and includes text.size() itself, since a hole at the end must
    // be able to reach it. For "undo journal: {}" and "undo journal: x.jnl" the hole is at 14 and
    // end runs from 14 to 19 before the empty rest fits. With several holes the left one takes as
    // little as it can: "{}: {}: reading failed; nothing written" splits "a: b: c: reading failed;
    // nothing written" into "a" and "b: c".
    for (size_t end = hole; end <= text.size(); ++end) {
        // Pushed before the recursive call, so the texts stand in the order of the holes and
        // parts[0] belongs to {1}. They are views into text and hold only as long as the
        // characters behind it do.
        parts->push_back(text.substr(hole, end - hole));
        if (match(rest, text.substr(end), parts))
            return true;
        // Takes the tried text out again before a longer one is tried. A failed match thus leaves
        // *parts at the size it had on entry, at each depth of the recursion.
        parts->resize(taken);
    }
    return false;
}

// Declared ahead because the functions call each other in a ring: translate_in calls fill, and
// fill calls translate_in again for each hole, directly and through translate_list. The result is
// true when an entry fits; when none does, *japanese is not touched, which the callers count on
// when they try one lookup after another.
template <size_t N>
bool translate_in(const HostText (&texts)[N], std::string_view english, bool cp932, std::string* japanese);

// A list of phrases joined by ", " (a comma inside parentheses belongs to
// its item) in Japanese, joined by "、", when every item is a phrase the
// table knows; otherwise false and the list stays as it is.
bool translate_list(std::string_view english, bool cp932, std::string* japanese) {
    // Views into english, cut at the commas that stand outside parentheses. In "boot sector jump,
    // size (journal 10, here 20)" the first comma is at depth 0 and the second at depth 1, so the
    // list has two items, and the second one still fits "size (journal {}, here {})".
    std::vector<std::string_view> items;
    // Counts the parentheses open at i. A closing one with none open is ignored; a count below 0
    // would keep the commas after it from being seen as separators. An opening one that is never
    // closed keeps the rest of the text in one item.
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i < english.size(); ++i) {
        if (english[i] == '(')
            ++depth;
        else if (english[i] == ')' && depth > 0)
            --depth;
        else if (depth == 0 && english.substr(i, 2) == ", ") {
            // Only a comma followed by a blank separates items; a comma as the last character, or
            // one inside a number, does not. The blank needs no skipping in the loop, because it
            // starts no separator itself.
            items.push_back(english.substr(from, i - from));
            // At most english.size(), since both characters of the separator were found, so the
            // substr after the loop cannot start beyond the end.
            from = i + 2;
        }
    }
    // No separator means a single text, not a list. The caller has already looked that up as a
    // phrase, so there is nothing left to try.
    if (items.empty())
        return false;
    // The last item has no comma behind it and is added here. It is empty when the text ends in ",
    // ", and an empty item fits no phrase, so such a text is turned down as a list.
    items.push_back(english.substr(from));
    // Put together apart from *japanese, so that an unknown item found late in the list leaves the
    // caller's string as it was.
    std::string shown;
    for (const std::string_view item : items) {
        std::string phrase;
        // One unknown item gives up the whole list, which keeps English items from standing
        // between Japanese ones. The caller then shows the text just as it came.
        if (!translate_in(kPhrases, item, cp932, &phrase))
            return false;
        // The separator is written as bytes in the encoding asked for, because the phrases around
        // it are already in that encoding. In code page 932 its second byte is 0x41, the same as
        // the letter A, so the result must not be searched byte by byte for ASCII characters
        // afterwards.
        if (!shown.empty())
            shown += cp932 ? "\x81\x41" : "\xE3\x80\x81";  // "、"
        shown += phrase;
    }
    *japanese = shown;
    return true;
}

// The Japanese with its "{N}" filled in, each text put back in Japanese
// where it is a phrase the table knows; the words themselves in code page
// 932 when asked.
std::string fill(std::string_view japanese, const std::vector<std::string_view>& parts, bool cp932) {
    // The result in its final encoding. Three things go into it: the table's own words, converted
    // here if need be; phrases, which come back from the lookup already converted; and texts of
    // unknown holes, whose bytes are copied as they came. A file name in a hole therefore keeps
    // the encoding it had in the English message.
    std::string shown;
    // Collects the table's UTF-8 words between two holes. They are converted a run at a time and
    // not with the whole result, since the phrases would then be converted a second time. A run
    // ends only at a "{N}", which is ASCII, so no UTF-8 character is cut in two.
    std::string words;
    auto put_words = [&] {
        std::string converted;
        // With cp932 false the words go in as UTF-8. They do so too when utf8_to_cp932 returns
        // false, so the words are shown in any case and none are dropped.
        if (cp932 && utf8_to_cp932(words, &converted))
            shown += converted;
        else
            shown += words;
        // Emptied so that the next run starts anew; otherwise the words before one hole would be
        // shown again at the next.
        words.clear();
    };
    for (size_t i = 0; i < japanese.size(); ++i) {
        // The size is tested before the two characters after the brace are read. The search goes
        // through the UTF-8 form, where no byte of a multibyte character equals an ASCII one; in
        // code page 932 a brace can be the second byte of a character, so the holes must be found
        // before the conversion. A brace that starts no "{1}" to "{9}" is an ordinary character.
        if (japanese[i] == '{' && i + 2 < japanese.size() && japanese[i + 1] >= '1' &&
            japanese[i + 1] <= '9' && japanese[i + 2] == '}') {
            // From the digit to an index: "{1}" gives 0 and "{9}" gives 8. For "the CRC of chunk
            // IDAT at byte 33 does not match" parts is "IDAT", "33", so the "{2}" that comes first
            // in the Japanese gives n = 1 and puts in 33.
            const auto n = static_cast<size_t>(japanese[i + 1] - '1');
            // Writes out the words in front of the hole before its text is added; later they would
            // come out behind it.
            put_words();
            std::string phrase;
            // A number beyond the holes of the English puts in nothing. Otherwise the text is
            // tried as one phrase first and as a list second. The order matters for phrases with a
            // comma of their own, such as "no BPB, and the two FAT copies of the {} floppy
            // differ", which the list would cut in two. The lookup goes by the text alone, so a
            // phrase added to kPhrases takes effect in the holes of all three tables.
            if (n < parts.size())
                shown += translate_in(kPhrases, parts[n], cp932, &phrase) ||
                                 translate_list(parts[n], cp932, &phrase)
                             ? std::string_view(phrase)
                             : parts[n];
            // Two of the three characters of "{N}"; the loop's own ++i steps over the third.
            i += 2;
            continue;
        }
        words.push_back(japanese[i]);
    }
    // Writes out what follows the last hole. For an entry without holes this is the only call, and
    // the whole text passes through it.
    put_words();
    return shown;
}

// A hole's text is shorter than the text it was taken from (every pattern
// has words of its own), so the phrases put back in it end.
template <size_t N>
bool translate_in(const HostText (&texts)[N], std::string_view english, bool cp932, std::string* japanese) {
    // The texts taken are views into english. They are used by fill before this function returns,
    // so english has to stay unchanged only during the call.
    std::vector<std::string_view> parts;
    // A plain search from the front, in which the order of the table decides between entries that
    // both fit. "crosses {} and {} more deleted files" stands ahead of "crosses {}" for this
    // reason: the shorter pattern fits the longer text too and would keep the English words in its
    // hole.
    for (const HostText& t : texts) {
        parts.clear();
        // The search ends at the first fit, even if the holes of that entry then turn out to hold
        // nothing that is a phrase.
        if (match(t.english, english, &parts)) {
            *japanese = fill(t.japanese, parts, cp932);
            return true;
        }
    }
    return false;
}

// A line the table does not know may still be a name and why it failed
// ("disk.img: the FAT has no sectors"): the reason in Japanese where it is a
// phrase.
bool translate(std::string_view english, bool cp932, std::string* japanese) {
    // Whole lines come first. Many of them have a ": " of their own, and cutting there would lose
    // the entry that words the line as a whole.
    if (translate_in(kHostTexts, english, cp932, japanese))
        return true;
    // The first ": " is taken as the end of the name. The colon of a drive such as A:\DOCS has no
    // blank behind it and is passed over. For "disk.img: no free cluster is left" the colon is at
    // 8 and the reason starts at 10.
    const size_t colon = english.find(": ");
    std::string reason;
    // The test for npos has to come first, because npos + 2 wraps round to 1 and would look up the
    // line without its first character. The reason must be a phrase as a whole: a list of phrases
    // after the colon is not tried here. The name and the ": " are then put back with the bytes
    // they came with.
    if (colon == std::string_view::npos || !translate_in(kPhrases, english.substr(colon + 2), cp932, &reason))
        return false;
    *japanese = std::string(english.substr(0, colon + 2)) + reason;
    return true;
}

}  // namespace

// Takes one line without "tarvix: " in front and gives UTF-8. When it returns false, *japanese
// still holds what it held before, so the caller must look at the result before it uses the
// string.
bool japanese_host_line(std::string_view english, std::string* japanese) {
    return translate(english, false, japanese);
}

// Takes a text of any number of lines and changes only those that begin with "tarvix: " and are
// known. All other lines, among them the known prefix with unknown words behind it, are copied
// byte for byte, and the line breaks stay where they were. An empty text gives an empty one.
std::string japanese_host_lines(std::string_view text, bool cp932) {
    // The tables hold their lines without this, so it is cut off for the lookup and put back in
    // front of the Japanese. The blank at its end belongs to it; "tarvix:" alone does not count.
    constexpr std::string_view kPrefix = "tarvix: ";
    std::string shown;
    while (!text.empty()) {
        // No second byte of a code page 932 character is as low as a line feed, so this cut is
        // right for names in either encoding.
        const size_t end = text.find('\n');
        // For a last line without a line feed end is npos, and substr then takes all that is left.
        const std::string_view line = text.substr(0, end);
        std::string japanese;
        // The prefix is compared before it is cut off; substr allows a line shorter than the
        // prefix, which then compares unequal. A line that only contains "tarvix: " further in is
        // not looked up.
        if (line.substr(0, kPrefix.size()) == kPrefix &&
            translate(line.substr(kPrefix.size()), cp932, &japanese)) {
            shown += kPrefix;
            shown += japanese;
        } else {
            // The whole line, with its prefix if it has one, since shown has not been given
            // anything of it yet.
            shown += line;
        }
        // Leaves before the line feed is added, so a text that did not end in one does not gain
        // one.
        if (end == std::string_view::npos)
            break;
        shown += '\n';
        // Steps over the line and its line feed. After a text's closing line feed nothing is left
        // and the loop ends, with no empty line added.
        text.remove_prefix(end + 1);
    }
    return shown;
}

// For one text of the plain table, which has no prefix and is not cut at line feeds. The blanks at
// the start of some entries are part of their patterns, so the indent must be in english as well.
// There is no second try with a name cut off at a colon, as there is for host lines; a text that
// does not fit comes back as it was.
std::string japanese_host_text(std::string_view english, bool cp932) {
    std::string japanese;
    if (translate_in(kPlainTexts, english, cp932, &japanese))
        return japanese;
    return std::string(english);
}

// Takes reasons joined by "; " and looks each one up on its own, so an unknown one stays in
// English between others in Japanese. This differs from translate_list, where one unknown item
// turns the whole list down. An empty string gives an empty one.
std::string japanese_reasons(std::string_view reasons, bool cp932) {
    constexpr std::string_view kBetween = "; ";
    std::string shown;
    while (!reasons.empty()) {
        const size_t end = reasons.find(kBetween);
        // Without a further "; " end is npos and the reason is all that is left.
        const std::string_view reason = reasons.substr(0, end);
        std::string japanese;
        // The whole reason is tried before it is cut at a colon, because some phrases have a ": "
        // of their own, such as "HDI header: {}"; cut first, their opening words would stay in
        // English. In the second try the words up to the first ": " stay as they are: "X: no chunk
        // at byte 40" keeps "X: " and has only the rest looked up.
        if (translate_in(kPhrases, reason, cp932, &japanese)) {
            shown += japanese;
        } else if (const size_t colon = reason.find(": ");
                   colon != std::string_view::npos &&
                   translate_in(kPhrases, reason.substr(colon + 2), cp932, &japanese)) {
            // A content check's verdict: its format, then why it fails.
            shown += reason.substr(0, colon + 2);
            shown += japanese;
        } else {
            // Neither try fitted, so the reason is shown in English.
            shown += reason;
        }
        // The last reason gets no full stop behind it: "a; b" comes out as two reasons with one
        // "。" between them.
        if (end == std::string_view::npos)
            break;
        // Stands where the "; " was, written in the encoding the phrases around it were converted
        // to.
        shown += cp932 ? "\x81\x42" : "\xE3\x80\x82";  // "。"
        // Drops the reason and both characters of the separator. The position is valid because end
        // was found in reasons and the separator lies wholly inside it.
        reasons.remove_prefix(end + kBetween.size());
    }
    return shown;
}

}  // namespace tarvix::host
