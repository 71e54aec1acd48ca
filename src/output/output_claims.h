// The output files claimed in this run (a command-line batch, the window's
// queue since it started): a job claims its output's name before it writes,
// so that no job replaces a file that another input's job wrote in the same
// run ("x.aac" and "x.mp4" both give "x.wav"), and none writes over its own
// input. Decoding one input again may replace its own output, as it always
// could.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

enum {
    OUTPUT_CLAIM_OK = 0,
    OUTPUT_CLAIM_TAKEN = -1,    // another input's job of this run claimed the output
    OUTPUT_CLAIM_IS_INPUT = -2, // the output is the input file itself (the input links to it)
};

// Room for a claim's key: a folder's device and inode numbers and a name,
// or a whole path.
enum { OUTPUT_CLAIM_KEY_BYTES = PATH_MAX + 48 };

struct OutputClaim {
    int held;                         // granted and not yet settled
    uint64_t serial;                  // of the registry entry it holds
    int existed;                      // something was at the name when it was claimed...
    dev_t dev;                        // ... with these numbers
    ino_t ino;                        //
    char key[OUTPUT_CLAIM_KEY_BYTES]; // the output as the registry knows it
};

// Claims `output_path` for the job that reads `input_path`, atomically
// against jobs on other threads. The output is known by its folder's device
// and inode numbers and its name, so two spellings of one folder meet (by
// the path as given when the folder cannot be looked up). An input is the
// one that claimed the name when it is the same file (device and inode
// numbers) or has the same path. With OUTPUT_CLAIM_TAKEN, the claiming
// input's path is copied into `owner` (`owner_size` bytes, cut to fit).
// Leaves errno as it was.
int output_claim(const char* output_path, const char* input_path, OutputClaim* claim, char* owner,
                 size_t owner_size);

// After the claiming job has ended. A name that none of its input's jobs has
// written (the file there is still the one that was there at the claim) by
// the time the last of them settles is withdrawn, so that another input may
// write it. Does nothing for a claim that was refused.
void output_claim_settle(OutputClaim* claim, const char* output_path);

// Forgets every claim, for tests.
void output_claims_reset(void);
