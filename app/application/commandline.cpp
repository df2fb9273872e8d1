#include "application/commandline.h"

#include <cstdio>
#include <cstring>
#include <string_view>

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

// The options that Qt's application object or its platform plugin read from the command line,
// or that Qt documents for every Qt application (with one dash or two), and whether a value
// follows each as the next argument ("-name value"). Qt reads "-name=value" for the QML debugger
// alone: for any other option that form would be taken and then not applied.
struct QtOption {
    std::string_view name;
    bool takesValue;
    bool readsEqualsForm = false;
};
constexpr QtOption qtOptions[] = {
    // The application object, for every platform.
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true}, {"qwindowicon", true}, {"session", true},
    {"reverse", false}, {"testability", false}, {"qmljsdebugger", true, true}, {"style", true},
    {"stylesheet", true}, {"widgetcount", false}, {"dialogs", true}, {"fontengine", true},
    // X11 (the xcb plugin, and the options Qt has long documented for X11).
    {"display", true}, {"geometry", true}, {"title", true}, {"icon", true}, {"name", true},
    {"visual", true}, {"ncols", true}, {"cmap", false}, {"nograb", false}, {"dograb", false},
    {"sync", false}, {"fn", true}, {"font", true}, {"bg", true}, {"background", true},
    {"fg", true}, {"foreground", true}, {"btn", true}, {"button", true}, {"im", true},
    {"inputstyle", true}, {"noxim", false},
};

// The Qt option `argument` names ("-platform", "--platform", "-qmljsdebugger=port:1234"), if
// any; `equalsForm` tells whether it is written "-name=value".
const QtOption* qtOption(std::string_view argument, bool& equalsForm)
{
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    for (const QtOption& option : qtOptions) {
        equalsForm = option.takesValue && argument.starts_with(option.name) &&
                     argument.size() > option.name.size() && argument[option.name.size()] == '=';
        if (argument == option.name || equalsForm)
            return &option;
    }
    equalsForm = false;
    return nullptr;
}

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv, const char* version)
{
    bool help = false;
    bool showVersion = false;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Whatever follows "--snapshot" is its prefix, not an option.
        if (argument == "--snapshot") {
            ++i;
            continue;
        }
        // Anything but an option: a command URL (anything else is ignored).
        if (optionsEnd || argument.size() < 2 || argument.front() != '-')
            continue;
        if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            showVersion = true;
        } else if (bool equalsForm = false; const QtOption* option = qtOption(argument, equalsForm)) {
            if (equalsForm && !option->readsEqualsForm) {
                const std::string_view value = argument.substr(argument.find('=') + 1);
                const std::string_view name = argument.substr(0, argument.find('='));
                std::fprintf(stderr,
                             "Mivo: option '%s' is not read in that form; write it as '%.*s %.*s'\n"
                             "Try 'Mivo --help' for the options.\n",
                             argv[i], int(name.size()), name.data(), int(value.size()), value.data());
                return 2;
            }
            if (option->takesValue && !equalsForm)
                ++i;
        } else {
            std::fprintf(stderr, "Mivo: unknown option '%s'\nTry 'Mivo --help' for the options.\n", argv[i]);
            return 2;
        }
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
