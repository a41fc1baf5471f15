// The MCS-48 processor (8048, 8049) of the BRIX board, as a plain state machine: Step runs one
// instruction (or the call into an interrupt) and says how many machine cycles it took. No
// threads, no clock: the engine paces it, the tests drive it directly.
//
// What the board's programs rely on, and how it is modelled:
// - Program memory is 4 KB in two banks of 2 KB. The program counter counts within its bank
//   (bit 11 never changes by counting); JMP and CALL take bit 11 from the bank chosen with
//   SEL MB0/MB1, except inside an interrupt routine, where it is held at 0.
// - Conditional jumps, DJNZ, JMPP and MOVP stay in the page of the program counter after the
//   instruction's bytes were fetched: a jump whose second byte is the last of a page goes to
//   the next page.
// - Data memory: registers R0 to R7 of bank 0 at 0 to 7 and of bank 1 at 24 to 31, the stack
//   of eight entries at 8 to 23 (each the return address and the upper half of the PSW),
//   the rest free for the program; 128 bytes (8049), or 64 (8048) where indirect addresses
//   wrap.
// - P1 and P2 are quasi-bidirectional: a pin reads as its latch and what pulls it low from
//   outside. BUS reads the same way. P4 to P7 are the four-bit ports of an 8243 expander.
// - The timer counts every 32 machine cycles; as a counter it counts falling edges on T1.
//   Its overflow sets the timer flag and, while the timer interrupt is enabled, asks for the
//   interrupt at 7. The external interrupt (INT low, level triggered) at 3 comes first. An
//   interrupt call takes two cycles; RETR ends the routine and gives back the PSW's upper half.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zeph::board {

// How an opcode's second byte is used, for the listing and the tests.
enum class I8048Operand : std::uint8_t {
  None,       // one byte
  Immediate,  // #data
  LongJump,   // JMP and CALL: the page is in the opcode
  InPage,     // conditional jumps and DJNZ: the low byte of a target in the same page
};

struct I8048Op {
  const char* Text;      // the mnemonic as a listing writes it, operand left out; "" undefined
  std::uint8_t Bytes;
  std::uint8_t Cycles;   // machine cycles of 15 clocks
  I8048Operand Operand;
};

// The instruction set, by opcode. An undefined opcode is one byte and one cycle and changes
// nothing (01 is IDL of the CMOS parts, which the NMOS chip runs as a no-operation).
const I8048Op& I8048Opcode(std::uint8_t opcode);

// One instruction of `rom` as a listing writes it, in d48's notation: lower case, a number
// below 10 in decimal and others in hexadecimal with "h" (a leading 0 before a letter); a jump's
// target as four hexadecimal digits. `length` gets its bytes (1 or 2); an undefined opcode is
// "db 0xxh".
struct I8048Instruction {
  std::string Text;
  std::uint8_t Length;
};
I8048Instruction I8048Disassemble(const std::array<std::uint8_t, 4096>& rom,
                                  std::uint16_t address);
// The address after the instruction at `address`: the program counter counts within its bank.
inline std::uint16_t I8048Next(std::uint16_t address, int bytes) {
  return static_cast<std::uint16_t>((address & 0x800) | ((address + bytes) & 0x7FF));
}

enum class I8048TimerMode : std::uint8_t { Stopped, Timer, Counter };

struct I8048State {
  std::uint8_t A = 0;
  std::uint16_t PC = 0;        // 12 bits
  bool C = false, AC = false, F0 = false, F1 = false;
  bool BankSelect = false;     // BS: registers at 24 to 31
  std::uint8_t SP = 0;         // 0 to 7
  bool MemoryBank = false;     // MBF: bank for the next JMP or CALL
  std::array<std::uint8_t, 128> Ram{};
  std::array<std::uint8_t, 256> External{};  // MOVX data memory
  std::uint8_t P1 = 0xFF, P2 = 0xFF, Bus = 0xFF;  // the latches the program wrote
  std::array<std::uint8_t, 4> Expander{};         // P4 to P7, four bits each
  std::uint8_t Timer = 0;
  std::uint8_t Prescaler = 0;  // machine cycles towards the next timer count, 0 to 31
  I8048TimerMode TimerMode = I8048TimerMode::Stopped;
  bool TimerFlag = false;      // TF: set by an overflow, cleared by JTF
  bool TimerInterruptEnabled = false;
  bool TimerInterruptPending = false;
  bool InterruptEnabled = false;
  bool InInterrupt = false;
  bool ClockOnT0 = false;      // ENT0 CLK
  std::uint64_t Cycles = 0;    // machine cycles since reset
  std::uint64_t Instructions = 0;
};

// What the world outside the chip does to its pins.
struct I8048Pins {
  bool T0 = false, T1 = false;  // test inputs (the board's switches are off)
  bool IntLow = false;          // the external interrupt line is pulled low
  std::uint8_t P1 = 0xFF, P2 = 0xFF, Bus = 0xFF;  // 0 where something pulls a pin low
};

class I8048Cpu {
 public:
  static constexpr std::size_t RomSize = 4096;

  // `ramSize` 64 for the 8048, 128 for the 8049.
  explicit I8048Cpu(std::size_t ramSize = 128);

  std::array<std::uint8_t, RomSize>& Rom() { return rom_; }
  const std::array<std::uint8_t, RomSize>& Rom() const { return rom_; }
  I8048State& State() { return s_; }
  const I8048State& State() const { return s_; }
  const I8048Pins& Pins() const { return pins_; }

  // The RESET input: program counter, stack pointer, banks, ports, timer and interrupts as
  // after power-on; the accumulator, the registers and memory keep what they held.
  void Reset();
  // Runs one instruction, or the call into a pending interrupt; returns its machine cycles.
  int Step();

  void SetT0(bool level) { pins_.T0 = level; }
  // A falling edge counts while the timer is a counter.
  void SetT1(bool level);
  void SetIntLow(bool low) { pins_.IntLow = low; }
  void SetPortInput(int port, std::uint8_t pins);  // 1, 2, or 0 for BUS

  // Pin values as the program reads them.
  std::uint8_t ReadP1() const { return s_.P1 & pins_.P1; }
  std::uint8_t ReadP2() const { return s_.P2 & pins_.P2; }
  std::uint8_t ReadBus() const { return s_.Bus & pins_.Bus; }

  // The PSW as MOV A,PSW reads it (bit 3 is always 1).
  std::uint8_t Psw() const;
  void SetPsw(std::uint8_t psw);
  // Register n (0 to 7) of the selected bank.
  std::uint8_t& R(int n) { return s_.Ram[(s_.BankSelect ? 24 : 0) + n]; }

 private:
  std::uint8_t Fetch();
  std::uint8_t& Indirect(int n) { return s_.Ram[R(n) & ramMask_]; }
  void Push();
  void Pop(bool restorePsw);
  void LongJump(std::uint8_t opcode, std::uint8_t low);
  void JumpInPage(bool condition, std::uint8_t low);
  void Add(std::uint8_t value, bool withCarry);
  void DecimalAdjust();
  void CountTimer();
  void Advance(int cycles);
  int Interrupt(std::uint16_t vector);
  int Execute(std::uint8_t opcode);

  std::array<std::uint8_t, RomSize> rom_{};
  I8048State s_;
  I8048Pins pins_;
  std::uint8_t ramMask_;
};

}  // namespace zeph::board
