// Asking a terminal that is smaller than the 80 x 25 screen to grow, with the xterm window
// operations: CSI 18 t asks for the size in characters (the answer is CSI 8 ; rows ; cols t),
// CSI 8 ; rows ; cols t asks for a size. Only a terminal that answers the first is sent the
// second. The query goes out together with a request for the primary device attributes
// (CSI c), which nearly every terminal answers: when that answer comes without a size before
// it, the terminal ignores window operations and the wait ends at once instead of at its
// limit. Pure: the bytes to send, and what the terminal's answers say.
#pragma once

#include <string>

namespace zeph::platform {

// The size query, followed by the device attributes request.
std::string WindowSizeQuery();
// The request for `rows` x `cols` characters.
std::string WindowResizeRequest(int rows, int cols);

struct WindowSizeAnswer {
  bool SizeReported = false;    // a CSI 8 ; rows ; cols t came
  bool DeviceAnswered = false;  // a CSI ? ... c came: nothing more will come
  int Rows = 0, Cols = 0;       // as reported (tmux has been seen to swap them)
};

// Finds the answers in what the terminal sent during the wait and takes them out of `input`;
// everything else (keys typed meanwhile, an answer not complete yet) stays in it, in order.
WindowSizeAnswer TakeWindowSizeAnswers(std::string& input);

}  // namespace zeph::platform
