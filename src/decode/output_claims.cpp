// The run's claimed output names: an open-addressing hash table under one
// lock, each entry one allocation holding the output name and its input.
#include "decode/output_claims.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct Claim {
    uint64_t hash;
    char* output; // "output\0input\0", one allocation; null: a free slot
    const char* input;
};

std::mutex claims_lock;
Claim* slots = nullptr; // under claims_lock
size_t slot_count = 0;  // a power of two, or 0
size_t used = 0;

// FNV-1a over the name's bytes.
uint64_t hash_of(const char* text)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        h = (h ^ *p) * 1099511628211ull;
    return h;
}

Claim* find_slot(Claim* table, size_t count, uint64_t hash, const char* output)
{
    for (size_t i = hash & (count - 1);; i = (i + 1) & (count - 1)) {
        Claim* c = &table[i];
        if (!c->output || (c->hash == hash && strcmp(c->output, output) == 0))
            return c;
    }
}

// Keeps the table at most half full. 0, or -1 without memory.
int make_room(void)
{
    if ((used + 1) * 2 <= slot_count)
        return 0;
    size_t count = slot_count ? slot_count * 2 : 64;
    Claim* table = static_cast<Claim*>(std::calloc(count, sizeof(Claim)));
    if (!table)
        return -1;
    for (size_t i = 0; i < slot_count; i++)
        if (slots[i].output)
            *find_slot(table, count, slots[i].hash, slots[i].output) = slots[i];
    std::free(slots);
    slots = table;
    slot_count = count;
    return 0;
}

} // namespace

int output_claim(const char* output_path, const char* input_path, const char** holder)
{
    std::lock_guard<std::mutex> hold(claims_lock);
    if (make_room() != 0)
        return OUTPUT_CLAIM_NO_MEMORY;
    uint64_t hash = hash_of(output_path);
    Claim* c = find_slot(slots, slot_count, hash, output_path);
    if (c->output) {
        if (strcmp(c->input, input_path) == 0)
            return OUTPUT_CLAIM_OK;
        if (holder)
            *holder = c->input;
        return OUTPUT_CLAIM_TAKEN;
    }
    size_t output_length = strlen(output_path);
    size_t input_length = strlen(input_path);
    char* names = static_cast<char*>(std::malloc(output_length + input_length + 2));
    if (!names)
        return OUTPUT_CLAIM_NO_MEMORY;
    std::memcpy(names, output_path, output_length + 1);
    std::memcpy(names + output_length + 1, input_path, input_length + 1);
    *c = Claim{hash, names, names + output_length + 1};
    used++;
    return OUTPUT_CLAIM_OK;
}

void output_claims_clear(void)
{
    std::lock_guard<std::mutex> hold(claims_lock);
    for (size_t i = 0; i < slot_count; i++)
        std::free(slots[i].output);
    std::free(slots);
    slots = nullptr;
    slot_count = 0;
    used = 0;
}
