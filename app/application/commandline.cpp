#include "application/commandline.h"

#include <cstdio>
#include <cstring>

namespace mivo {

namespace {

constexpr char usage[] =
    "Usage: Mivo [mivo://COMMAND]\n"
    "\n"
    "Mivo keeps distracting websites and applications away during a focus session.\n"
    "It runs once per user, in the system tray; starting it again opens its window.\n"
    "\n"
    "  mivo://COMMAND        hand a command URL to the running copy (or start with it):\n"
    "                        mivo://join?code=CODE, mivo://test?minutes=N, mivo://test-end,\n"
    "                        mivo://snapshot, mivo://check-updates\n"
    "  --snapshot [PREFIX]   render the screens to images in the data folder and exit\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n";

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv, const char* version)
{
    bool help = false;
    bool showVersion = false;
    for (int i = 1; i < argc; ++i) {
        // Whatever follows "--snapshot" is its prefix, not an option.
        if (std::strcmp(argv[i], "--snapshot") == 0) {
            ++i;
            continue;
        }
        help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        showVersion = showVersion || std::strcmp(argv[i], "--version") == 0;
    }
    if (help)
        std::fputs(usage, stdout);
    else if (showVersion)
        std::printf("Mivo %s\n", version);
    else
        return std::nullopt;
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace mivo
