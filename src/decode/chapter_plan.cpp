// Chapter starts turned into output frames, and the chapters' file names.
#include "decode/chapter_plan.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "decode/file_names.h"

// The chapter's start in output frames after `lead`: rounded to the nearest
// frame, never before the lead.
static uint64_t start_frame(const Mp4Chapter* c, uint32_t rate, uint64_t lead)
{
    if (c->start <= 0 || c->time_num <= 0 || c->time_den <= 0)
        return lead;
    __int128 ticks = static_cast<__int128>(c->start) * c->time_num * rate;
    __int128 frames = (ticks + c->time_den / 2) / c->time_den;
    const __int128 limit = static_cast<__int128>(1) << 62;
    return frames > limit ? static_cast<uint64_t>(limit) : lead + static_cast<uint64_t>(frames);
}

void release_chapter_outputs(ChapterOutputs* plan)
{
    for (uint32_t i = 0; plan->outputs && i < plan->count; i++) {
        free(const_cast<char*>(plan->outputs[i].path));
        free(const_cast<char*>(plan->outputs[i].title));
    }
    free(plan->outputs);
    plan->outputs = nullptr;
    plan->count = 0;
}

int plan_chapter_outputs(const Mp4Chapter* chapters, uint32_t count, const char* output_path, uint32_t rate,
                         uint64_t lead, ChapterOutputs* plan)
{
    plan->count = 0;
    plan->outputs = nullptr;
    if (count == 0)
        return CHAPTERS_OK;
    uint32_t* order = static_cast<uint32_t*>(malloc(count * sizeof *order));
    uint64_t* starts = static_cast<uint64_t*>(malloc(count * sizeof *starts));
    SinkOutput* outputs = static_cast<SinkOutput*>(calloc(count, sizeof *outputs));
    if (!order || !starts || !outputs) {
        free(order);
        free(starts);
        free(outputs);
        return CHAPTERS_NO_MEMORY;
    }
    // Stable insertion sort by start: chapters that start together keep
    // the file's order.
    for (uint32_t i = 0; i < count; i++) {
        uint64_t start = start_frame(&chapters[i], rate, lead);
        uint32_t at = i;
        while (at > 0 && starts[at - 1] > start) {
            starts[at] = starts[at - 1];
            order[at] = order[at - 1];
            at--;
        }
        starts[at] = start;
        order[at] = i;
    }
    starts[0] = 0; // the first chapter takes the priming too, when it is not cut
    plan->outputs = outputs;
    int status = CHAPTERS_OK;
    char path[PATH_MAX];
    for (uint32_t k = 0; k < count && status == CHAPTERS_OK; k++) {
        // Empty: the next chapter starts at the same frame.
        if (k + 1 < count && starts[k + 1] <= starts[k])
            continue;
        const Mp4Chapter* c = &chapters[order[k]];
        status = chapter_output_path(output_path, k + 1, count, c->title, path, sizeof path);
        if (status != OUTPUT_NAME_OK)
            break;
        SinkOutput* out = &outputs[plan->count];
        out->start = starts[k];
        out->path = strdup(path);
        out->title = strdup(c->title);
        if (out->path || out->title)
            plan->count++;
        if (!out->path || !out->title)
            status = CHAPTERS_NO_MEMORY;
    }
    free(order);
    free(starts);
    if (status != CHAPTERS_OK)
        release_chapter_outputs(plan);
    return status;
}
