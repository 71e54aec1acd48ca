// The registry of output names claimed in this run: one lock around a map
// from each output's key to the input that claimed it.
#include "output/output_claims.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/stat.h>

namespace {

struct FileId {
    int known; // dev and ino hold the file's numbers
    dev_t dev;
    ino_t ino;
};

struct ClaimEntry {
    uint64_t serial;
    std::string folder; // the output's folder as first claimed
    FileId folder_id;   // its numbers then
    FileId input;
    std::string input_path;
    int holders; // claims granted and not yet settled
    int written; // a job of this input has left a file under the name
};

std::mutex claims_lock;
uint64_t last_serial = 0; // under claims_lock

// Never destroyed: a detached worker may still claim while the process ends.
std::unordered_map<std::string, ClaimEntry>& claims(void)
{
    static auto* map = new std::unordered_map<std::string, ClaimEntry>;
    return *map;
}

FileId file_id(const char* path, int follow_links)
{
    struct stat st;
    if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0)
        return FileId{0, 0, 0};
    return FileId{1, st.st_dev, st.st_ino};
}

bool same_file(const FileId& a, const FileId& b)
{
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino;
}

// The folder part of `path`: "." for none, "/" for the root.
std::string folder_of(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (!slash)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

} // namespace

int output_claim(const char* output_path, const char* input_path, OutputClaim* claim, char* owner,
                 size_t owner_size)
{
    int saved = errno;
    claim->held = 0;
    const char* slash = strrchr(output_path, '/');
    const char* name = slash ? slash + 1 : output_path;
    std::string folder = folder_of(output_path);
    FileId folder_id = file_id(folder.c_str(), 1);
    if (folder_id.known)
        snprintf(claim->key, sizeof claim->key, "%" PRIuMAX ":%" PRIuMAX "/%s",
                 static_cast<uintmax_t>(folder_id.dev), static_cast<uintmax_t>(folder_id.ino), name);
    else
        snprintf(claim->key, sizeof claim->key, "=%s", output_path);
    FileId input = file_id(input_path, 1);
    // The output's own name, not what a link there points to: the writer
    // replaces a link rather than writing through it.
    FileId output = file_id(output_path, 0);
    claim->existed = output.known;
    claim->dev = output.dev;
    claim->ino = output.ino;
    if (same_file(input, output)) {
        errno = saved;
        return OUTPUT_CLAIM_IS_INPUT;
    }

    std::lock_guard<std::mutex> hold(claims_lock);
    auto [at, fresh] = claims().try_emplace(claim->key);
    ClaimEntry& entry = at->second;
    // A folder that has gone since its claim may have left its numbers to
    // a new one: that claim was for another folder, and a job still
    // settling it finds its entry gone.
    if (!fresh && entry.folder != folder && !same_file(file_id(entry.folder.c_str(), 1), entry.folder_id))
        fresh = true;
    errno = saved;
    if (fresh) {
        entry = ClaimEntry{++last_serial, folder, folder_id, input, input_path, 0, 0};
    } else if (!same_file(entry.input, input) && entry.input_path != input_path) {
        // Neither the same file nor the same path (a file replaced by a new
        // one of its name is still the input the user means).
        if (owner && owner_size > 0)
            snprintf(owner, owner_size, "%s", entry.input_path.c_str());
        return OUTPUT_CLAIM_TAKEN;
    }
    entry.holders++;
    claim->held = 1;
    claim->serial = entry.serial;
    return OUTPUT_CLAIM_OK;
}

void output_claim_settle(OutputClaim* claim, const char* output_path)
{
    if (!claim->held)
        return;
    claim->held = 0;
    int saved = errno;
    // The writer renames a new file over the name: another file there now
    // means the job wrote it.
    FileId now = file_id(output_path, 0);
    errno = saved;
    FileId before{claim->existed, claim->dev, claim->ino};
    int written = now.known && !(before.known && same_file(before, now));
    std::lock_guard<std::mutex> hold(claims_lock);
    auto at = claims().find(claim->key);
    if (at == claims().end() || at->second.serial != claim->serial)
        return;
    ClaimEntry& entry = at->second;
    entry.written |= written;
    if (--entry.holders == 0 && !entry.written)
        claims().erase(at);
}

void output_claims_reset(void)
{
    std::lock_guard<std::mutex> hold(claims_lock);
    claims().clear();
}
