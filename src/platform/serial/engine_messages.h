// What the board tells the terminal when a loaded program cannot run (code page 437).
#pragma once

namespace zeph::platform {

inline constexpr const char* kNoS51Message =
    "Ohne s51 (Paket sdcc-ucsim) k\x94nnen keine Programme laufen.";
inline constexpr const char* kNo8048EngineMessage =
    "Der Simulator f\x81r den 8048 ist nicht verf\x81gbar.";
inline constexpr const char* kS51FailedMessage =
    "s51 startet nicht; das Programm l\x84uft nicht.";

}  // namespace zeph::platform
