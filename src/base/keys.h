// The key codes the dialogues read and the terminal gives: the bytes a DOS
// console returns for these keys without echo (an extended key arrives as 0
// and then its scan code).
#pragma once

#include <cstdint>

namespace tarvix {

inline constexpr uint8_t kCtrlC = 0x03;
inline constexpr uint8_t kBackspace = 0x08;
inline constexpr uint8_t kEnter = 0x0D;
inline constexpr uint8_t kEsc = 0x1B;

}  // namespace tarvix
