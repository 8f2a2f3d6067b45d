// The fuzz targets' main in the GCC builds: runs the target once on every
// file of the folders (or files) named on the command line, the generated
// seeds and the committed regression inputs. A folder that does not exist
// is skipped. Fails when no input was found.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
    // An empty input gets a pointer that is not null, as libFuzzer gives.
    const uint8_t none = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    long runs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) {
                    run_file(e.path());
                    ++runs;
                }
        } else if (fs::is_regular_file(p, ec)) {
            run_file(p);
            ++runs;
        }
    }
    std::printf("replayed %ld inputs\n", runs);
    return runs > 0 ? 0 : 1;
}
