// Splits arbitrary bytes as a --files-from list, with either separator:
// must never crash or overrun, and every name must be a non-empty run of
// the input's bytes without a separator in it, in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cli/cli_name_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (char separator : {'\n', '\0'}) {
        // Exactly the room the contract asks for: the bytes and one more.
        char* copy = static_cast<char*>(std::malloc(size + 1));
        if (!copy)
            return 0;
        if (size > 0)
            std::memcpy(copy, data, size);
        CliNameList list;
        size_t bad_line = 0;
        int status = cli_split_names(copy, size, separator, &list, &bad_line);
        if (status == CLI_LIST_OK) {
            const char* input = reinterpret_cast<const char*>(data);
            size_t at = 0;
            for (size_t i = 0; i < list.count; i++) {
                size_t n = std::strlen(list.names[i]);
                if (n == 0 || std::memchr(list.names[i], separator, n))
                    std::abort();
                while (at < size && input[at] == separator)
                    at++;
                if (at + n > size || std::memcmp(input + at, list.names[i], n) != 0)
                    std::abort();
                at += n;
            }
        } else if (status != CLI_LIST_NUL_IN_LINE || separator == '\0' || bad_line == 0) {
            std::abort();
        }
        cli_free_name_list(&list);
    }
    return 0;
}
