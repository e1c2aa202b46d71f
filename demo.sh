#!/bin/sh
# Builds Tarvix and runs it on the built-in demo image: a 1.44 MB FAT12 floppy
# with a few deleted files. Extra arguments replace the default target, e.g.
#   ./demo.sh 'A:\DOCS\'
set -eu
cd "$(dirname "$0")"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target tarvix tarvix-demo-image >/dev/null
mkdir -p demo
./build-demo/tarvix-demo-image demo/floppy.img
[ "$#" -gt 0 ] || set -- 'A:\'
exec ./build-demo/tarvix --drive A=demo/floppy.img "$@"
