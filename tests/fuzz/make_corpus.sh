#!/bin/sh
# Makes the seed corpus of the fuzz target: small FAT12 and FAT16 volumes made
# by mkfs.fat and filled by mtools (files, a subdirectory, long and code page
# 932 names, a label, deleted files and a deleted directory), plain and inside
# MBR and extended partitions, and a small FAT32 one filled here, each cut after its first clusters so that the
# fuzzer works on a few dozen KiB. Each image goes with trailers that choose
# the runs (see fuzz_input.h): listings, recoveries with their answers, view
# and dump modes, manual mode with its numbers, a partition, both consoles.
#
#     tests/fuzz/make_corpus.sh [DIR]      (default: build-fuzz/corpus)
set -eu
out=${1:-build-fuzz/corpus}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$PATH:/sbin:/usr/sbin

printf 'mtools_skip_check=1\n' >"$work/rc"
printf 'mtools_skip_check=1\ndefault_codepage=932\n' >"$work/rc932"

# Contents with a fixed date, so that the corpus is the same every time.
text() { # FILE BYTES
    : >"$1"
    while [ "$(wc -c <"$1")" -lt "$2" ]; do echo "line $(wc -l <"$1") of $1" >>"$1"; done
    truncate -s "$2" "$1"
    touch -d '1994-05-17 10:30' "$1"
}
text "$work/readme" 1300
text "$work/letter" 3000
text "$work/memo" 700
text "$work/long" 1000
text "$work/jp" 600
text "$work/keep" 55

# fill IMAGE[@@OFFSET]: the files, then the deletions.
fill() {
    m="env MTOOLSRC=$work/rc"
    j="env LC_ALL=C.UTF-8 MTOOLSRC=$work/rc932"
    $m mcopy -m -i "$1" "$work/readme" ::README.TXT
    $m mcopy -m -i "$1" "$work/letter" ::LETTER.TXT
    $m mmd -i "$1" ::DOCS ::TEMP
    $m mcopy -m -i "$1" "$work/memo" ::DOCS/MEMO.TXT
    $m mcopy -m -i "$1" "$work/keep" ::DOCS/KEEP.TXT
    $m mcopy -m -i "$1" "$work/long" "::Long Name.txt"
    # mtools keeps as many bytes of a converted short name as it has
    # characters: the filler after the three double-byte characters falls off.
    $j mcopy -m -i "$1" "$work/jp" "::日本語XYZ.TXT"
    $m mcopy -m -i "$1" "$work/keep" ::KEEP.TXT
    $m mlabel -i "$1" ::FUZZ
    $m mdel -i "$1" ::README.TXT ::LETTER.TXT ::DOCS/MEMO.TXT "::Long Name.txt"
    $j mdel -i "$1" "::日本語.TXT"
    $m mrd -i "$1" ::TEMP
}

# A partition table entry: TABLE-SECTOR-OFFSET INDEX TYPE FIRST COUNT.
byte() { printf "\\$(printf %03o "$1")"; }
le32() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); byte $((($1 >> 16) & 255)); byte $(($1 >> 24)); }
entry() {
    { byte 0; byte 0; byte 0; byte 0; byte "$3"; byte 0; byte 0; byte 0; le32 "$4"; le32 "$5"; } |
        dd of="$img" bs=1 seek=$(($1 + 446 + 16 * $2)) conv=notrunc status=none
    printf '\125\252' | dd of="$img" bs=1 seek=$(($1 + 510)) conv=notrunc status=none
}

