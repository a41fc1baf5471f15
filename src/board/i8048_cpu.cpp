#include "board/i8048_cpu.h"

#include <cstdio>
#include <utility>

namespace zeph::board {

namespace {

using Op = I8048Operand;

constexpr const char* kRegisterNames[8] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"};

// The table is filled by groups, as the opcode map is laid out: a column of eight registers,
// eight pages of JMP and CALL, eight bits of JBb.
struct OpcodeTable {
  I8048Op ops[256];
  // Texts of the register groups, built once: "add a,r3", "djnz r5,", ...
  char names[256][16];

  void Set(int code, const char* text, int bytes, int cycles, Op operand = Op::None) {
    ops[code] = {text, static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(cycles),
                 operand};
  }
  void Registers(int first, const char* prefix, const char* suffix, int bytes = 1,
                 Op operand = Op::None) {
    for (int r = 0; r < 8; ++r) {
      char* name = names[first + r];
      int n = 0;
      for (const char* p = prefix; *p; ++p) name[n++] = *p;
      for (const char* p = kRegisterNames[r]; *p; ++p) name[n++] = *p;
      for (const char* p = suffix; *p; ++p) name[n++] = *p;
      name[n] = '\0';
      Set(first + r, name, bytes, bytes, operand);
    }
  }

