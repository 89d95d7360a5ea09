// The copy plan of one folder pair: the file entries that a copy or move
// request copies, each with its copy sub-log and the observers of the
// elementary copies started for it.
//
// Threads: an entry is used by one thread at a time: the transfer worker's,
// or the thread that copies the file while the batch is shared out (handed
// over and back through the batch's queue and the thread's end); the
// elementary copies that run on the file managers' workers reach its
// sub-log, not the entry.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/kv_filedata.h"
#include "foundation/kv_path.h"
#include "foundation/kv_string.h"
#include "foundation/kvtl.h"
#include "requests/kv_filereqtask.h"
#include "transfers/kv_tavotrans.h"
#include "transfers/kv_translogcp.h"

class KV_FileReqTransCp;

class KV_TavoTrans::KV_DirEntryCp
{
public:
    // State flags of the last copy attempt.
    static constexpr uint8_t READ_INCOMPLETE = 1;
    static constexpr uint8_t WRITE_INCOMPLETE = 2;
    static constexpr uint8_t RESTART = 4;
    // Beside RESTART, no failure of its own: the source half ended as
    // complete with another length than the source entry lists.
    static constexpr uint8_t LENGTH_WRONG = 8;
    // The file took its name on the thread that copied it (no check
    // followed its copy); with SETTLE_FAILED it could not, for the reason
    // settle_err gives.
    static constexpr uint8_t SETTLED = 16;
    static constexpr uint8_t SETTLE_FAILED = 32;

    // An entry for the existing sub-log file `log_name`, which the caller
    // restores.
    KV_DirEntryCp(KV_FileReqTransCp& req, const KV_String& log_name);
    // An entry with a new sub-log for the source entry `fd`.
    KV_DirEntryCp(KV_FileReqTransCp& req, const KV_String& src_name, const KV_FileData& fd,
                  const KV_PathDef& src, const KV_PathDef& dst);
    KV_DirEntryCp(const KV_DirEntryCp&) = delete;
    KV_DirEntryCp& operator=(const KV_DirEntryCp&) = delete;
    // The elementary copies of the entry must have ended.
    ~KV_DirEntryCp();

    KV_TransLogCp& log() { return log_; }
    void set_flag(uint8_t mask) { state |= mask; }
    bool test_flag(uint8_t mask) const { return (state & mask) != 0; }
    uint8_t flags() const { return state; }
    // Takes the observer over; false (the caller still owns it) when the
    // list refuses it.
    bool add_obs(KV_FileReqObs* obs);
    // Until every elementary copy of the entry has been processed.
    void wait();
    // Forgets the last attempt: state, refusal, observers and the waiting
    // store step. An unsegmented copy goes back to its single placeholder
    // fragment.
    bool reset();
    const KV_String& settle_err() const { return settle_err_; }
    void set_settle_err(const KV_String& err) { settle_err_ = err; }
    // The destination names of files of the same folder, listed before this
    // one, that a folder folding names takes for this file's name or its
    // temporary name (kv_fold_name): there they are one entry, so the file
    // is never copied beside them, nor onto what they wrote.
    const std::vector<KV_String>& folded_with() const { return folded_with_; }
    void set_folded_with(std::vector<KV_String> names) { folded_with_ = std::move(names); }

private:
    void free_obs();

    KVTL::KV_ListPtr<KV_FileReqObs> obs_;
    KV_TransLogCp log_;
    KV_String settle_err_;
    std::vector<KV_String> folded_with_;
    uint8_t state = 0;
};

// The plan of one folder; owns its entries.
class KV_DirEntryCpList : public KVTL::KV_ListPtr<KV_TavoTrans::KV_DirEntryCp>
{
public:
    KV_DirEntryCpList() = default;
    KV_DirEntryCpList(const KV_DirEntryCpList&) = delete;
    KV_DirEntryCpList& operator=(const KV_DirEntryCpList&) = delete;
    ~KV_DirEntryCpList() override { free(); }
    void free();
    // Takes `e` out of the list (not freed); false when it is not there.
    bool take(KV_TavoTrans::KV_DirEntryCp* e);
};
