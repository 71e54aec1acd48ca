// The decoding pipeline's entry point: derives the output file's name from
// the input's and sends the job to the MP4 or the raw AAC decode loop.
#include <cctype>
#include <climits>
#include <cstring>

#include "config/error_sink.h"
#include "decode/decode.h"

// Indexed by FileType; codes 1 to 4 only.
static const char* const output_extension_table[] = {nullptr, ".wav", ".aif", ".au", ".au"};

// The input's extension begins with ".mp4", in any letter case.
static int is_mp4_extension(const char* dot)
{
    static const char mp4[] = ".mp4";
    for (int i = 0; i < 4; i++) {
        if (dot[i] == '\0' || std::tolower(static_cast<unsigned char>(dot[i])) != mp4[i])
            return 0;
    }
    return 1;
}

int run_decode_job(const DecodeJob* job)
{
    if (!job || !job->input_path)
        return 0;
    const char* input = job->input_path;

    // The extension is the file name's: a dot in a folder name would make the
    // output land beside the folder under the folder's name.
    const char* name = strrchr(input, '/');
    name = name ? name + 1 : input;
    const char* dot = strrchr(name, '.');
    if (!dot) {
        current_error_sink()("File name has no extension: %s\n", input);
        return 0;
    }
    int32_t file_type = job->file_type;
    if (file_type < 1 || file_type > 4) {
        current_error_sink()("Unknown output file type %d.\n", static_cast<int>(file_type));
        return 0;
    }

    // Everything from the dot is replaced by the file type's extension. The
    // buffer holds any path the system can open; a longer one is refused
    // rather than cut into the name of some other file.
    char output_path[PATH_MAX];
    const char* extension = output_extension_table[file_type];
    size_t stem = static_cast<size_t>(dot - input);
    size_t extension_length = strlen(extension);
    if (stem + extension_length >= sizeof output_path) {
        current_error_sink()("File name too long: %s\n", input);
        return 0;
    }
    memcpy(output_path, input, stem);
    memcpy(output_path + stem, extension, extension_length + 1);

    if (is_mp4_extension(dot))
        decode_mp4_file(output_path, job);
    else
        decode_aac_stream(output_path, 0, job);
    return 0;
}