  OpcodeTable() : names{} {
    for (int i = 0; i < 256; ++i) Set(i, "", 1, 1);
    Set(0x00, "nop", 1, 1);
    Set(0x01, "idl", 1, 1);
    Set(0x02, "outl bus,a", 1, 2);
    Set(0x03, "add a,#", 2, 2, Op::Immediate);
    Set(0x05, "en i", 1, 1);
    Set(0x07, "dec a", 1, 1);
    Set(0x08, "ins a,bus", 1, 2);
    Set(0x09, "in a,p1", 1, 2);
    Set(0x0A, "in a,p2", 1, 2);
    Set(0x0C, "movd a,p4", 1, 2);
    Set(0x0D, "movd a,p5", 1, 2);
    Set(0x0E, "movd a,p6", 1, 2);
    Set(0x0F, "movd a,p7", 1, 2);
    Set(0x10, "inc @r0", 1, 1);
    Set(0x11, "inc @r1", 1, 1);
    Set(0x13, "addc a,#", 2, 2, Op::Immediate);
    Set(0x15, "dis i", 1, 1);
    Set(0x16, "jtf ", 2, 2, Op::InPage);
    Set(0x17, "inc a", 1, 1);
    Registers(0x18, "inc ", "");
    Set(0x20, "xch a,@r0", 1, 1);
    Set(0x21, "xch a,@r1", 1, 1);
    Set(0x23, "mov a,#", 2, 2, Op::Immediate);
    Set(0x25, "en tcnti", 1, 1);
    Set(0x26, "jnt0 ", 2, 2, Op::InPage);
    Set(0x27, "clr a", 1, 1);
    Registers(0x28, "xch a,", "");
    Set(0x30, "xchd a,@r0", 1, 1);
    Set(0x31, "xchd a,@r1", 1, 1);
    Set(0x35, "dis tcnti", 1, 1);
    Set(0x36, "jt0 ", 2, 2, Op::InPage);
    Set(0x37, "cpl a", 1, 1);
    Set(0x39, "outl p1,a", 1, 2);
    Set(0x3A, "outl p2,a", 1, 2);
    Set(0x3C, "movd p4,a", 1, 2);
    Set(0x3D, "movd p5,a", 1, 2);
    Set(0x3E, "movd p6,a", 1, 2);
    Set(0x3F, "movd p7,a", 1, 2);
    Set(0x40, "orl a,@r0", 1, 1);
    Set(0x41, "orl a,@r1", 1, 1);
    Set(0x42, "mov a,t", 1, 1);
    Set(0x43, "orl a,#", 2, 2, Op::Immediate);
    Set(0x45, "strt cnt", 1, 1);
    Set(0x46, "jnt1 ", 2, 2, Op::InPage);
    Set(0x47, "swap a", 1, 1);
    Registers(0x48, "orl a,", "");
    Set(0x50, "anl a,@r0", 1, 1);
    Set(0x51, "anl a,@r1", 1, 1);
    Set(0x53, "anl a,#", 2, 2, Op::Immediate);
    Set(0x55, "strt t", 1, 1);
    Set(0x56, "jt1 ", 2, 2, Op::InPage);
    Set(0x57, "da a", 1, 1);
    Registers(0x58, "anl a,", "");
    Set(0x60, "add a,@r0", 1, 1);
    Set(0x61, "add a,@r1", 1, 1);
    Set(0x62, "mov t,a", 1, 1);
    Set(0x65, "stop tcnt", 1, 1);
    Set(0x67, "rrc a", 1, 1);
    Registers(0x68, "add a,", "");
    Set(0x70, "addc a,@r0", 1, 1);
    Set(0x71, "addc a,@r1", 1, 1);
    Set(0x75, "ent0 clk", 1, 1);
    Set(0x76, "jf1 ", 2, 2, Op::InPage);
    Set(0x77, "rr a", 1, 1);
    Registers(0x78, "addc a,", "");
    Set(0x80, "movx a,@r0", 1, 2);
    Set(0x81, "movx a,@r1", 1, 2);
    Set(0x83, "ret", 1, 2);
    Set(0x85, "clr f0", 1, 1);
    Set(0x86, "jni ", 2, 2, Op::InPage);
    Set(0x88, "orl bus,#", 2, 2, Op::Immediate);
    Set(0x89, "orl p1,#", 2, 2, Op::Immediate);
    Set(0x8A, "orl p2,#", 2, 2, Op::Immediate);
    Set(0x8C, "orld p4,a", 1, 2);
    Set(0x8D, "orld p5,a", 1, 2);
    Set(0x8E, "orld p6,a", 1, 2);
    Set(0x8F, "orld p7,a", 1, 2);
    Set(0x90, "movx @r0,a", 1, 2);
    Set(0x91, "movx @r1,a", 1, 2);
    Set(0x93, "retr", 1, 2);
    Set(0x95, "cpl f0", 1, 1);
    Set(0x96, "jnz ", 2, 2, Op::InPage);
    Set(0x97, "clr c", 1, 1);
    Set(0x98, "anl bus,#", 2, 2, Op::Immediate);
    Set(0x99, "anl p1,#", 2, 2, Op::Immediate);
    Set(0x9A, "anl p2,#", 2, 2, Op::Immediate);
    Set(0x9C, "anld p4,a", 1, 2);
    Set(0x9D, "anld p5,a", 1, 2);
    Set(0x9E, "anld p6,a", 1, 2);
    Set(0x9F, "anld p7,a", 1, 2);
    Set(0xA0, "mov @r0,a", 1, 1);
    Set(0xA1, "mov @r1,a", 1, 1);
    Set(0xA3, "movp a,@a", 1, 2);
    Set(0xA5, "clr f1", 1, 1);
    Set(0xA7, "cpl c", 1, 1);
    Registers(0xA8, "mov ", ",a");
    Set(0xB0, "mov @r0,#", 2, 2, Op::Immediate);
    Set(0xB1, "mov @r1,#", 2, 2, Op::Immediate);
    Set(0xB3, "jmpp @a", 1, 2);
    Set(0xB5, "cpl f1", 1, 1);
    Set(0xB6, "jf0 ", 2, 2, Op::InPage);
    Registers(0xB8, "mov ", ",#", 2, Op::Immediate);
    Set(0xC5, "sel rb0", 1, 1);
    Set(0xC6, "jz ", 2, 2, Op::InPage);
    Set(0xC7, "mov a,psw", 1, 1);
    Registers(0xC8, "dec ", "");
    Set(0xD0, "xrl a,@r0", 1, 1);
    Set(0xD1, "xrl a,@r1", 1, 1);
    Set(0xD3, "xrl a,#", 2, 2, Op::Immediate);
    Set(0xD5, "sel rb1", 1, 1);
    Set(0xD7, "mov psw,a", 1, 1);
    Registers(0xD8, "xrl a,", "");
    Set(0xE3, "movp3 a,@a", 1, 2);
    Set(0xE5, "sel mb0", 1, 1);
    Set(0xE6, "jnc ", 2, 2, Op::InPage);
    Set(0xE7, "rl a", 1, 1);
    Registers(0xE8, "djnz ", ",", 2, Op::InPage);
    Set(0xF0, "mov a,@r0", 1, 1);
    Set(0xF1, "mov a,@r1", 1, 1);
    Set(0xF5, "sel mb1", 1, 1);
    Set(0xF6, "jc ", 2, 2, Op::InPage);
    Set(0xF7, "rlc a", 1, 1);
    Registers(0xF8, "mov a,", "");
    static const char* const kJb[8] = {"jb0 ", "jb1 ", "jb2 ", "jb3 ",
                                       "jb4 ", "jb5 ", "jb6 ", "jb7 "};
    for (int page = 0; page < 8; ++page) {
      Set(page << 5 | 0x04, "jmp ", 2, 2, Op::LongJump);
      Set(page << 5 | 0x14, "call ", 2, 2, Op::LongJump);
      Set(page << 5 | 0x12, kJb[page], 2, 2, Op::InPage);
    }
  }
};

const OpcodeTable& Table() {
  static const OpcodeTable table;
  return table;
}

}  // namespace

const I8048Op& I8048Opcode(std::uint8_t opcode) { return Table().ops[opcode]; }

namespace {
std::string D48Number(unsigned v) {
  if (v < 10) return std::to_string(v);
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", v);
  std::string s = buf;
  if (s[0] >= 'a') s = "0" + s;
  return s + "h";
}

std::string D48Address(unsigned a) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%04xh", a & 0xFFF);
  return buf;
}
}  // namespace

