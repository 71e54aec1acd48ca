// Message box dispatch, with the stderr default.
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// platform_message_box calls through this atomic pointer, so it can be replaced while other
// threads show boxes; calls already begun finish in the old function.
static std::atomic<MessageBoxFn> message_box_impl{stderr_message_box};

int stderr_message_box(const char* caption, const char* text, int)
{
    // An empty text still gets its newline; n > 0 prevents reading text[-1].
    size_t n = strlen(text);
    fprintf(stderr, "%s: %s%s", caption, text, (n > 0 && text[n - 1] == '\n') ? "" : "\n");
    fflush(stderr);
    return MESSAGE_BOX_OK;
}

int platform_message_box(const char* caption, const char* text, int icon)
{
    return message_box_impl.load()(caption, text, icon);
}

// Null never reaches the pointer, so platform_message_box calls it unchecked.
void platform_set_message_box(MessageBoxFn fn) { message_box_impl.store(fn ? fn : stderr_message_box); }