# FAT12: 160 KiB floppy, one-sector clusters. FAT16: 4,185 one-sector clusters.
img=$work/f12.img
mkfs.fat --invariant -C "$img" 160 >/dev/null
fill "$img"
truncate -s 24K "$img"
img=$work/f16.img
mkfs.fat --invariant -F 16 -s 1 -S 512 -r 64 -C "$img" 2112 >/dev/null
fill "$img"
truncate -s 40K "$img"
# FAT16 of 20,395 clusters and one FAT copy: a file fills clusters 2 to 8189,
# so that LETTER.TXT, deleted, lies across the end of the first 16 KiB FAT
# window (entries 0 to 8191) and rebuilding it moves the window. Cut after
# the root directory: a plain recovery reads no data cluster.
img=$work/f16big.img
mkfs.fat --invariant -F 16 -f 1 -s 1 -S 512 -r 64 -C "$img" 10240 >/dev/null
truncate -s $((8188 * 512)) "$work/big"
env MTOOLSRC="$work/rc" mcopy -i "$img" "$work/big" ::BIG.BIN
env MTOOLSRC="$work/rc" mcopy -m -i "$img" "$work/letter" ::LETTER.TXT
env MTOOLSRC="$work/rc" mdel -i "$img" ::LETTER.TXT
truncate -s $(((1 + 80 + 4) * 512)) "$img"
# FAT32 of 3,976 one-sector clusters, too few for mtools (it reads the volume
# as FAT16) and for writing in place, but listed: the root directory in the
# chain from cluster 2, written here with KEEP.TXT in cluster 3, LETTER.TXT
# deleted from cluster 4 and DOCS in cluster 7, which holds MEMO.TXT deleted
# from cluster 8.
# dirent FILE SECTOR INDEX NAME11 ATTR CLUSTER SIZE (NAME11 a printf format)
dirent() {
    {
        # shellcheck disable=SC2059
        printf "$4"
        byte "$5"
        for _ in 1 2 3 4 5 6 7 8; do byte 0; done
        byte $((($6 >> 16) & 255)); byte $(($6 >> 24))
        le32 0
        byte $(($6 & 255)); byte $((($6 >> 8) & 255))
        le32 "$7"
    } | dd of="$1" bs=1 seek=$(($2 * 512 + $3 * 32)) conv=notrunc status=none
}
fat32_end() { # FILE CLUSTER: the end mark in both FATs (at sectors 32 and 64)
    for at in 32 64; do le32 268435455 | dd of="$1" bs=1 seek=$((at * 512 + $2 * 4)) conv=notrunc status=none; done
}
img=$work/f32.img
truncate -s 2M "$img"
mkfs.fat --invariant -F 32 -s 1 -S 512 -R 32 "$img" >/dev/null 2>&1
dirent "$img" 96 0 'KEEP    TXT' 32 3 55
dirent "$img" 96 1 '\345ETTER  TXT' 32 4 1300
dirent "$img" 96 2 'DOCS       ' 16 7 0
dirent "$img" 101 0 '.          ' 16 7 0
dirent "$img" 101 1 '..         ' 16 0 0
dirent "$img" 101 2 '\345EMO    TXT' 32 8 700
fat32_end "$img" 3
fat32_end "$img" 7
truncate -s $((110 * 512)) "$img"
# A FAT12 volume in primary partition 2 at sector 8, and one in a logical
# drive: an extended partition at sector 8 whose first record puts its volume
# 8 sectors further on.
img=$work/mbr.img
truncate -s 4K "$img"
mkfs.fat --invariant --offset=8 "$img" 160 >/dev/null 2>&1
entry 0 1 1 8 320
fill "$img@@4K"
truncate -s 28K "$img"
img=$work/ext.img
truncate -s 8K "$img"
mkfs.fat --invariant --offset=16 "$img" 160 >/dev/null 2>&1
entry 0 0 5 8 336
entry 4096 0 1 8 320
fill "$img@@8K"
truncate -s 32K "$img"

# seed NAME IMAGE RUN N1 N2 TARGET KEYS: RUN is the trailer's first byte; KEYS
# is a printf format in which \377 starts a new batch of keys.
seed() {
    t=$work/trailer
    {
        byte "$3"
        byte $(($4 & 255))
        byte $(($4 >> 8))
        byte $(($5 & 255))
        byte $((($5 >> 8) & 255))
        byte $(($5 >> 16))
        byte "$(printf %s "$6" | wc -c)"
        printf %s "$6"
        # shellcheck disable=SC2059
        printf "$7"
    } >"$t"
    { cat "$2" "$t"; byte "$(wc -c <"$t")"; } >"$out/$1"
}

