// Every text a job reports, in one table: the ErrorSink's printf formats
// (each ends in a newline), the sound device's message-box texts and their
// caption. Tests and front ends that look for a message use these names.
#pragma once

// Inputs.
inline constexpr char MSG_OPEN_INPUT[] = "Error opening file: %s\n";
inline constexpr char MSG_INPUT_NOT_REGULAR[] = "Error opening file: %s: not a regular file\n";
inline constexpr char MSG_NO_EXTENSION[] = "File name has no extension: %s\n";
inline constexpr char MSG_UNKNOWN_FILE_TYPE[] = "Unknown output file type %d.\n";
inline constexpr char MSG_NAME_TOO_LONG[] = "File name too long: %s\n";

// The decoder and its libraries.
inline constexpr char MSG_DECODER_INIT[] = "Error initializing decoder library.\n";
inline constexpr char MSG_DECODER_ERROR[] = "Error: %s\n";
inline constexpr char MSG_LOAD_LIBRARY[] = "Error loading library: %s\n";
inline constexpr char MSG_NO_AAC_TRACK[] = "Unable to find correct AAC sound track in the MP4 file.\n";
inline constexpr char MSG_MP4_READ[] = "Reading from MP4 file failed.\n";
inline constexpr char MSG_CHANNELS_CHANGED[] = "Error: The number of channels changed from %u to %u.\n";

// Why an MP4 file's own length was not trusted (its whole stream is then
// decoded), as the command-line front end's line says:
// "x.m4a: length not trusted (several edits); decoded whole".
inline constexpr char MSG_LENGTH_NOT_TRUSTED[] = "%s: length not trusted (%s); decoded whole";
inline constexpr char MSG_TRIM_SEVERAL_EDITS[] = "several edits";
inline constexpr char MSG_TRIM_UNREADABLE_EDITS[] = "an edit list that cannot be read";
inline constexpr char MSG_TRIM_EMPTY_EDIT[] = "an empty edit";
inline constexpr char MSG_TRIM_EDIT_RATE[] = "an edit played at another speed";
inline constexpr char MSG_TRIM_NO_TIMESCALE[] = "a time scale of 0";
inline constexpr char MSG_TRIM_EDIT_PAST_END[] = "the edit list asks for more than the stream holds";
inline constexpr char MSG_TRIM_BAD_TAG[] = "an iTunSMPB tag that cannot be read";
inline constexpr char MSG_TRIM_TAG_PAST_END[] = "iTunSMPB asks for more than the stream holds";
inline constexpr char MSG_TRIM_NEGATIVE_PRIMING[] = "negative priming";
inline constexpr char MSG_TRIM_UNKNOWN_DELAY[] = "no measured decoder delay for this stream";

// The output file.
inline constexpr char MSG_CREATE_OUTPUT[] = "Error creating file: %s\n";
inline constexpr char MSG_OUTPUT_NOT_REGULAR[] = "Error creating file: %s: not a regular file\n";
inline constexpr char MSG_WRITE_OUTPUT[] = "Error writing file: %s\n";
inline constexpr char MSG_TYPE_LIMIT[] = "Error writing file: %s: its file type holds no more than 4 GiB\n";
inline constexpr char MSG_STREAM_TYPE_LIMIT[] =
    "Error writing file: %s: an AIFF stream holds no more than 2 GiB\n";
inline constexpr char MSG_UNSUPPORTED_FORMAT[] = "Unsupported output format %d.\n";
// An output that another input's job of this run wrote (the output, that
// input), and an output that is the job's own input.
inline constexpr char MSG_OUTPUT_CLAIMED[] = "Error creating file: %s: would overwrite the output of %s\n";
inline constexpr char MSG_OUTPUT_IS_INPUT[] = "Error creating file: %s: it is the input file itself\n";
// What a job's output streamed down a descriptor is called in its messages.
inline constexpr char MSG_STREAM_NAME[] = "standard output";

// Tags (notes: the job goes on without what they name).
inline constexpr char MSG_TAG_TEXT_DROPPED[] = "Note: the %s tag is not valid text; it is left out.\n";
inline constexpr char MSG_TAG_NUMBER_DROPPED[] = "Note: the %s tag is no number; it is left out.\n";
inline constexpr char MSG_TAG_CHAPTER_TITLE_DROPPED[] =
    "Note: the title of chapter %u is not valid text; its file gets the input's title.\n";
inline constexpr char MSG_TAG_PICTURE_DROPPED[] =
    "Note: the front cover is larger than %u MiB; it is left out.\n";
inline constexpr char MSG_TAGS_NOT_READ[] = "Note: the input's tags cannot be read (%s); none are written.\n";
inline constexpr char MSG_TAGS_NOT_WRITTEN[] =
    "Note: the tags cannot be written into %s (%s); it holds the audio without them.\n";

// The sound device: through the ErrorSink...
inline constexpr char MSG_CANT_ACCESS[] = "\nCan't access %s\n";
inline constexpr char MSG_DEVICE_NAME[] = "WAVE OUT";
inline constexpr char MSG_DEVICE_STOPPED[] = "\nThe sound device stopped responding.\n";
// ... and in its own message boxes.
inline constexpr char MSG_DEVICE_CAPTION[] = "Error Message . . .";
inline constexpr char MSG_NO_DEVICE[] = "No audio device present.";
inline constexpr char MSG_NO_SOUND_MEMORY[] = "GlobalAlloc failed.";
inline constexpr char MSG_DEVICE_OUT_OF_RANGE[] = "The specified device is out of range.";
inline constexpr char MSG_DEVICE_ALLOCATED[] = "Device is already open.";
inline constexpr char MSG_NO_DRIVER[] = "There is no audio driver in this system.";
inline constexpr char MSG_NO_MEMORY[] = "Unable to allocate sound memory.";
inline constexpr char MSG_BAD_FORMAT[] = "This audio format is not supported.";
inline constexpr char MSG_SYNCHRONOUS[] = "The device is synchronous.";
inline constexpr char MSG_DEVICE_NOT_RESPONDING[] = "The sound device is not responding.";
inline constexpr char MSG_UNKNOWN_MEDIA_ERROR[] = "Unknown media error.";

// The caption of the message-box ErrorSink.
inline constexpr char MSG_ERROR_CAPTION[] = "Error";
