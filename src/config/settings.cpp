// Placeholder: the values and setters only; loading and saving come later.
#include "config/settings.h"

Settings settings{};
JobSettings job_settings{};
const char SETTINGS_FILE_NAME[] = "Brindlewok.ini";

void settings_set_defaults(void) { settings = Settings{64, 64, 8, 0, 1, 1, 1, 1}; }
void settings_load(void) { settings_set_defaults(); }
int settings_read(const char*) { return -1; }
int settings_save(const char*) { return -1; }

void set_job_decode_mode(int32_t value) { job_settings.decode_mode.store(value); }
void set_job_output_format(int32_t value) { job_settings.output_format.store(value); }
void set_job_file_type(int32_t value) { job_settings.file_type.store(value); }
void set_job_object_type(int32_t value) { job_settings.object_type.store(value); }