# RUN: bit 0 the UTF-8 console, bits 1-3 the partition, bits 4-7 the form
# (0 target, 1 -v, 2 -vp, 3 -s, 4 -sp, 5 -m, 6 -m/n1, 7 -m//n2, 8 -m/n1/n2,
# 9 no argument, 10 -vm/n1/n2, 11 -sm/n1/n2, 12 --list-format=json, 13
# --list-format=tsv --recursive, 14 --to DIR with n1 0 TARGET, 1 -v, 2 -m//n2,
# 15 --all, --tree (n1 1) or both (n1 3)).
for kind in f12 f16 mbr ext; do
    i=$work/$kind.img
    p=0
    [ $kind = mbr ] && p=$((2 << 1))
    [ $kind = ext ] && p=$((5 << 1))
    seed $kind-list "$i" $p 0 0 'A:\' ''
    seed $kind-list-docs "$i" $p 0 0 'A:\DOCS\' ''
    seed $kind-recover "$i" $p 0 0 'A:\LETTER.TXT' '\377y\3776\r'
    seed $kind-recover-two "$i" $p 0 0 'A:\DOCS\MEMO.TXT' 'y2\r\377n\377y\3772\r'
    seed $kind-recover-dir "$i" $p 0 0 'A:\TEMP' '\377y'
    seed $kind-recover-long "$i" $p 0 0 'A:\LONGNA~1.TXT' '\377y\3772\r'
    seed $kind-view "$i" $((p | 0x10)) 0 0 'A:\README.TXT' '\377y\3773\r\377y\377y\377n\377y\377y'
    seed $kind-view-pause "$i" $((p | 0x20)) 0 0 'A:\README.TXT' '\377y\3773\r\377 \377y\377 \377\033'
    seed $kind-dump "$i" $((p | 0x30)) 0 0 'A:\LETTER.TXT' '\377y\3776\r\377y\377n\377y\377y\377y'
    seed $kind-dump-pause "$i" $((p | 0x40)) 0 0 'A:\LETTER.TXT' '\377y\3772\r\377 \377 \377y'
    seed $kind-manual "$i" $((p | 0x50)) 0 0 'NEW.TXT' '\377y'
    seed $kind-manual-n1 "$i" $((p | 0x60)) 40 0 'NEW.TXT' '\3772\r'
    seed $kind-manual-n2 "$i" $((p | 0x70)) 0 3 'NEW.TXT' ''
    seed $kind-manual-both "$i" $((p | 0x80)) 30 2 'NEW.TXT' ''
    seed $kind-no-argument "$i" $((p | 0x90)) 0 0 '' ' '
    seed $kind-view-manual "$i" $((p | 0xA0)) 20 3 'NEW.TXT' '\377y\377n\377y\377y'
    seed $kind-dump-manual "$i" $((p | 0xB0)) 20 2 'NEW.TXT' '\377y\377y'
    seed $kind-records "$i" $((p | 0xC0)) 0 0 'A:\' ''
    seed $kind-record-tree "$i" $((p | 0xD0)) 0 0 'A:\' ''
    seed $kind-copy-out "$i" $((p | 0xE0)) 0 0 'A:\LETTER.TXT' '\377y\3776\r'
    seed $kind-copy-out-dir "$i" $((p | 0xE0)) 0 0 'A:\TEMP' '\377y'
    seed $kind-copy-out-view "$i" $((p | 0xE0)) 1 0 'A:\README.TXT' '\377y\3773\r\377y\377y\377n\377y\377y'
    seed $kind-copy-out-manual "$i" $((p | 0xE0)) 2 3 'NEW.TXT' ''
    seed $kind-all "$i" $((p | 0xF0)) 0 0 'A:\' ''
    seed $kind-all-docs "$i" $((p | 0xF0)) 0 0 'A:\DOCS\' ''
    seed $kind-tree "$i" $((p | 0xF0)) 1 0 'A:\TEMP' ''
    seed $kind-all-tree "$i" $((p | 0xF0)) 3 0 'A:\' ''
    seed $kind-utf8 "$i" $((p | 1)) 0 0 'A:\日本語.TXT' '\377y\3772\r\377\223\372'
    seed $kind-cp932 "$i" $p 0 0 "A:\\$(printf '\223\372\226\173\214\352').TXT" '\377y\3772\r\377\214\216'
done
i=$work/f16big.img
seed f16big-list "$i" 0 0 0 'A:\' ''
seed f16big-recover "$i" 0 0 0 'A:\LETTER.TXT' '\377y\3776\r'
seed f16big-recover-across-windows "$i" 0 0 0 'A:\LETTER.TXT' '\377y\3779000\r'
seed f16big-manual-across-windows "$i" $((8 << 4)) 8190 9000 'NEW.TXT' ''
seed f16big-manual-all "$i" $((5 << 4)) 0 0 'NEW.TXT' ''
i=$work/f32.img
seed f32-list "$i" 0 0 0 'A:\' ''
seed f32-list-docs "$i" 0 0 0 'A:\DOCS\' ''
seed f32-recover "$i" 0 0 0 'A:\LETTER.TXT' '\377y\3773\r'
echo "$(ls "$out" | wc -l) seeds in $out"
