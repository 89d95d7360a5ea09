// The update descriptor over arbitrary bytes, as the update server (or
// whatever answers in its place) sends it, checked against a current
// version of 1.0.0.0. Whatever the file holds:
// - a check that reports success has deleted the file;
// - a check that succeeds reports a newer version only above the current
//   one, only with a text, and with a setup reference of one line;
// - a first line that parses as a version is four numbers of at most 65535
//   each, and written back it parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "foundation/kv_file.h"
#include "foundation/kv_ids.h"
#include "root/kv_autoupdtman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static const std::string path = "/tmp/kv_fuzz_updt_" + std::to_string(::getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return 0;
    const uint64_t cur = uint64_t{1} << 48;
    KV_AutoUpdtMan check(KV_FileManId(KV_DsId(1, "Upd", "", ""), 1));
    KV_String setup, text;
    uint64_t found = 0;
    const bool ok = check.process_check(KV_String(path.c_str()), cur, setup, text, found);
    if (ok && KV_File::exists(KV_String(path.c_str())))
        std::abort();
    // A failed check reports nothing, whatever version it read on the way.
    if (ok && found != 0) {
        if (found <= cur || text.empty())
            std::abort();
        for (uint32_t i = 0; i < setup.length(); ++i) {
            if (setup.data()[i] == '\n')
                std::abort();
        }
    }
    ::unlink(path.c_str());

    // The first line alone.
    const std::string all(reinterpret_cast<const char*>(data), size);
    const std::string first = all.substr(0, all.find('\n'));
    uint64_t ver = 0;
    if (first.find('\0') == std::string::npos &&
        KV_AutoUpdtMan::parse_version(KV_String(first.c_str()), ver)) {
        const std::string back =
            std::to_string(ver >> 48) + "." + std::to_string(ver >> 32 & 0xFFFF) + "." +
            std::to_string(ver >> 16 & 0xFFFF) + "." + std::to_string(ver & 0xFFFF);
        uint64_t again = 0;
        if (!KV_AutoUpdtMan::parse_version(KV_String(back.c_str()), again) || again != ver)
            std::abort();
    }
    return 0;
}
