/*
 * Keeps trusted SSH host keys as entries that pair the store's frame (id, host, two fingerprint
 * texts) with a key blob, and answers lookups on them under the store's lock. An entry is written
 * and read frame first, then the key. add builds an entry for the next free id through replace_new
 * and picks its place so that RSA and DSA entries stay ahead of the Ed25519 and ECDSA ones.
 */
#include "ssh/kv_sshkeyman.h"

#include <mutex>

// ---------------------------------------------------------------------------
// KV_SshKeyEntry

KV_SshKeyEntry::KV_SshKeyEntry(uint32_t id, const KV_String& name, const KV_SshKey& key,
                               const KV_String& descr1, const KV_String& descr2)
    : KV_CKEntry(id, name, descr1, descr2), key_(key)
{
}

KV_SshKeyEntry& KV_SshKeyEntry::operator=(const KV_SshKeyEntry& other)
{
    if (this != &other) {
        KV_CKEntry::operator=(other);
        // A key assignment refuses an empty source and keeps what it had.
        if (!(key_ = other.key_))
            key_.clear();
    }
    return *this;
}

KV_SshKeyEntry::~KV_SshKeyEntry() = default;

bool KV_SshKeyEntry::write(KV_Storage& st) const
{
    // The frame goes first and the blob follows only when it succeeded; read depends on this same
    // order.
    return KV_CKEntry::write(st) && key_.write(st);
}

bool KV_SshKeyEntry::read(KV_Storage& st)
{
    return KV_CKEntry::read(st) && key_.read(st);
}

bool KV_SshKeyEntry::operator==(const KV_SshKeyEntry& other) const
{
    // Empty keys equal nothing, so an entry whose key is empty never matches, not even itself.
    return KV_CKEntry::operator==(other) && key_ == other.key_;
}

// ---------------------------------------------------------------------------
// KV_SshKeyMan

KV_SshKeyMan::KV_SshKeyMan()
{
    list_.set_grow(18);
}

bool KV_SshKeyMan::valid(const KV_SshKey& key, const KV_String& host)
{
    // The probe has id 0 and empty fingerprint texts, so a match must rest on the host and the key
    // compared by operator==.
    return holds(KV_SshKeyEntry(0, host, key, KV_String(), KV_String()));
}

uint32_t KV_SshKeyMan::types(const KV_String& host)
{
    std::lock_guard<KV_CKMan> guard(*this);
    uint32_t mask = 0;
    // Only the frame is compared here, so every entry of the host counts, whatever its key. For an
    // RSA (2) and an Ed25519 (4) entry the mask is 4 | 16 = 0x14.
    const KV_CKEntry probe(0, host, KV_String(), KV_String());
    for (uint32_t i = 0; i < list_.size(); ++i) {
        const KV_SshKeyEntry& e = list_.at(i);
        const int32_t t = e.key().type();
        // The range check keeps the shift below 32 bits and leaves out empty keys (type 0).
        if (static_cast<const KV_CKEntry&>(e) == probe && t > 0 && t < 32)
            mask |= 1u << t;
    }
    return mask;
}

KV_String KV_SshKeyMan::kind(uint32_t id)
{
    std::lock_guard<KV_CKMan> guard(*this);
    for (uint32_t i = 0; i < list_.size(); ++i) {
        // Ids are looked up linearly; the first entry with the id wins, and its kind is copied
        // while the lock is still held.
        if (list_.at(i).id() == id)
            return KV_String(list_.at(i).key().kind());
    }
    return KV_String();
}

namespace {

// Kinds an older reader knows.
bool old_kind(const KV_SshKey& key)
{
    return key.type() == KV_SSH_KEY_RSA || key.type() == KV_SSH_KEY_DSA;
}

} // namespace

bool KV_SshKeyMan::add(const KV_SshKey& key, const KV_String& host, const KV_String& descr,
                       const KV_String& descr2)
{
    const KV_SshKeyEntry probe(0, host, key, KV_String(), KV_String());
    // Only a key that can be stored is taken: it must have a blob.
    if (!probe.key().ssh2())
        return false;
    // Worked out once and captured by value, so the placing lambda does not depend on key.
    const bool old = old_kind(key);
    return replace_new(
        probe, [&](uint32_t id) { return KV_SshKeyEntry(id, host, key, descr, descr2); },
        [old](const KVTL::KV_ListVal<KV_SshKeyEntry>& list) {
            // For the list RSA, DSA, Ed25519, a new RSA key gets index 2, in front of the Ed25519
            // entry; a new ECDSA key gets the size, 3.
            uint32_t i = 0;
            if (old)
                while (i < list.size() && old_kind(list.at(i).key()))
                    ++i;
            return old ? i : list.size();
        });
}
