/*
 * Implements the per-worker table behind the user interface's worker views. A KV_TavoInfo holds
 * one worker's sessions, texts, connection state, refusal and a capped log.
 * KV_TavoInfoMan::process_ntf sorts each message by type, gets or creates the worker's info
 * through init, updates it, and then calls inform so that every registered receiver hears what
 * changed. reg replays the known workers to a new receiver only. status and min_conn read the
 * whole map to build one summary text or to pick the workers that still need a login.
 */
#include "requests/kv_tavoinfo.h"

#include <new>

#include "foundation/kv_msg.h"
#include "requests/kv_reqmsg.h"
#include "requests/kv_sessinfo.h"

// ---------------------------------------------------------------------------
// KV_TavoInfo

KV_TavoInfo::KV_TavoInfo() : status_text("Ready"), conn(KV_TAVO_CONN_NONE) {}

KV_TavoInfo::KV_TavoInfo(const KV_TavoInfo& other)
    : sess_ctrl(other.sess_ctrl), sess_data(other.sess_data), status_text(other.status_text),
      detail_text(other.detail_text), conn(other.conn), refused(other.refused),
      refusal(other.refusal)
{
}

// Assignment overwrites only the state fields; the target keeps its own log, just as the copy
// constructor starts without one.
KV_TavoInfo& KV_TavoInfo::operator=(const KV_TavoInfo& other)
{
    if (this != &other) {
        sess_ctrl = other.sess_ctrl;
        sess_data = other.sess_data;
        status_text = other.status_text;
        conn = other.conn;
        refused = other.refused;
        refusal = other.refusal;
        detail_text = other.detail_text;
    }
    return *this;
}

KV_TavoInfo::~KV_TavoInfo()
{
    list_log_.clear();
}

bool KV_TavoInfo::add_log(const KV_SessLogInfo& line)
{
    // A loop, not a single drop, so the log ends below max_log even if it grew past the cap. With
    // 256 lines, one is removed and the append brings it back to 256. If a removal fails, nothing
    // is appended.
    while (list_log_.size() >= max_log) {
        if (!list_log_.remove_at(0)) {
            return false;
        }
    }
    return list_log_.add(line);
}

// ---------------------------------------------------------------------------
// KV_TavoInfoMan

KV_TavoInfoMan::KV_TavoInfoMan() = default;

KV_TavoInfoMan::~KV_TavoInfoMan()
{
    map_info_.delete_all();
    map_info_.clear();
    list_recv.clear();
}

const KV_TavoInfo* KV_TavoInfoMan::at(unsigned int id) const
{
    return map_info_.find(id);
}

KV_TavoInfo* KV_TavoInfoMan::init(unsigned int id)
{
    // An existing info is returned untouched, so repeated messages about one worker never reset
    // its other fields.
    KV_TavoInfo* info = map_info_.find(id);
    if (info) {
        return info;
    }
    info = new (std::nothrow) KV_TavoInfo;
    if (!info) {
        return nullptr;
    }
    // If the map rejects the new info, it is deleted here and the caller only sees null.
    if (!map_info_.add(id, info)) {
        delete info;
        return nullptr;
    }
    return info;
}

void KV_TavoInfoMan::inform(unsigned int id, KV_TAVO_NTF_TYPE kind, KV_TavoInfoNtfRecv* only)
{
    for (uint32_t i = 0; i < list_recv.size(); ++i) {
        KV_TavoInfoNtfRecv* recv = list_recv.at(i);
        // Null entries are skipped. When `only` is set, every other receiver is passed over.
        if (!recv || (only && recv != only)) {
            continue;
        }
        recv->notify(id, kind);
    }
}

