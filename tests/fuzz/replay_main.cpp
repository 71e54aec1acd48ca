// Feeds every file of the given folders to a fuzz harness once: the corpus
// becomes a regression test in builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

int main(int argc, char** argv)
{
    int count = 0;
    for (int i = 1; i < argc; i++) {
        DIR* d = opendir(argv[i]);
        if (!d) {
            count += replay_file(argv[i]);
            continue;
        }
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            count += replay_file(std::string(argv[i]) + "/" + e->d_name);
        }
        closedir(d);
    }
    printf("replayed %d inputs\n", count);
    return 0;
}
