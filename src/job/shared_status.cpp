// The one SharedStatus instance; zero-initialised at load.
#include "job/shared_status.h"

// Holds the status the threads share and copies it out field by field, without a lock.
SharedStatus shared_status{};

void read_shared_status(StatusReading* out)
{
    // The default sequentially consistent loads keep this read ahead of the total's.
    out->files_remaining = shared_status.files_remaining.load();
    out->files_total = shared_status.files_total.load();
    out->fraction = shared_status.fraction.load();
    out->current_file_name = shared_status.current_file_name.load();
    out->decoding = shared_status.decoding.load();
}
