// A file that could not be written (or read) is reported in a box until a key is pressed; the
// text in memory is never touched by the failure.
#pragma once

#include <string>

#include "platform/files.h"

namespace zeph {

struct Ui;

// Shows "<what> <name>" and the reason in a box in the middle of the screen and waits for a key.
void ShowFileError(Ui& ui, const std::string& what, const std::string& name,
                   const std::string& reason);

class TextBuffer;

// SaveText with the report on failure, for every place that writes the source text.
bool SaveTextReporting(Ui& ui, const TextBuffer& text, const std::string& name,
                       platform::ReadOnlyFile readOnly = platform::ReadOnlyFile::Refuse);

}  // namespace zeph
