// Every placeholder of both generators as (table entry, line, state) -> (units, error, state).
#include <gtest/gtest.h>

#include <functional>

#include "rig.h"

namespace zeph::test {
namespace {

// Runs one source line per table row through splitter and generator and compares the units it
// shows and the error word it leaves. A row fills a fresh Rig in a fixed order: command table,
// location counter, optional setup, the line itself, then an optional check of what the units
// cannot show, such as loop levels, patched jumps or new table entries. The tests behind the rows
// keep one Rig over several lines to follow a procedure and a loop, and push one long line past
// the end of CodeText.
struct PlaceholderCase {
  const char* name;
  // Also picks the code limit that Rig sets: 2048 for the 8048, 8191 otherwise.
  bool is8048;
  // High byte that an 8051 address gets at location 0: with 0x81, location 0x60 is address 8160H,
  // and location 0x160 carries into the page and is 8260H.
  int startPage;
  int location;            // location counter before the line
  // Entries are separated by \r and a blank parts name from template, so "M HH\rS 02SS" holds the
  // two commands M and S.
  std::string table;       // table file text
  std::string line;        // the source line
  // The note that JE shows starts with two blanks of its own. Joined behind a unit it therefore
  // stands after three, as in "75   0000:  817D", and after two where it comes first.
  std::string units;       // what the line shows, blank-joined
  // An error does not mean that no units are expected: 01ZZ02 shows 01 02 together with
  // ErrBadValue, because the generator goes on with the template behind the unit it cannot use.
  int error;
  // Called once table and counter are in place, so it may translate a line of its own and move the
  // counter again: the HH_SS_8051 row sets the mark at 0x60 and then continues at 0x70.
  std::function<void(Rig&)> setup = nullptr;
  // Gets the same Rig after the line, with table and state as the line left them, so it can also
  // feed a further line.
  std::function<void(Rig&)> check = nullptr;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name; }

class Placeholder : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(Placeholder, Translates) {
  const PlaceholderCase& c = GetParam();
  // A new Rig for each row keeps marks, loop levels and defined names of one row out of the next.
  Rig r(c.is8048, c.startPage);
  r.Table(c.table);
  r.image.CodeLength = static_cast<std::int16_t>(c.location);
  if (c.setup) c.setup(r);
  // Line clears the recorded units first, so units shown by a line in setup are not part of the
  // comparison. It does not clear the error word itself.
  EXPECT_EQ(r.Line(c.line), c.units);
  EXPECT_EQ(r.error, c.error);
  if (c.check) c.check(r);
}

// Values for is8048, named so that a row reads as its target processor.
const bool k51 = false, k48 = true;

// PA becomes a load when there is a parameter and vanishes otherwise: PAF590 with 7 gives 74 07 F5
// 90, without it F5 90. NR counts the units that PR puts behind it, so 70NRPR with K 5 starts with
// 70 05 and the jump clears the five units 74 05 12 81 60. SR counts from the location behind
// itself: mark 0x5E seen from 0x62 is -4, shown as FC.
PlaceholderCase Cases[] = {
    // values
    {"XX_value", k51, 0, 0x50, "N 74XX", "n a5h", "74 A5", 0},
    {"XX_empty_is_8_not_7", k51, 0, 0x50, "N 74XX", "N", "74 00", ErrValueMissing},
    {"XX_refused_unit", k51, 0, 0x50, "N 74XX", "N -1", "74 00", ErrBadValue},
    {"XX_YY_two_fields", k51, 0, 0x50, "N 75XXYY", "N 90H 55H", "75 90 55", 0,
     nullptr, [](Rig& r) { EXPECT_EQ(r.state->FieldCursor, 3); }},
    {"YY_not_in_8048", k48, 0, 0x50, "N 75YY", "N 1", "75", ErrBadValue},
    {"XX_8048", k48, 0, 0x50, "N 23XX", "N 10B", "23 02", 0},
    {"RR_8051", k51, 0, 0x50, "N RR", "N 3", "33", 0},
    {"RR_8048", k48, 0, 0x50, "N RR", "N 3", "23", 0},
    {"RR_not_numeric", k51, 0, 0x50, "N RR", "N X", "30", 0},
    {"semicolon_word_removes_only_itself", k51, 0, 0x50, "N XXYY", "N 5 ;X 7", "05 00", ErrValueMissing},
    {"seven_words_join_in_field_6", k51, 0, 0x50, "N 00", "N 1 2 3 4 5 6 7", "00", 0,
     nullptr, nullptr},
    // PA
    {"PA_8051_with_value", k51, 0, 0x50, "N PAF590", "N 7", "74 07 F5 90", 0},
    {"PA_8051_without_value", k51, 0, 0x50, "N PAF590", "N", "F5 90", 0},
    {"PA_8048_number", k48, 0, 0x50, "N PA39", "N 0AH", "23 0A 39", 0},
    {"PA_8048_word_with_G", k48, 0, 0x50, "N PA39", "N GRUEN", "39", 0},
    {"PA_8048_word_with_A_is_parsed", k48, 0, 0x50, "N PA39", "N ALLES", "23 00 39", ErrBadValue},
    // HX
    {"HX_together", k51, 0, 0x50, "N HX", "N 0102A5", "01 02 A5", 0},
    {"HX_commas", k51, 0, 0x50, "N HX", "N 01,,02", "01 02", 0},
    {"HX_odd_digit_ignored", k51, 0, 0x50, "N HX", "N 010", "01", 0},
    {"HX_trailing_commas", k51, 0, 0x50, "N HX", "N 01,,,", "01", 0},
    {"HX_lone_digit_behind_comma", k51, 0, 0x50, "N HX", "N 01,2", "01", ErrBadValue},
    {"HX_not_hex", k51, 0, 0x50, "N HX", "N 0G", "00", ErrBadValue},
    // marks
    {"HH_SS_8051", k51, 0x81, 0x60, "M HH\rS 02SS", "S", "02 81 60", 0,
     [](Rig& r) { r.Line("M"); r.image.CodeLength = 0x70; }},
    {"SS_8048_low_byte", k48, 0, 0x160, "S 04SS", "S", "04 34", 0,
     [](Rig& r) { r.state->Mark = 0x134; }},
    {"SS_uses_old_mark", k51, 0, 0x50, "S 02SS", "S", "02 12 34", 0,
     [](Rig& r) { r.state->Mark = 0x1234; }},
    {"SR_backwards", k51, 0, 0x60, "R 80SR", "R", "80 FC", 0,
     [](Rig& r) { r.state->Mark = 0x5E; }},
    {"SR_not_in_8048", k48, 0, 0x60, "R 80SR", "R", "80", ErrBadValue},
    {"J3", k51, 0, 0xFE, "J 70J3", "J", "70 02", 0},
    {"JP_8051", k51, 0, 0x50, "J JP0000", "J", "02 00 00", 0},
    {"JP_8048_page_3", k48, 0, 0x350, "J JPJ3", "J", "64 54", 0},
    {"JP_8048_page_8_is_error_13", k48, 129, 0x50, "J JP00", "J", "00", ErrPageTooHigh48},
    // procedures
    {"PD_8051", k51, 0x81, 0x60, "P PD", "P SUB", "", 0,
     nullptr, [](Rig& r) {
       // PD shows no units; its result is a new command under the name that stands behind P in the
       // line.
       int e = r.table.FindCommand("SUB");
       // Entries count from 1. The assertion leaves the lambda before a failed search can be used
       // as an index.
       ASSERT_GT(e, 0);
       // 12 is the 8051 long call, 81 the start page and 60 the counter at the definition. The
       // leading PA lets a later call pass a parameter or leave it out.
       EXPECT_EQ(r.table.Entries[e].Template, "PA128160");
     }},
    {"PD_name_exists", k51, 0, 0x60, "P PD\rSUB 00", "P SUB", "", ErrNameExists,
     nullptr, [](Rig& r) { EXPECT_EQ(r.table.Count, 3) << "the definition goes on"; }},
    {"PD_8048_call_unit", k48, 0, 0x260, "P PD", "P SUB", "", 0,
     nullptr, [](Rig& r) {
       // The 8048 call carries the page in its top three bits: page 2 gives 14H + 2 * 20H = 54H,
       // and 60 is the low byte of 0x260.
       EXPECT_EQ(r.table.Entries[r.table.FindCommand("SUB")].Template, "PA5460");
       // The flag stays set until SO clears it; a second PD before that ends in
       // ErrNestedProcedure.
       EXPECT_TRUE(r.state->InProcedure);
     }},
    {"PD_8048_page_8_uses_94_and_is_error_13", k48, 129, 0x60, "P PD", "P SUB", "", ErrPageTooHigh48,
     nullptr, [](Rig& r) { EXPECT_EQ(r.table.Entries[r.table.FindCommand("SUB")].Template, "PA9460"); }},
    {"PD_8048_nested_is_11", k48, 0, 0x60, "P PD", "P SUB", "", ErrNestedProcedure,
     [](Rig& r) { r.state->InProcedure = true; }},
    {"PD_table_full", k51, 0, 0x60, "P PD", "P SUB", "", ErrProgramTooLong,
     [](Rig& r) { r.table.Count = 500; }, [](Rig& r) { EXPECT_EQ(r.table.Count, 500); }},
    {"procedure_call_8051", k51, 0x81, 0x70, "SUB PA128160", "SUB 5", "74 05 12 81 60", 0},
    {"PR_8051_expands", k51, 0, 0x50, "A PR\rK 75XXYY", "A K 90H 3", "75 90 03", 0},
    {"PR_8051_after_XX", k51, 0, 0x50, "W 30XXPR\rK PA12", "W 91H K 7", "30 91 74 07 12", 0},
    {"PR_8051_RR_and_PA_empty", k51, 0, 0x50, "A PR\rK PARR", "A K 4", "74 04 34", 0},
    {"PR_uses_last_definition", k51, 0, 0x50, "A PR\rK 01\rK 02", "A K", "02", 0},
    {"PR_unknown_is_3", k51, 0, 0x50, "A PR", "A NIX", "", ErrUnknownProcedure},
    {"PR_other_placeholder_is_2", k51, 0, 0x50, "A PR\rK 01HS02", "A K", "01 02", ErrCommandMismatch},
    {"PR_XX_empty_is_8", k51, 0, 0x50, "A PR\rK 74XX", "A K", "74 00", ErrValueMissing},
    {"PR_8048_copies_data_skips_PA", k48, 0, 0x50, "A PR\rK PA1460", "A K 5", "14 60", 0},
    {"PR_8048_other_is_2", k48, 0, 0x50, "A PR\rK 14XX", "A K", "14", ErrCommandMismatch},
    {"NR_counts_expansion", k51, 0, 0x50, "W 70NRPR\rK PA128160", "W K 5", "70 05 74 05 12 81 60", 0},
    {"NR_without_parameter", k51, 0, 0x50, "W 70NRPR\rK PA128160", "W K", "70 03 12 81 60", 0},
    {"NR_PA_not_first_counts_exactly", k51, 0, 0x50, "W 70NRPR\rK E4PA", "W K 1", "70 03 E4 74 01", 0},
    {"NR_unknown_is_3", k51, 0, 0x50, "W 70NR", "W K", "70", ErrUnknownProcedure},
    {"NR_not_in_8048", k48, 0, 0x50, "W 70NR", "W K", "70", ErrBadValue},
    {"NN_8048", k48, 0, 0x50, "W 96NNPR\rK PA1460", "W K", "96 54 14 60", 0},
    {"NN_unknown_is_3", k48, 0, 0x50, "W 96NN", "W K", "96", ErrUnknownProcedure},
    {"NN_not_in_8051", k51, 0, 0x50, "W 96NN", "W K", "96", ErrBadValue},
    // loops
    {"HS_8051_start_with_page", k51, 0x81, 0x75, "L HS", "L", "", 0,
     nullptr, [](Rig& r) {
       // The level is raised before the start is stored, so the outermost loop uses slot 1 and
       // slot 0 is not its place.
       EXPECT_EQ(r.state->LoopDepth, 1);
       // Start page and counter together, 0x81 * 256 + 0x75, which JS can write out later as 02 81
       // 75. The 8048 row below keeps the bare counter instead.
       EXPECT_EQ(r.state->LoopStart[1], 0x8175);
     }},
    {"HS_8048_start_is_index", k48, 1, 0x75, "L HS", "L", "", 0,
     nullptr, [](Rig& r) { EXPECT_EQ(r.state->LoopStart[1], 0x75); }},
    {"HS_ninth_is_4", k51, 0, 0x50, "L HS", "L", "", ErrTooManyLoops,
     [](Rig& r) { r.state->LoopDepth = 8; }},
    {"HS_many_in_one_line_stay_in_slots", k51, 0, 0x50, "L HSHSHSHSHSHSHSHSHSHS", "L", "", ErrTooManyLoops,
     [](Rig& r) { r.state->LoopDepth = 5; }, [](Rig& r) { EXPECT_EQ(r.state->LoopDepth, 15); }},
    {"JS_8051", k51, 0x81, 0x7A, "E JS", "E", "02 81 75", 0,
     [](Rig& r) { r.state->LoopDepth = 1; r.state->LoopStart[1] = 0x8175; },
     [](Rig& r) { EXPECT_EQ(r.state->LoopDepth, 0); }},
    {"JS_8051_depth_0_is_5_and_wraps", k51, 0, 0x50, "E JS", "E", "02 00 00", ErrNoLoopOpen,
     nullptr, [](Rig& r) { EXPECT_EQ(r.state->LoopDepth, 255); }},
    {"JS_8051_depth_0_then_more_placeholders", k51, 0, 0x50, "E JSJZJEJS", "E", "02 00 00   0000:  0053 02 00 00", ErrNoLoopOpen},
    {"JS_8048_keeps_level", k48, 0, 0x160, "E JS", "E", "04 52", 0,
     [](Rig& r) { r.state->LoopDepth = 1; r.state->LoopStart[1] = 0x52; },
     [](Rig& r) { EXPECT_EQ(r.state->LoopDepth, 1); }},
    {"JS_8048_page_8_skips_unit_and_is_error_13", k48, 8, 0x60, "E JS", "E", "52", ErrPageTooHigh48,
     [](Rig& r) { r.state->LoopDepth = 1; r.state->LoopStart[1] = 0x52; },
     [](Rig& r) { EXPECT_EQ(r.image.CodeLength, 0x62); }},
    {"JZ_records_last_unit", k51, 0, 0x50, "X 7003020000JZ", "X", "70 03 02 00 00", 0,
     [](Rig& r) { r.state->LoopDepth = 2; }, [](Rig& r) { EXPECT_EQ(r.state->LoopExit[2], 0x54); }},
    {"JE_8051_after_JS", k51, 0x81, 0x7A, "E JSJE", "E", "02 81 75   0000:  817D", 0,
     [](Rig& r) { r.state->LoopDepth = 1; r.state->LoopStart[1] = 0x8175; r.state->LoopExit[1] = 0x79; },
     [](Rig& r) {
       // JS takes 0x7A to 0x7C, so the loop ends at 0x7D, address 817D. JE stores it in the
       // recorded exit unit 0x79 and the unit before it.
       EXPECT_EQ(r.Unit(0x78), "81");
       EXPECT_EQ(r.Unit(0x79), "7D");
       // On the 8051 the level was already lowered by JS, and JE leaves it alone. That is why JE
       // patches the slot one above the current level.
       EXPECT_EQ(r.state->LoopDepth, 0);
     }},
    {"JE_8051_alone_patches_one_deeper", k51, 0, 0x90, "E JE", "E", "  0000:  0090", 0,
     [](Rig& r) { r.state->LoopDepth = 1; r.state->LoopExit[1] = 0x60; r.state->LoopExit[2] = 0x70; },
     [](Rig& r) {
       // With LoopDepth at 1 the slot used is 2, whose exit is 0x70; it receives the low byte of
       // the counter 0x90.
       EXPECT_EQ(r.Unit(0x70), "90");
       EXPECT_EQ(r.Unit(0x6F), "00");
       // The exit of level 1 stays as it was, since that loop is still open.
       EXPECT_EQ(r.Unit(0x60), "00");
       EXPECT_EQ(r.state->LoopDepth, 1);
     }},
    {"JE_8048_closes_innermost", k48, 0, 0x190, "E JE", "E", "  00:90", 0,
     [](Rig& r) { r.state->LoopDepth = 1; r.state->LoopExit[1] = 0x61; },
     [](Rig& r) {
       // The recorded unit takes just the low byte of 0x190; the page has to go into the opcode in
       // front of it.
       EXPECT_EQ(r.Unit(0x61), "90");
       // An 8048 jump to page 1 is 04H + 1 * 20H = 24H.
       EXPECT_EQ(r.Unit(0x60), "24");
       // Here JE lowers the level, because on the 8048 JS keeps it. Lowering it in both would
       // close two loops with one line.
       EXPECT_EQ(r.state->LoopDepth, 0);
     }},
    {"JE_8048_depth_0_stays_0", k48, 0, 0x90, "E JE", "E", "  00:90", 0,
     nullptr, [](Rig& r) { EXPECT_EQ(r.state->LoopDepth, 0); }},
    {"JE_stale_exit_outside_image_stores_nothing", k51, 0, 0x90, "E JE", "E", "  0000:  0090", 0,
     [](Rig& r) { r.state->LoopExit[1] = -1; }},
    {"SO_loop_open_is_9", k51, 0, 0x50, "S SO", "S", "", ErrLoopOpen, [](Rig& r) { r.state->LoopDepth = 1; }},
    {"SO_8048_ends_procedure", k48, 0, 0x50, "S 83SO", "S", "83", 0,
     [](Rig& r) { r.state->InProcedure = true; }, [](Rig& r) { EXPECT_FALSE(r.state->InProcedure); }},
    // vectors
    {"HA_8051", k51, 0x81, 0x160, "H HA", "H", "", 0, nullptr,
     [](Rig& r) { EXPECT_EQ(r.Unit(0) + r.Unit(1) + r.Unit(2), "028260"); }},
    {"HA_HI_TI_8048", k48, 0, 0x160, "H HAHITI", "H", "", 0, nullptr,
     [](Rig& r) {
       // The reset vector at 0, the interrupt vector at 3 and the timer vector at 7 each get the
       // two-unit jump 24 60 to location 0x160. The vectors lie outside the running code, so the
       // line shows nothing.
       EXPECT_EQ(r.Unit(0) + r.Unit(1), "2460");
       EXPECT_EQ(r.Unit(3) + r.Unit(4), "2460");
       EXPECT_EQ(r.Unit(7) + r.Unit(8), "2460");
     }},
    {"HA_8048_page_8_low_byte_only_and_is_error_13", k48, 8, 0x60, "H HA", "H", "", ErrPageTooHigh48,
     [](Rig& r) { r.state->CodeText[0] = "77"; },
     [](Rig& r) { EXPECT_EQ(r.Unit(0) + r.Unit(1), "7760"); }},
    {"HI_LO_nothing_in_8051", k51, 0, 0x60, "H HILO01", "H", "01", 0},
    {"TI_not_in_8051", k51, 0, 0x60, "H TI", "H", "", ErrBadValue},
    {"IN_8051", k51, 0x81, 0x160, "I IN", "I 0BH", "", 0, nullptr,
     [](Rig& r) { EXPECT_EQ(r.Unit(11) + r.Unit(12) + r.Unit(13), "028260"); }},
    {"IN_empty_is_8", k51, 0, 0x160, "I IN", "I", "", ErrValueMissing},
    {"IN_negative_stores_nothing", k51, 0, 0x160, "I IN", "I -3", "", ErrBadValue},
    {"IN_not_in_8048", k48, 0, 0x60, "I IN", "I 3", "", ErrBadValue},
    // names and origin
    {"XD_defines_name", k51, 0, 0x50, "D XD\rN 74XX", "D LED 90H", "", 0, nullptr,
     [](Rig& r) {
       // The name outlives its line: a later line in the same Rig resolves LED to 90H.
       EXPECT_EQ(r.Line("N LED"), "74 90");
       // The count reads 2 after a single definition. The next row shows the upper end: at 101
       // another name is refused and the count stays.
       EXPECT_EQ(r.state->VariableCount, 2);
     }},
    {"XD_past_100_is_refused", k51, 0, 0x50, "D XD", "D X 1", "", ErrProgramTooLong,
     [](Rig& r) { r.state->VariableCount = 101; }, [](Rig& r) { EXPECT_EQ(r.state->VariableCount, 101); }},
    {"XO_moves_and_fills", k51, 0x81, 0x50, "O XO", "O 129 60H", "", 0,
     [](Rig& r) { for (int i = 0x50; i < 0x60; ++i) r.state->CodeText[i] = "FF"; },
     [](Rig& r) {
       // The new counter is (page - start page) * 256 + offset, here (129 - 129) * 256 + 60H. By
       // the same sum O 32 0 from page 0 gives 8192, past the limit of 8191, and is refused.
       EXPECT_EQ(r.image.CodeLength, 0x60);
       // Setup filled the gap with FF, so 00 at both of its ends proves that XO wrote there. The
       // gap ends at 0x5F, one before the new counter.
       EXPECT_EQ(r.Unit(0x50), "00");
       EXPECT_EQ(r.Unit(0x5F), "00");
     }},
    {"XO_to_start_page_gives_0", k51, 129, 0x50, "O XO", "O 129 0", "", 0,
     nullptr, [](Rig& r) { EXPECT_EQ(r.image.CodeLength, 0); }},
    {"XO_at_limit_is_6", k51, 0, 0x50, "O XO", "O 32 0", "", ErrProgramTooLong,
     nullptr, [](Rig& r) { EXPECT_EQ(r.image.CodeLength, 0x50); }},
    {"XO_below_image_is_6", k51, 129, 0x50, "O XO", "O 1 0", "", ErrProgramTooLong,
     nullptr, [](Rig& r) { EXPECT_EQ(r.image.CodeLength, 0x50); }},
    {"XD_XO_not_in_8048", k48, 0, 0x50, "O XOXD", "O 1 2", "", ErrBadValue},
    // units the generator cannot use
    {"unknown_placeholder_is_7", k51, 0, 0x50, "Z 01ZZ02", "Z", "01 02", ErrBadValue},
    {"odd_template_is_7", k51, 0, 0x50, "Z 011", "Z", "01 1", ErrBadValue},
    {"data_unit_not_hex_is_7", k51, 0, 0x50, "Z 0G", "Z", "0G", ErrBadValue},
    {"unknown_command_is_1", k51, 0, 0x50, "A 01", "B", "", ErrUnknownCommand},
    {"comment_line_no_code", k51, 0, 0x50, "A 01", "   ; A", "", 0},
    // the 8048 page rule
    {"page_padding_8048", k48, 0, 0x1F0, "A 01", "", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0,
     nullptr, [](Rig& r) { EXPECT_EQ(r.image.CodeLength, 0x200); }},
    {"no_padding_8051", k51, 0, 0x1F0, "A 01", "A", "01", 0},
};

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Generators, Placeholder, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The worked example: a procedure, a loop with its exit recorded, the loop closed.
TEST(WorkedExample, ProcedureAndLoop8051) {
  // Start page 129 is 81H, the high byte of the absolute addresses below.
  Rig r(false, 129);
  r.Table("NAME3 PD\rNAME4 HS\rNAME5 JSJE\rNAME6 7003020000JZ");
  // The definition takes its address from the counter at this moment, so this must come before the
  // PD line.
  r.image.CodeLength = 0x60;
  EXPECT_EQ(r.Line("NAME3 SUB"), "");
  EXPECT_EQ(r.table.Entries[r.table.FindCommand("SUB")].Template, "PA128160");
  // Leaves 0x60 to 0x6F to the procedure's body, which this example does not translate.
  r.image.CodeLength = 0x70;
  EXPECT_EQ(r.Line("SUB 5"), "74 05 12 81 60");
  EXPECT_EQ(r.Line("NAME4"), "");
  // The call took the five units 0x70 to 0x74, so the loop starts at 0x75.
  EXPECT_EQ(r.state->LoopStart[1], 0x8175);
  EXPECT_EQ(r.Line("NAME6"), "70 03 02 00 00");
  // The units lie at 0x75 to 0x79. JZ keeps the last one, the low byte of the still empty jump
  // address in 02 00 00.
  EXPECT_EQ(r.state->LoopExit[1], 0x79);
  EXPECT_EQ(r.Line("NAME5"), "02 81 75   0000:  817D");
  // The screen showed 02 00 00 for the exit, but the stored code now holds 02 81 7D: JE changes
  // CodeText after the units were shown.
  EXPECT_EQ(r.Code(0x70), "74 05 12 81 60 70 03 02 81 7D 02 81 75");
  EXPECT_EQ(r.state->LoopDepth, 0);
  EXPECT_EQ(r.error, 0);
}

// A line whose units pass the end of CodeText stores none of them there and ends in error 6.
TEST(Bounds, UnitsPastTheImageAreNotStored) {
  Rig r;
  r.Table("B HX");
  // Twelve units still fit, at 8180 to 8191.
  r.image.CodeLength = 8180;
  // Two digits make a unit, so the list stands for 40 units.
  std::string list(80, 'A');
  r.Line("B " + list);
  EXPECT_EQ(r.error, ErrProgramTooLong);
  // The counter moves on by all 40 units, including those that were not stored, so it can stand
  // behind the end of CodeText.
  EXPECT_EQ(r.image.CodeLength, 8180 + 40);
  // The last index inside the image is still written; the limit cuts off what comes behind it.
  EXPECT_EQ(r.Unit(8191), "AA");
}

}  // namespace
}  // namespace zeph::test