I8048Instruction I8048Disassemble(const std::array<std::uint8_t, 4096>& rom,
                                  std::uint16_t address) {
  address &= 0xFFF;
  const std::uint8_t op = rom[address];
  const I8048Op& info = I8048Opcode(op);
  if (!*info.Text) return {"db " + D48Number(op), 1};
  const std::uint8_t second = rom[I8048Next(address, 1)];
  std::string text = info.Text;
  switch (info.Operand) {
    case I8048Operand::None: break;
    case I8048Operand::Immediate: text += D48Number(second); break;
    case I8048Operand::LongJump:
      text += D48Address((address & 0x800) | (op & 0xE0) << 3 | second);
      break;
    case I8048Operand::InPage:
      text += D48Address((I8048Next(address, 2) & 0xF00) | second);
      break;
  }
  return {text, info.Bytes};
}

I8048Cpu::I8048Cpu(std::size_t ramSize)
    : ramMask_(static_cast<std::uint8_t>(ramSize <= 64 ? 0x3F : 0x7F)) {
  Reset();
}

void I8048Cpu::Reset() {
  const std::uint64_t cycles = s_.Cycles;
  s_.PC = 0;
  s_.SP = 0;
  s_.BankSelect = false;
  s_.MemoryBank = false;
  s_.F0 = s_.F1 = false;
  s_.P1 = s_.P2 = s_.Bus = 0xFF;
  s_.TimerMode = I8048TimerMode::Stopped;
  s_.Prescaler = 0;
  s_.TimerFlag = false;
  s_.TimerInterruptEnabled = s_.TimerInterruptPending = false;
  s_.InterruptEnabled = s_.InInterrupt = false;
  s_.ClockOnT0 = false;
  s_.Cycles = cycles;
}

std::uint8_t I8048Cpu::Psw() const {
  return static_cast<std::uint8_t>((s_.C ? 0x80 : 0) | (s_.AC ? 0x40 : 0) | (s_.F0 ? 0x20 : 0) |
                                   (s_.BankSelect ? 0x10 : 0) | 0x08 | (s_.SP & 7));
}

void I8048Cpu::SetPsw(std::uint8_t psw) {
  s_.C = psw & 0x80;
  s_.AC = psw & 0x40;
  s_.F0 = psw & 0x20;
  s_.BankSelect = psw & 0x10;
  s_.SP = psw & 7;
}

