#pragma once

#include <optional>

namespace mivo {

// "--help" (or "-h") and "--version" answer on standard output as any command-line program does,
// before anything of the application starts (no display, no data folder, no other copy reached).
// An option that neither Mivo nor Qt (its application object and platform plugins) knows is named
// on standard error, with status 2, and so is a Qt option written "-name=value", which Qt would not
// read (but for "-qmljsdebugger=..."), with the form Qt reads. Returns the exit status when the arguments asked for one of
// these; none otherwise.
std::optional<int> answerCommandLine(int argc, char** argv, const char* version);

} // namespace mivo
