/*
 * Implements task identity and the observer's shared state. Tasks compare by type, then by id. The
 * observer keeps its status and value in atomics, while the refusal kind and text share one mutex,
 * so refused() returns a kind and reason that were set together.
 */
#include "requests/kv_filereqtask.h"

KV_FileReqTask::~KV_FileReqTask() = default;

void KV_FileReqTask::destr_clone(KV_FileReqTask* t)
{
    delete t;
}

bool KV_FileReqTask::operator<(const KV_FileReqTask* other) const
{
    if (other == nullptr)
        return false;
    // Type is cast to signed before comparing, so type 1 with id 9 sorts before type 2 with id 1.
    const auto a = static_cast<int32_t>(type());
    const auto b = static_cast<int32_t>(other->type());
    if (a != b)
        return a < b;
    return id_ < other->id_;
}

bool KV_FileReqTask::operator==(const KV_FileReqTask* other) const
{
    return other != nullptr && type() == other->type() && id_ == other->id_;
}

uint8_t KV_FileReqObs::refused(KV_String& why) const
{
    std::lock_guard<std::mutex> g(refused_lock);
    why = refusal_;
    return refused_;
}

void KV_FileReqObs::set_refused(uint8_t kind, const KV_String& why)
{
    std::lock_guard<std::mutex> g(refused_lock);
    refused_ = kind;
    refusal_ = why;
}

void KV_FileReqObs::set(KV_REQ_STAT status, bool signal, uint32_t value)
{
    // These release stores pair with the acquire loads in status() and value().
    status_.store(status, std::memory_order_release);
    value_.store(value, std::memory_order_release);
    if (!signal) {
        // Bound to a new request: an earlier one's refusal says nothing of it.
        std::lock_guard<std::mutex> g(refused_lock);
        refused_ = 0;
        refusal_.clear();
    }
    if (signal)
        KV_Event::set();
}
