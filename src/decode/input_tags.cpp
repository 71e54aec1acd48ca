// Reading the input's tags through the TagLib module, which is opened only
// for an input that has some to give (an MP4 file, or a raw stream that
// begins with "ID3"), and the notes on what is left out.
#include "decode/input_tags.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "decode/decode.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "platform/regular_file.h"

static void note_dropped(const TagSet* tags)
{
    for (int field = 0; field < TAG_TEXT_COUNT; field++)
        if (tags->dropped & (1u << field))
            job_note(MSG_TAG_TEXT_DROPPED, tag_text_name(field));
    if (tags->dropped & TAG_DROPPED_TRACK)
        job_note(MSG_TAG_NUMBER_DROPPED, "track number");
    if (tags->dropped & TAG_DROPPED_DISC)
        job_note(MSG_TAG_NUMBER_DROPPED, "disc number");
    if (tags->dropped & TAG_DROPPED_PICTURE)
        job_note(MSG_TAG_PICTURE_DROPPED, static_cast<unsigned>(TAG_PICTURE_LIMIT >> 20));
}

int read_input_tags(const char* path, TagSet* tags)
{
    std::memset(tags, 0, sizeof *tags);
    int fd = -1;
    if (open_regular_file(path, &fd) != REGULAR_FILE_OK)
        return 0;
    int mp4 = decodes_as_mp4(path);
    unsigned char head[3];
    if (!mp4 && (pread(fd, head, sizeof head, 0) != sizeof head || std::memcmp(head, "ID3", 3) != 0)) {
        close(fd);
        return 0;
    }
    const char* failure = nullptr;
    const TagLibraryOps* ops = tag_library(&failure);
    if (!ops) {
        close(fd);
        job_note(MSG_TAGS_NOT_READ, failure);
        return 0;
    }
    int status = mp4 ? ops->read_mp4(fd, tags) : ops->read_id3v2(fd, tags);
    int error = errno;
    close(fd);
    if (status == TAG_NO_MEMORY || status == TAG_FAILED) {
        tag_set_free(tags);
        job_note(MSG_TAGS_NOT_READ, status == TAG_NO_MEMORY ? std::strerror(ENOMEM)
                                    : error                 ? std::strerror(error)
                                                            : "TagLib gave up");
        return 0;
    }
    tag_set_check_text(tags);
    note_dropped(tags);
    return !tag_set_empty(tags);
}
