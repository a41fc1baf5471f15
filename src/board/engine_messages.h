// What the board tells the terminal when a loaded program cannot run (code page 437). The
// terminal's send window is 28 columns wide and wraps by characters, so each text breaks
// there between words.
#pragma once

namespace zeph::board {

inline constexpr const char* kNoS51Message =
    "Ohne den Simulator s51 kann kein Programm laufen (Paket sdcc-ucsim).";
inline constexpr const char* kNo8048EngineMessage =
    "Der Simulator f\x81r 8048-Code ist nicht verf\x81gbar.";
inline constexpr const char* kNo8048UartMessage =
    "Der 8048 hat keine serielle Schnittstelle; das Terminal bleibt leer.";
inline constexpr const char* kS51FailedMessage =
    "Der Simulator s51 antwortet nicht; das Programm steht.";

}  // namespace zeph::board
