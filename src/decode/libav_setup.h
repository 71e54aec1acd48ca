// The process-wide settings of the FFmpeg libraries (libavformat for MP4,
// libswresample for dither), made once before their first use.
#pragma once

// Silences the libraries' own logging, which would print straight to
// stderr (failures reach the user through the ErrorSink instead), and caps
// any single allocation of theirs. Cheap after the first call; any thread.
void libav_setup(void);
