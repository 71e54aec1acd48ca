// The decoding pipeline's entry point: derives the output file's name from
// the input's (beside it, or in the job's output folder; a stream has none)
// and sends the job to the MP4 or the raw AAC decode loop.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "decode/decode.h"
#include "decode/file_names.h"
#include "decode/input_tags.h"
#include "job/error_sink.h"
#include "job/messages.h"
#include "output/output_claims.h"
#include "platform/regular_file.h"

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

int decodes_as_mp4(const char* input_path)
{
    // A dot in a folder name does not count.
    const char* name = strrchr(input_path, '/');
    name = name ? name + 1 : input_path;
    const char* dot = strrchr(name, '.');
    if (!dot)
        return 0;
    // ".m4a" and ".m4b", the usual names of AAC in MP4, are MP4 files too.
    return is_mp4_extension(dot) || has_extension(dot, ".m4a") || has_extension(dot, ".m4b");
}

int open_decode_input(const char* path)
{
    int fd = -1;
    switch (open_regular_file(path, &fd)) {
    case REGULAR_FILE_OK:
        return fd;
    case REGULAR_FILE_NOT_REGULAR:
        current_error_sink()(MSG_INPUT_NOT_REGULAR, path);
        return -1;
    default:
        current_error_sink()(MSG_OPEN_INPUT, path);
        return -1;
    }
}

int run_decode_job(const DecodeJob* job)
{
    if (!job || !job->input_path)
        return 0;
    // A message's errno text must come from the job's own failed operation,
    // never from whatever ran on this thread before.
    errno = 0;
    const char* input = job->input_path;

    // The buffer holds any path the system can open; a longer one is refused
    // rather than cut into the name of some other file.
    char output_path[PATH_MAX];
    int named = job->output_dir ? output_path_in_dir(input, job->file_type, job->output_dir, output_path,
                                                     sizeof output_path)
                                : output_path_for(input, job->file_type, output_path, sizeof output_path);
    switch (named) {
    case OUTPUT_NAME_NO_EXTENSION:
        current_error_sink()(MSG_NO_EXTENSION, input);
        return 0;
    case OUTPUT_NAME_BAD_TYPE:
        current_error_sink()(MSG_UNKNOWN_FILE_TYPE, static_cast<int>(job->file_type));
        return 0;
    case OUTPUT_NAME_TOO_LONG:
        current_error_sink()(MSG_NAME_TOO_LONG, input);
        return 0;
    }
    // A stream has no name: messages call it so, and nothing is claimed.
    const int to_stream = job->mode != DECODE_MODE_PLAYBACK && job->output_fd >= 0;
    if (to_stream)
        std::snprintf(output_path, sizeof output_path, "%s", MSG_STREAM_NAME);
    // The final name is claimed before anything is written: within one run
    // no job replaces another input's output ("x.aac" and "x.mp4" both give
    // "x.wav", and so do "a/x.aac" and "b/x.aac" in one output folder), and
    // none writes over its own input.
    const int to_file = job->mode != DECODE_MODE_PLAYBACK && !to_stream;
    OutputClaim claim;
    claim.held = 0;
    if (to_file) {
        char owner[PATH_MAX];
        switch (output_claim(output_path, input, &claim, owner, sizeof owner)) {
        case OUTPUT_CLAIM_TAKEN:
            current_error_sink()(MSG_OUTPUT_CLAIMED, output_path, owner);
            return 0;
        case OUTPUT_CLAIM_IS_INPUT:
            current_error_sink()(MSG_OUTPUT_IS_INPUT, output_path);
            return 0;
        }
    }
    // Read before decoding, so that every output of the job can carry them.
    TagSet tags = {};
    const TagSet* output_tags = nullptr;
    if (job->tags && to_file && read_input_tags(input, &tags))
        output_tags = &tags;
    // The container follows the file name's extension (output_path_for has
    // checked there is one).
    if (decodes_as_mp4(input))
        decode_mp4_file(output_path, job, output_tags);
    else
        decode_aac_stream(output_path, job, output_tags);
    output_claim_settle(&claim, output_path);
    tag_set_free(&tags);
    return 0;
}