bool KV_TavoInfoMan::reg(KV_TavoInfoNtfRecv* recv)
{
    if (!list_recv.add(recv)) {
        return false;
    }
    // The walk runs after the add and passes `recv` as `only`, so receivers that were already
    // registered are not told again.
    KVTL::KV_HMapPtrIterator<unsigned int, KV_TavoInfo> it(map_info_);
    for (it.first(); !it.end(); it.next()) {
        inform(it.key(), KV_TAVO_NTF_TYPE_CHANGED, recv);
    }
    return true;
}

bool KV_TavoInfoMan::unreg(KV_TavoInfoNtfRecv* recv)
{
    return list_recv.remove(recv);
}

bool KV_TavoInfoMan::process_ntf(const KV_Msg* msg)
{
    if (!msg) {
        // A null message counts as handled.
        return true;
    }
    switch (msg->type()) {
    case KV_MSG_TAVO: {
        const auto* m = static_cast<const KV_MsgTavoNtf*>(msg);
        switch (m->ntf) {
        case KV_TAVO_NTF_ADDED:
        case KV_TAVO_NTF_STATUS: {
            // Both notices create the info if needed, so a status notice for an unknown worker
            // adds that worker.
            KV_TavoInfo* info = init(m->tavo_id);
            if (!info) {
                return false;
            }
            info->status_text = m->text1;
            info->detail_text = m->text2;
            inform(m->tavo_id, KV_TAVO_NTF_TYPE_CHANGED, nullptr);
            return true;
        }
        case KV_TAVO_NTF_REMOVED:
            // A failed removal returns false before inform, so receivers never hear about a worker
            // that had no info.
            if (!map_info_.remove(m->tavo_id)) {
                return false;
            }
            inform(m->tavo_id, KV_TAVO_NTF_TYPE_REMOVED, nullptr);
            return true;
        default:
            // The worker set changed: the file manager's views reread the
            // pool themselves; nothing here depends on it.
            return true;
        }
    }
    case KV_MSG_SESS: {
        const auto* m = static_cast<const KV_MsgSessNtf*>(msg);
        // Id 0 stands for all sessions together, not for a worker.
        if (m->tavo_id == 0) {
            return true;
        }
        KV_TavoInfo* info = init(m->tavo_id);
        if (!info) {
            return false;
        }
        const KV_SessInfo& sess = m->info;
        switch (sess.type()) {
        case KV_SESS_TYPE_FTP_CTRL:
            info->sess_ctrl = sess;
            // A running control session leaves `conn` alone, because login-state messages raise
            // it. Only a stopped one resets it.
            if (!sess.running()) {
                info->conn = KV_TAVO_CONN_NONE;
            }
            break;
        case KV_SESS_TYPE_FTP_DATA:
            // A data connection comes and goes with every transfer; the
            // worker stays connected through its control session.
            info->sess_data = sess;
            break;
        case KV_SESS_TYPE_HTTP:
            // HTTP has no login step: a running session is all there is.
            info->sess_ctrl = sess;
            info->sess_data = sess;
            info->conn = sess.running() ? KV_TAVO_CONN_CONNECTED : KV_TAVO_CONN_NONE;
            break;
        case KV_SESS_TYPE_SSH:
            info->sess_ctrl = sess;
            info->sess_data = sess;
            if (!sess.running()) {
                info->conn = KV_TAVO_CONN_NONE;
            }
            break;
        default:
            break;
        }
        inform(m->tavo_id, KV_TAVO_NTF_TYPE_CHANGED, nullptr);
        return true;
    }
    case KV_MSG_SESS_LOG: {
        const auto* m = static_cast<const KV_MsgSessLog*>(msg);
        KV_TavoInfo* info = init(m->tavo_id);
        if (!info || !info->add_log(m->info)) {
            return false;
        }
        inform(m->tavo_id, KV_TAVO_NTF_TYPE_LOG, nullptr);
        return true;
    }
    case KV_MSG_LOGIN_STAT: {
        const auto* m = static_cast<const KV_MsgLoginStatNtf*>(msg);
        KV_TavoInfo* info = init(m->tavo_id);
        if (!info) {
            return false;
        }
        // The raw login state is stored, so it can hold values outside KV_TAVO_CONN.
        info->conn = static_cast<int>(m->status);
        // Any other state leaves `refused` as it was. A worker that reconnects after a refusal
        // stays marked until it logs in.
        if (m->status == KV_LOGIN_STATUS_REFUSED) {
            info->refused = true;
            info->refusal = m->words;
        } else if (m->status == KV_LOGIN_STATUS_LOGGED_IN) {
            info->refused = false;
            info->refusal = KV_String();
        }
        inform(m->tavo_id, KV_TAVO_NTF_TYPE_CHANGED, nullptr);
        return true;
    }
    default:
        return true;
    }
}

