// The output names claimed in one run, so that two inputs that would write
// one name are told apart: the first job to claim a name writes it, a later
// one for another input fails instead of replacing that output.
#pragma once

enum {
    OUTPUT_CLAIM_OK = 0,         // the name is this input's
    OUTPUT_CLAIM_TAKEN = 1,      // another input claimed it first
    OUTPUT_CLAIM_NO_MEMORY = -1, // nothing recorded
};

// Claims `output_path` (the final name, as the job writes it) for
// `input_path`. OUTPUT_CLAIM_OK when nobody held it, or the same input (the
// same text) did; OUTPUT_CLAIM_TAKEN with `*holder` set to the input that
// holds it (a copy that lives until output_claims_clear). Any thread.
int output_claim(const char* output_path, const char* input_path, const char** holder);

// Forgets every claim.
void output_claims_clear(void);
