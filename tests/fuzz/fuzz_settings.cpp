// Reads arbitrary bytes as a settings file: must never crash or overrun,
// whatever the lines hold.
#include <cstdint>
#include <cstdio>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char path[] = "fuzz-settings.ini";
    FILE* f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    settings_set_defaults();
    settings_read(path);
    return 0;
}
