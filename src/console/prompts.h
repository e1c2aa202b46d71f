// The keyboard dialogues shared by the scan, the collection and the viewers.
// Keys are read one at a time without echo; each dialogue decides itself what
// a key means, Ctrl-C (code 3) included.
#pragma once

#include <cstdint>

#include "base/cluster.h"
#include "base/fat_codec.h"

namespace tarvix {

// Reads and discards keys while one is waiting.
void drain_keys();

// The answers of the yes/no question, with the numbers it has always
// returned.
enum class Answer : int16_t {
    esc = -1,
    yes = 0,
    no = 1,
};

// What the yes/no question asks: whether to give the file its clusters
// (message 24), or whether to make it smaller, to the free space left
// (message 29).
enum class Question {
    allocate_file,
    shrink,
};

// The question: yes, no or ESC. Ctrl-C ends the run with message 27 and exit
// code 2.
Answer ask_yes_no_esc(Question question = Question::allocate_file);

// Message 33 and up to digits typed characters (five, or nine on FAT32,
// where one file can span hundreds of thousands of clusters): the count, 0
// for an empty entry.
int32_t ask_cluster_count(int digits = 5);

// The answers of the viewers' pause line, with the numbers it has always
// returned.
enum class PauseAnswer : int16_t {
    break_off = -1,  // Ctrl-C (message 27 printed); the caller decides what it ends
    go_on = 0,
};

// The pause line of the viewers.
PauseAnswer pause_screen(Cluster cluster, FatKind kind);

}  // namespace tarvix
