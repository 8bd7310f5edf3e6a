// Runs a fuzz target over files without libFuzzer: each argument is an input file or a folder of
// them. The GCC builds use it to run every target over its seed corpus as an ordinary test, so that
// the laws are checked in every build and a saved finding stays fixed once it is added there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size);

namespace {

bool runFile(const std::filesystem::path& p_file) {
    std::ifstream in(p_file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p_file.c_str());
        return false;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int p_argc, char** p_argv) {
    std::size_t files = 0;
    for (int i = 1; i < p_argc; ++i) {
        const std::filesystem::path path(p_argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    if (!runFile(entry.path())) {
                        return 1;
                    }
                    ++files;
                }
            }
        } else {
            if (!runFile(path)) {
                return 1;
            }
            ++files;
        }
    }
    std::printf("%zu inputs, every law held\n", files);
    // A corpus that is not there must not pass unnoticed.
    return files > 0 ? 0 : 1;
}
