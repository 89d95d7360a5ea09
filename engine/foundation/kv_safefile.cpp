#include "foundation/kv_safefile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "foundation/posix_fs.h"
#include "foundation/private_fs.h"

namespace {

// The folder that holds name: what comes before its last '/', "/" for a name
// right below the root, "." for a name without a folder part.
KV_String folder_of(const KV_String& name)
{
    const char* text = name.data();
    const char* slash = std::strrchr(text, '/');
    if (slash == nullptr)
        return KV_String(".");
    return slash == text ? KV_String("/") : name.part(0, static_cast<uint32_t>(slash - text));
}

} // namespace

KV_SafeFile::KV_SafeFile(const KV_String& name) : name_(name), next_(name + ".new") {}

KV_SafeFile::~KV_SafeFile()
{
    discard();
}

bool KV_SafeFile::open()
{
    discard();
    if (name_.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!kv_remove_tree(next_.data()) && errno != ENOENT)
        return false;
    // O_EXCL: the file is ours from its creation on; 0600 whatever the
    // umask, since the stores hold passwords and trust decisions, and the
    // rename gives the stored file that mode (a wider one is narrowed so).
    const int fd = kv_private_open(next_.data(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 || !file_.open_fd(fd, next_, "wb"))
        return false;
    begun_ = true;
    return true;
}

bool KV_SafeFile::opened() const
{
    return file_.opened();
}

bool KV_SafeFile::close()
{
    discard();
    return true;
}

uint32_t KV_SafeFile::read(void*, uint32_t)
{
    return 0;
}

uint32_t KV_SafeFile::write(const unsigned char* src, uint32_t n)
{
    const uint32_t done = file_.write(src, n);
    if (done != n)
        short_ = true;
    return done;
}

bool KV_SafeFile::sync()
{
    if (synced_)
        return true;
    if (!file_.opened()) {
        errno = EBADF;
        return false;
    }
    bool ok = !short_ && file_.flush(true);
    const int err = errno;
    file_.close();
    if (!ok) {
        discard();
        errno = err;
        return false;
    }
    synced_ = true;
    return true;
}

bool KV_SafeFile::commit()
{
    if (!sync())
        return false;
    if (!KV_File::rename(next_, name_)) {
        const int err = errno;
        discard();
        errno = err;
        return false;
    }
    begun_ = false;
    synced_ = false;
    // A folder that refuses the sync still holds the complete new file.
    kv_sync_dir(folder_of(name_).data());
    return true;
}

void KV_SafeFile::discard()
{
    file_.close();
    if (begun_) {
        const int err = errno;
        kv_remove_tree(next_.data());
        errno = err;
    }
    begun_ = false;
    short_ = false;
    synced_ = false;
}