void I8048Cpu::SetT1(bool level) {
  const bool falling = pins_.T1 && !level;
  pins_.T1 = level;
  if (falling && s_.TimerMode == I8048TimerMode::Counter) CountTimer();
}

void I8048Cpu::SetPortInput(int port, std::uint8_t pins) {
  switch (port) {
    case 1: pins_.P1 = pins; break;
    case 2: pins_.P2 = pins; break;
    default: pins_.Bus = pins; break;
  }
}

std::uint8_t I8048Cpu::Fetch() {
  const std::uint8_t b = rom_[s_.PC & 0xFFF];
  s_.PC = static_cast<std::uint16_t>((s_.PC & 0x800) | ((s_.PC + 1) & 0x7FF));
  return b;
}

void I8048Cpu::Push() {
  const int at = 8 + 2 * s_.SP;
  s_.Ram[at] = static_cast<std::uint8_t>(s_.PC & 0xFF);
  s_.Ram[at + 1] = static_cast<std::uint8_t>((Psw() & 0xF0) | ((s_.PC >> 8) & 0x0F));
  s_.SP = (s_.SP + 1) & 7;
}

void I8048Cpu::Pop(bool restorePsw) {
  s_.SP = (s_.SP - 1) & 7;
  const int at = 8 + 2 * s_.SP;
  s_.PC = static_cast<std::uint16_t>(s_.Ram[at] | (s_.Ram[at + 1] & 0x0F) << 8);
  if (restorePsw) {
    SetPsw(static_cast<std::uint8_t>((s_.Ram[at + 1] & 0xF0) | s_.SP));
    s_.InInterrupt = false;
  }
}

void I8048Cpu::LongJump(std::uint8_t opcode, std::uint8_t low) {
  const bool bank = s_.MemoryBank && !s_.InInterrupt;
  s_.PC = static_cast<std::uint16_t>((bank ? 0x800 : 0) | (opcode & 0xE0) << 3 | low);
}

void I8048Cpu::JumpInPage(bool condition, std::uint8_t low) {
  if (condition) s_.PC = static_cast<std::uint16_t>((s_.PC & 0xF00) | low);
}

void I8048Cpu::Add(std::uint8_t value, bool withCarry) {
  const unsigned carry = withCarry && s_.C ? 1 : 0;
  const unsigned sum = s_.A + value + carry;
  s_.AC = ((s_.A & 0x0F) + (value & 0x0F) + carry) > 0x0F;
  s_.C = sum > 0xFF;
  s_.A = static_cast<std::uint8_t>(sum);
}

void I8048Cpu::DecimalAdjust() {
  if ((s_.A & 0x0F) > 9 || s_.AC) {
    const unsigned sum = s_.A + 0x06u;
    if (sum > 0xFF) s_.C = true;
    s_.A = static_cast<std::uint8_t>(sum);
  }
  if ((s_.A >> 4) > 9 || s_.C) {
    s_.A = static_cast<std::uint8_t>(s_.A + 0x60);
    s_.C = true;
  }
}

void I8048Cpu::CountTimer() {
  if (++s_.Timer == 0) {
    s_.TimerFlag = true;
    if (s_.TimerInterruptEnabled) s_.TimerInterruptPending = true;
  }
}

void I8048Cpu::Advance(int cycles) {
  s_.Cycles += static_cast<std::uint64_t>(cycles);
  if (s_.TimerMode != I8048TimerMode::Timer) return;
  for (int i = 0; i < cycles; ++i) {
    if (++s_.Prescaler == 32) {
      s_.Prescaler = 0;
      CountTimer();
    }
  }
}

int I8048Cpu::Interrupt(std::uint16_t vector) {
  Push();
  s_.InInterrupt = true;
  s_.PC = vector;
  Advance(2);
  return 2;
}

int I8048Cpu::Step() {
  if (!s_.InInterrupt) {
    if (s_.InterruptEnabled && pins_.IntLow) return Interrupt(3);
    if (s_.TimerInterruptPending) {
      s_.TimerInterruptPending = false;
      return Interrupt(7);
    }
  }
  const std::uint8_t opcode = Fetch();
  const int cycles = Execute(opcode);
  ++s_.Instructions;
  Advance(cycles);
  return cycles;
}

