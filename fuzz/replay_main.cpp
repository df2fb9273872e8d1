// Runs a fuzz target over saved inputs instead of under libFuzzer: every file named on the command
// line, and every file inside a folder named there (sorted, so a run is repeatable), goes through
// LLVMFuzzerTestOneInput once. The test build replays each target's seed corpus with it under the
// sanitizers, so the targets keep compiling and the inputs that once mattered keep passing; a
// failing input is named before it runs. `fuzz_<name>_replay <file>` replays one crash input.
// The target runs with a temporary folder of its own ($TMPDIR): whatever it leaves there by the
// time the program ends (its own objects at exit included) is named, removed, and fails the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::filesystem::path temporaryFolder;

// Run at exit after everything the target made then is gone (it was registered before).
void checkTemporaryFolder()
{
    std::error_code error;
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder, error)) {
        std::fprintf(stderr, "left behind in the temporary folder: %s\n", entry.path().c_str());
        ++left;
    }
    std::filesystem::remove_all(temporaryFolder, error);
    if (left > 0)
        ::_exit(3);
}

// A fresh folder for the target's temporary files; false when none can be made.
bool makeTemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mivo-fuzz-replay-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    temporaryFolder = pattern;
    ::setenv("TMPDIR", pattern.c_str(), 1);
    std::atexit(checkTemporaryFolder);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!makeTemporaryFolder()) {
        std::perror("cannot make a temporary folder");
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(path, error)) {
            inputs.push_back(path);
        }
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s <input file or folder>...: no inputs found\n", argv[0]);
        return 2;
    }

    std::vector<uint8_t> bytes;
    for (const auto& input : inputs) {
        if (!readFile(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
        // A heap copy of exactly the input's size, as libFuzzer hands it over, so that a read past
        // its end is caught.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
