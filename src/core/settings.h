// The settings record and its defaults. The Options menu and configuration files change it,
// the command line sets the port, colour and start page; every subsystem reads it.
#pragma once

#include <cstdint>
#include <string>

namespace zeph {

struct Settings {
  std::int16_t ComPort = 2;             // 1..4
  std::uint16_t PortBase = 0x2F8;       // always set together with ComPort
  std::int32_t Baud = 19200;            // UART divisor = 115200 / Baud
  std::string Processor = "80535";      // "8048", "8051", "80535"
  std::string ProcessorCode = "M35";    // "M48", "M51", "M35": extension of work and new files
  bool Is8048 = false;
  std::int16_t CodeLimit = 8191;        // largest code length the compiler accepts
  std::int16_t StartPage = 129;         // high byte of the target address of code byte 0
  std::int16_t StartAddress = 80;       // 3..16383
  std::string TableFile = "BRIX.TAB";
  std::string HelpFile = "BRIX.HLP";
  std::string ConfigFile;
  std::int16_t DownloadProtocol = 2;    // 1..4, 5 from a configuration file
  std::int16_t DownloadDelay = 0;       // ms after each byte of protocol 1
  std::string LoaderProgram;            // protocol 5; taken from the environment on this system
  std::string LoaderArguments;
  bool GreyDesktop = true;              // desktop attribute 0x17 when true, 0x1F when false
};

// Port base address of COM1..COM4; 0 for any other number.
inline std::uint16_t PortBaseOf(int com) {
  switch (com) {
    case 1: return 0x3F8;
    case 2: return 0x2F8;
    case 3: return 0x3E8;
    case 4: return 0x2E8;
    default: return 0;
  }
}

}  // namespace zeph
