// Every command of BRIX.TAB with fixed parameters against the bytes sdas8051 assembles for the
// instructions it stands for. Each row is compiled at its own start page k (code from
// k * 256 + 50H) and assembled at the same address, so that absolute and relative jumps are
// compared too. "@" in a row becomes the row number (unique labels), "{B}" the row's base
// address and "{P}" its page.
#include <gtest/gtest.h>

#include <set>

#include "core/pstring.h"
#include "rig.h"
#include "tools.h"

namespace zeph::test {
namespace {

// Checks the command table against a real assembler: a row pairs source lines with the
// instructions they should stand for. The first test compiles each row in its own Rig and page,
// collects the assembly of all rows in one file, runs sdas8051 and sdld once and compares the
// bytes in both directions. The second test keeps the rows complete by asking that each command of
// BRIX.TAB starts a line in some row. A row must fit into its 256 bytes, because the comparison
// stops at the next page.
struct AsmRow {
  // Lines are parted by \n here and get the \r\n of a source file just before compiling.
  const char* source;
  const char* assembly;
};

// A row's place in the list decides its page, so an inserted row moves those behind it; addresses
// therefore appear as labels, {B} or {P}. A loop level keeps one exit, the last recorded: with
// RAUS_WENN_NULL the jump from SCHLEIFE stays ljmp 0, which sjmp .+5 jumps over, and the jump
// behind jnz gets the loop's end.
const AsmRow kRows[] = {
    {"LADE 55H", "mov a,#0x55"},
    {"LOESCHE", "clr a"},
    {"INVERTIERE", "cpl a"},
    {"ZIFFER 7", "mov a,#0x37"},
    {"P1 12H", "mov 0x90,#0x12"},
    {"P3 34H", "mov 0xb0,#0x34"},
    {"P4 56H", "mov 0xe8,#0x56"},
    {"P5 78H", "mov 0xf8,#0x78"},
    {"AUSGABE_P1", "mov 0x90,a"},
    {"AUSGABE_P3", "mov 0xb0,a"},
    {"AUSGABE_P4", "mov 0xe8,a"},
    {"AUSGABE_P5", "mov 0xf8,a"},
    {"EINGABE_P1", "mov a,0x90"},
    {"EINGABE_P3", "mov a,0xb0"},
    {"EINGABE_P4", "mov a,0xe8"},
    {"EINGABE_P5", "mov a,0xf8"},
    {"R0 1\nR1 2\nR2 3\nR3 4\nR4 5\nR5 6\nR6 7\nR7 255",
     "mov r0,#1\nmov r1,#2\nmov r2,#3\nmov r3,#4\nmov r4,#5\nmov r5,#6\nmov r6,#7\nmov r7,#255"},
    {"A_NACH_R0\nA_NACH_R1\nA_NACH_R2\nA_NACH_R3\nA_NACH_R4\nA_NACH_R5\nA_NACH_R6\nA_NACH_R7",
     "mov r0,a\nmov r1,a\nmov r2,a\nmov r3,a\nmov r4,a\nmov r5,a\nmov r6,a\nmov r7,a"},
    {"R0_NACH_A\nR1_NACH_A\nR2_NACH_A\nR3_NACH_A\nR4_NACH_A\nR5_NACH_A\nR6_NACH_A\nR7_NACH_A",
     "mov a,r0\nmov a,r1\nmov a,r2\nmov a,r3\nmov a,r4\nmov a,r5\nmov a,r6\nmov a,r7"},
    {"SPEICHERE 30H", "mov 0x30,a"},
    {"HOLE 31H", "mov a,0x31"},
    {"SETZE 32H 7", "mov 0x32,#7"},
    {"PLUS 3", "add a,#3"},
    {"MINUS 4", "clr c\nsubb a,#4"},
    {"UND 0FH", "anl a,#0x0f"},
    {"ODER 10000000B", "orl a,#0x80"},
    {"XODER FFH", "xrl a,#0xff"},
    {"ERHOEHE", "inc a"},
    {"ERNIEDRIGE", "dec a"},
    {"ERHOEHE_R0\nERHOEHE_R1\nERHOEHE_R2\nERHOEHE_R3\nERHOEHE_R4\nERHOEHE_R5\nERHOEHE_R6\nERHOEHE_R7",
     "inc r0\ninc r1\ninc r2\ninc r3\ninc r4\ninc r5\ninc r6\ninc r7"},
    {"ERNIEDRIGE_R0\nERNIEDRIGE_R1\nERNIEDRIGE_R2\nERNIEDRIGE_R3\nERNIEDRIGE_R4\nERNIEDRIGE_R5\n"
     "ERNIEDRIGE_R6\nERNIEDRIGE_R7",
     "dec r0\ndec r1\ndec r2\ndec r3\ndec r4\ndec r5\ndec r6\ndec r7"},
    {"ERHOEHE_ZELLE 40H", "inc 0x40"},
    {"ROTIERE_LINKS", "rl a"},
    {"ROTIERE_RECHTS", "rr a"},
    {"BIT_AN 90H", "setb 0x90"},
    {"BIT_AUS 91H", "clr 0x91"},
    {"BIT_KIPPE 92H", "cpl 0x92"},
    {"SCHLEIFE\nSCHLEIFE_ENDE", "L@: sjmp .+5\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\nRAUS_WENN_NULL\nSCHLEIFE_ENDE", "L@: sjmp .+5\nljmp 0\njnz .+5\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\nRAUS_WENN_NICHT_NULL\nSCHLEIFE_ENDE", "L@: sjmp .+5\nljmp 0\njz .+5\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\nRAUS_WENN_BIT 93H\nSCHLEIFE_ENDE",
     "L@: sjmp .+5\nljmp 0\njnb 0x93,.+6\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\nRAUS_WENN_NICHT_BIT B4H\nSCHLEIFE_ENDE",
     "L@: sjmp .+5\nljmp 0\njb 0xb4,.+6\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\nRAUS_WENN_GLEICH 10\nSCHLEIFE_ENDE",
     "L@: sjmp .+5\nljmp 0\ncjne a,#10,.+6\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\nRAUS_WENN_UNGLEICH 10\nSCHLEIFE_ENDE",
     "L@: sjmp .+5\nljmp 0\ncjne a,#10,.+5\nsjmp .+5\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\nRAUS_WENN_KLEINER 10\nSCHLEIFE_ENDE",
     "L@: sjmp .+5\nljmp 0\ncjne a,#10,.+3\njnc .+5\nljmp E@\nljmp L@\nE@:"},
    {"SCHLEIFE\n SCHLEIFE\n  RAUS_WENN_NULL\n SCHLEIFE_ENDE\n RAUS_WENN_BIT 90H\nSCHLEIFE_ENDE",
     "A@: sjmp .+5\nljmp 0\nB@: sjmp .+5\nljmp 0\njnz .+5\nljmp C@\nljmp B@\n"
     "C@: jnb 0x90,.+6\nljmp D@\nljmp A@\nD@:"},
    {"WARTE_MS 100", "mov r7,#100\nW@: mov r6,#203\ndjnz r6,.\ndjnz r6,.\ndjnz r7,W@"},
    {"MARKE\nLADE 1\nSPRUNG_MARKE", "M@: mov a,#1\nljmp M@"},
    {"MARKE\nLADE 1\nKURZ_MARKE", "M@: mov a,#1\nsjmp M@"},
    {"R7 5\nMARKE\nERHOEHE\nWIEDERHOLE_R7", "mov r7,#5\nM@: inc a\ndjnz r7,M@"},
    {"R6 5\nMARKE\nERHOEHE\nWIEDERHOLE_R6", "mov r6,#5\nM@: inc a\ndjnz r6,M@"},
    {"PROZEDUR SUB\nAUSGABE_P1\nZURUECK\nSUB 5\nSUB", "S@: mov 0x90,a\nret\nmov a,#5\nlcall S@\nlcall S@"},
    {"PROZEDUR SUB\nZURUECK\nAUFRUF SUB 7\nAUFRUF LADE 9\nAUFRUF SETZE 30H 4",
     "S@: ret\nmov a,#7\nlcall S@\nmov a,#9\nmov 0x30,#4"},
    {"PROZEDUR SUB\nZURUECK\nWENN_NULL SUB 3", "S@: ret\njnz .+7\nmov a,#3\nlcall S@"},
    {"PROZEDUR SUB\nZURUECK\nWENN_NICHT_NULL SUB", "S@: ret\njz .+5\nlcall S@"},
    {"PROZEDUR SUB\nZURUECK\nWENN_BIT 91H SUB 3", "S@: ret\njnb 0x91,.+8\nmov a,#3\nlcall S@"},
    {"WENN_NICHT_BIT 91H SENDE", "jb 0x91,.+10\nmov 0x99,a\njnb 0x99,.\nclr 0x99"},
    {"NICHTS\nHAUPTPROGRAMM\nNICHTS", ".org {B}\nljmp H@\n.org {B}+0x50\nnop\nH@: nop"},
    {"NICHTS\nINTERRUPT 0BH\nINTERRUPT_ENDE", ".org {B}+0x0b\nljmp I@\n.org {B}+0x50\nnop\nI@: reti"},
    {"INTERRUPTS_EIN", "setb 0xaf"},
    {"INTERRUPTS_AUS", "clr 0xaf"},
    {"FREIGABE 82H", "orl 0xa8,#0x82"},
    {"INTERRUPT_ENDE", "reti"},
    {"TIMER_MODUS 21H", "mov 0x89,#0x21"},
    {"TIMER0 3CH B0H", "mov 0x8c,#0x3c\nmov 0x8a,#0xb0"},
    {"TIMER0_START", "setb 0x8c"},
    {"TIMER0_STOP", "clr 0x8c"},
    {"SERIELL_TAKT", "mov 0x89,#0x20\nmov 0x8d,#0xfd\nsetb 0x8e"},
    {"SERIELL_EIN", "mov 0x98,#0x50\norl 0x87,#0x80"},
    {"SENDE", "mov 0x99,a\njnb 0x99,.\nclr 0x99"},
    {"SENDE_ZEICHEN 41H", "mov a,#0x41\nmov 0x99,a\njnb 0x99,.\nclr 0x99"},
    {"EMPFANGE", "jnb 0x98,.\nclr 0x98\nmov a,0x99"},
    {"NAME LED 90H\nBIT_AN LED\nNAME LED 91H\nBIT_AUS LED", "setb 0x90\nclr 0x91"},
    {"ADRESSE {P} 60H\nLADE 1", ".db 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\nmov a,#1"},
    {"BYTES 01,02,A5\nBYTES 1234", ".db 1,2,0xa5,0x12,0x34"},
    {"NICHTS", "nop"},
    {"ENDE", "sjmp ."},
    {"SCHLEIFE\nSCHLEIFE_ENDE\nENDE", "L@: sjmp .+5\nljmp E@\nljmp L@\nE@: sjmp ."},
};

// Replaces from left to right and does not look again at text it has inserted. The searched text
// must not be empty, since that is found at every position and the loop would not end.
std::string Replace(std::string s, const std::string& what, const std::string& with) {
  // Going on behind the replacement matters where it contains the searched text, as with \n
  // becoming \r\n or \n plus a tab.
  for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += with.size()) s.replace(p, what.size(), with);
  return s;
}

std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

TEST(Sdas8051, EveryCommandAssemblesToTheSameBytes) {
  // A missing tool fails the test instead of skipping it.
  ASSERT_TRUE(OnPath("sdas8051")) << "sdas8051 (package sdcc) is needed";
  ASSERT_TRUE(OnPath("sdld")) << "sdld (package sdcc) is needed";
  auto dir = ScratchDir("sdas");
  const int rows = static_cast<int>(std::size(kRows));
  // An absolute area keeps the addresses set with .org, so the linked bytes can be looked up by
  // the address they were compiled for.
  std::string assembly = "\t.area CODE (ABS)\n";
  // One map per row from absolute address to byte, the form in which the assembler's output is
  // read back.
  std::vector<std::map<unsigned, unsigned char>> compiled(static_cast<std::size_t>(rows));
  // First address and the address behind the last, so a region is empty when both are equal.
  std::vector<std::pair<unsigned, unsigned>> regions(static_cast<std::size_t>(rows));
  for (int k = 0; k < rows; ++k) {
    // Pages start at 1, so the high byte of a row's addresses is not 0; the filter on zero bytes
    // below relies on that.
    int page = k + 1;
    unsigned base = static_cast<unsigned>(page) * 256;
    // The page is inserted in decimal, as ADRESSE reads a number without H.
    std::string source = Replace(Replace(kRows[k].source, "{P}", std::to_string(page)), "\n", "\r\n");
    Rig r(false, page);
    // Loading the table anew drops procedures defined by earlier rows. Several rows define SUB,
    // and a second definition in the same table would end in ErrNameExists.
    r.table.LoadFromFile(ZEPH_DATA_DIR "/BRIX.TAB");
    r.Compile(source);
    ASSERT_EQ(r.error, 0) << kRows[k].source;
    // Below 50H just the nonzero bytes count, because unused vector space reads as 0. A vector
    // jump loses nothing: in row 0 of the pages it would be 02 01 51, without a zero. From 50H on
    // zeros are kept, since 00 is the code of nop.
    for (int i = 0; i < r.image.CodeLength; ++i)
      if (i >= 0x50 || r.image.Bytes[i] != 0) compiled[k][base + i] = r.image.Bytes[i];
    // The vector area is left out, so the search for extra bytes covers the running code from 50H
    // to the counter.
    regions[k] = {base + 0x50, base + static_cast<unsigned>(r.image.CodeLength)};
    std::string rowAsm = kRows[k].assembly;
    // Rows that set vectors place their parts themselves and begin with .org; the others start
    // where the compiled code starts.
    if (rowAsm.rfind(".org", 0) != 0) rowAsm = ".org {B}+0x50\n" + rowAsm;
    // {B} must be replaced after the .org line was put in front, because that line contains it
    // too. The row number makes L@ into L0, L1 and so on, as all rows share one file.
    rowAsm = Replace(Replace(rowAsm, "@", std::to_string(k)), "{B}", Hex(base));
    assembly += "; row " + std::to_string(k) + "\n" + rowAsm + "\n";
  }
  // The tab indents the lines, including those inside a row.
  WriteFile(dir / "rows.asm", Replace(assembly, "\n", "\n\t"));
  // The assembler writes rows.rel, from which the linker makes the Intel hex file.
  std::string log = RunTool("cd " + dir.string() + " && sdas8051 -o rows.asm && sdld -i rows.ihx rows.rel");
  auto assembled = ParseIntelHex(ReadFile(dir / "rows.ihx"));
  // No bytes at all means that a tool failed, so its output is the message.
  ASSERT_FALSE(assembled.empty()) << log;
  for (int k = 0; k < rows; ++k) {
    SCOPED_TRACE(std::string("row ") + std::to_string(k) + ": " + kRows[k].source);
    // Must be the same sum as in the compiling loop, or a row would be compared with its
    // neighbour's page.
    unsigned base = static_cast<unsigned>(k + 1) * 256;
    // Every byte the assembler placed for the row is the compiled byte there ...
    for (auto it = assembled.lower_bound(base); it != assembled.end() && it->first < base + 256; ++it) {
      auto c = compiled[k].find(it->first);
      // Ends the test at an address without a compiled byte, before the iterator is read.
      ASSERT_NE(c, compiled[k].end()) << "address " << Hex(it->first) << " not compiled";
      // As int the values are printed as numbers, not as characters.
      EXPECT_EQ(static_cast<int>(c->second), static_cast<int>(it->second)) << "address " << Hex(it->first);
    }
    // ... and the compiled code holds nothing beyond what was assembled.
    for (unsigned a = regions[k].first; a < regions[k].second; ++a)
      EXPECT_TRUE(assembled.count(a)) << "extra byte at " << Hex(a);
  }
}

// A command counts as covered when it is the first word of a source line. In AUFRUF LADE 9 that is
// AUFRUF; LADE needs a line of its own.
TEST(Sdas8051, EveryCommandOfTheTableHasARow) {
  CommandTable t;
  ASSERT_TRUE(t.LoadFromFile(ZEPH_DATA_DIR "/BRIX.TAB").Opened);
  std::set<std::string> used;
  for (const auto& row : kRows) {
    std::istringstream in(row.source);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first;
      // Reading a word skips leading blanks, so the indented lines of the nested loop count as
      // well.
      words >> first;
      // Names that rows define themselves, such as SUB, end up here too; they do no harm, as the
      // set is asked just for names of the table.
      used.insert(zeph::UpperCase(first));
    }
  }
  for (int i = 1; i <= t.Count; ++i) {
    const std::string& name = t.Entries[i].Name;
    // Entries without a name and comment entries are no commands and need no row.
    if (name.empty() || name[0] == ';') continue;
    // An expectation, not an assertion, so one run lists all commands that lack a row.
    EXPECT_TRUE(used.count(name)) << name << " has no row";
  }
}

}  // namespace
}  // namespace zeph::test