int I8048Cpu::Execute(std::uint8_t op) {
  auto& s = s_;
  const I8048Op& info = I8048Opcode(op);
  const std::uint8_t data = info.Bytes == 2 ? Fetch() : 0;
  const int r = op & 7;
  auto low = [](std::uint8_t v) { return static_cast<std::uint8_t>(v & 0x0F); };

  // The groups first: JMP, CALL and JBb in every page, the register columns.
  switch (op & 0x1F) {
    case 0x04: LongJump(op, data); return info.Cycles;
    case 0x14: Push(); LongJump(op, data); return info.Cycles;
    case 0x12: JumpInPage((s.A >> (op >> 5)) & 1, data); return info.Cycles;
    default: break;
  }
  if (op >= 0x18 && (op & 0x08)) {
    std::uint8_t& reg = R(r);
    switch (op & 0xF8) {
      case 0x18: ++reg; return info.Cycles;
      case 0x28: std::swap(s.A, reg); return info.Cycles;
      case 0x48: s.A |= reg; return info.Cycles;
      case 0x58: s.A &= reg; return info.Cycles;
      case 0x68: Add(reg, false); return info.Cycles;
      case 0x78: Add(reg, true); return info.Cycles;
      case 0xA8: reg = s.A; return info.Cycles;
      case 0xB8: reg = data; return info.Cycles;
      case 0xC8: --reg; return info.Cycles;
      case 0xD8: s.A ^= reg; return info.Cycles;
      case 0xE8: JumpInPage(--reg != 0, data); return info.Cycles;
      case 0xF8: s.A = reg; return info.Cycles;
      default: break;
    }
  }

  switch (op) {
    case 0x02: s.Bus = s.A; break;
    case 0x03: Add(data, false); break;
    case 0x05: s.InterruptEnabled = true; break;
    case 0x07: --s.A; break;
    case 0x08: s.A = ReadBus(); break;
    case 0x09: s.A = ReadP1(); break;
    case 0x0A: s.A = ReadP2(); break;
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: s.A = low(s.Expander[op & 3]); break;
    case 0x10: case 0x11: ++Indirect(op & 1); break;
    case 0x13: Add(data, true); break;
    case 0x15: s.InterruptEnabled = false; break;
    case 0x16: JumpInPage(s.TimerFlag, data); s.TimerFlag = false; break;
    case 0x17: ++s.A; break;
    case 0x20: case 0x21: std::swap(s.A, Indirect(op & 1)); break;
    case 0x23: s.A = data; break;
    case 0x25: s.TimerInterruptEnabled = true; break;
    case 0x26: JumpInPage(!pins_.T0, data); break;
    case 0x27: s.A = 0; break;
    case 0x30: case 0x31: {
      std::uint8_t& m = Indirect(op & 1);
      const std::uint8_t a = s.A;
      s.A = static_cast<std::uint8_t>((a & 0xF0) | (m & 0x0F));
      m = static_cast<std::uint8_t>((m & 0xF0) | (a & 0x0F));
      break;
    }
    case 0x35: s.TimerInterruptEnabled = false; s.TimerInterruptPending = false; break;
    case 0x36: JumpInPage(pins_.T0, data); break;
    case 0x37: s.A = static_cast<std::uint8_t>(~s.A); break;
    case 0x39: s.P1 = s.A; break;
    case 0x3A: s.P2 = s.A; break;
    case 0x3C: case 0x3D: case 0x3E: case 0x3F: s.Expander[op & 3] = low(s.A); break;
    case 0x40: case 0x41: s.A |= Indirect(op & 1); break;
    case 0x42: s.A = s.Timer; break;
    case 0x43: s.A |= data; break;
    case 0x45: s.TimerMode = I8048TimerMode::Counter; break;
    case 0x46: JumpInPage(!pins_.T1, data); break;
    case 0x47: s.A = static_cast<std::uint8_t>(s.A << 4 | s.A >> 4); break;
    case 0x50: case 0x51: s.A &= Indirect(op & 1); break;
    case 0x53: s.A &= data; break;
    // The prescaler starts afresh, so the first count comes 32 cycles after STRT T.
    case 0x55: s.TimerMode = I8048TimerMode::Timer; s.Prescaler = 0; break;
    case 0x56: JumpInPage(pins_.T1, data); break;
    case 0x57: DecimalAdjust(); break;
    case 0x60: case 0x61: Add(Indirect(op & 1), false); break;
    case 0x62: s.Timer = s.A; break;
    case 0x65: s.TimerMode = I8048TimerMode::Stopped; break;
    case 0x67: {
      const bool c = s.A & 1;
      s.A = static_cast<std::uint8_t>(s.A >> 1 | (s.C ? 0x80 : 0));
      s.C = c;
      break;
    }
    case 0x70: case 0x71: Add(Indirect(op & 1), true); break;
    case 0x75: s.ClockOnT0 = true; break;
    case 0x76: JumpInPage(s.F1, data); break;
    case 0x77: s.A = static_cast<std::uint8_t>(s.A >> 1 | s.A << 7); break;
    case 0x80: case 0x81: s.A = s.External[R(op & 1)]; break;
    case 0x83: Pop(false); break;
    case 0x85: s.F0 = false; break;
    case 0x86: JumpInPage(pins_.IntLow, data); break;
    case 0x88: s.Bus |= data; break;
    case 0x89: s.P1 |= data; break;
    case 0x8A: s.P2 |= data; break;
    case 0x8C: case 0x8D: case 0x8E: case 0x8F: s.Expander[op & 3] = low(s.Expander[op & 3] | s.A); break;
    case 0x90: case 0x91: s.External[R(op & 1)] = s.A; break;
    case 0x93: Pop(true); break;
    case 0x95: s.F0 = !s.F0; break;
    case 0x96: JumpInPage(s.A != 0, data); break;
    case 0x97: s.C = false; break;
    case 0x98: s.Bus &= data; break;
    case 0x99: s.P1 &= data; break;
    case 0x9A: s.P2 &= data; break;
    case 0x9C: case 0x9D: case 0x9E: case 0x9F: s.Expander[op & 3] = low(s.Expander[op & 3] & s.A); break;
    case 0xA0: case 0xA1: Indirect(op & 1) = s.A; break;
    // MOVP and JMPP read from the page the program counter is in after the opcode.
    case 0xA3: s.A = rom_[(s.PC & 0xF00) | s.A]; break;
    case 0xA5: s.F1 = false; break;
    case 0xA7: s.C = !s.C; break;
    case 0xB0: case 0xB1: Indirect(op & 1) = data; break;
    case 0xB3: s.PC = static_cast<std::uint16_t>((s.PC & 0xF00) | rom_[(s.PC & 0xF00) | s.A]); break;
    case 0xB5: s.F1 = !s.F1; break;
    case 0xB6: JumpInPage(s.F0, data); break;
    case 0xC5: s.BankSelect = false; break;
    case 0xC6: JumpInPage(s.A == 0, data); break;
    case 0xC7: s.A = Psw(); break;
    case 0xD0: case 0xD1: s.A ^= Indirect(op & 1); break;
    case 0xD3: s.A ^= data; break;
    case 0xD5: s.BankSelect = true; break;
    case 0xD7: SetPsw(s.A); break;
    case 0xE3: s.A = rom_[0x300 | s.A]; break;
    case 0xE5: s.MemoryBank = false; break;
    case 0xE6: JumpInPage(!s.C, data); break;
    case 0xE7: s.A = static_cast<std::uint8_t>(s.A << 1 | s.A >> 7); break;
    case 0xF0: case 0xF1: s.A = Indirect(op & 1); break;
    case 0xF5: s.MemoryBank = true; break;
    case 0xF6: JumpInPage(s.C, data); break;
    case 0xF7: {
      const bool c = s.A & 0x80;
      s.A = static_cast<std::uint8_t>(s.A << 1 | (s.C ? 1 : 0));
      s.C = c;
      break;
    }
    default: break;  // NOP, IDL and the undefined opcodes
  }
  return info.Cycles;
}

}  // namespace zeph::board