void KV_TavoInfoMan::status(KV_String& out, KV_CONN_CLR& clr) const
{
    int best = KV_TAVO_CONN_NONE;
    uint32_t count = 0;
    uint32_t refused = 0;
    bool logged_in = false;
    KVTL::KV_HMapPtrIterator<unsigned int, KV_TavoInfo> it(map_info_);
    for (it.first(); !it.end(); it.next()) {
        const int conn = it.value()->conn;
        // The first info sets the baseline. A higher state restarts the count at 1. For states 1,
        // 2, 2, best ends at 2 with count 2.
        if (count == 0 || conn > best) {
            best = conn;
            count = 1;
        } else if (conn == best) {
            ++count;
        }
        refused += it.value()->refused ? 1 : 0;
        logged_in = logged_in || conn == KV_TAVO_CONN_LOGGED_IN;
    }

    const char* text = "Unknown";
    clr = KV_CONN_CLR_NONE;
    // A state stored from a login message that is neither refused nor one of these keeps "Unknown"
    // and skips the refusal text.
    const bool known = best == KV_TAVO_CONN_NONE || best == KV_TAVO_CONN_CONNECTED ||
                       best == static_cast<int>(KV_LOGIN_STATUS_REFUSED);
    if (refused > 0 && known && !logged_in) {
        // The session that follows a refusal closes at once, and a worker
        // that tries again is connected only until the same refusal.
        out = KV_String::format_impl("%s [%u]", "Login refused", refused);
        return;
    }
    switch (best) {
    case KV_TAVO_CONN_NONE:
        text = "Disconnected";
        break;
    case KV_TAVO_CONN_CONNECTED:
        text = "Connected";
        clr = KV_CONN_CLR_CONNECTED;
        break;
    case KV_TAVO_CONN_LOGGED_IN:
        text = "Logged in";
        clr = KV_CONN_CLR_LOGGED_IN;
        break;
    default:
        break;
    }
    // count is 0 only when the map is empty.
    if (count > 0) {
        out = KV_String::format_impl("%s [%u]", text, count);
    } else {
        out = text;
    }
}

bool KV_TavoInfoMan::min_conn(unsigned int n, KVTL::KV_ListVal<unsigned int>& ids) const
{
    unsigned int counted = 0;
    KVTL::KV_HMapPtrIterator<unsigned int, KV_TavoInfo> it(map_info_);
    // Until one login succeeded, the login data are unproven: more workers
    // trying them at once would multiply a refusal (and trip a server's
    // lock-out of the account).
    bool proven = false;
    // The walk stops at the first logged-in worker.
    for (it.first(); !proven && !it.end(); it.next())
        proven = it.value()->conn == KV_TAVO_CONN_LOGGED_IN;
    if (!proven)
        return true;
    for (it.first(); counted < n && !it.end(); it.next()) {
        if (it.value()->conn != KV_TAVO_CONN_LOGGED_IN && !ids.add(it.key())) {
            return false;
        }
        // counted grows for every visited info, logged in or not, so `n` limits the walk and not
        // the number of ids. With n = 3 and states 2, 0, 1, 0, the second and third ids are added.
        ++counted;
    }
    return true;
}
