/*
 * Maps stored key names to the getters and setters of the file-manager option objects, in one
 * table per kind, and runs save and load through those tables. save writes the common table, the
 * kind's own table, then its protocol table, each key only where the value differs from the
 * reference. load offers a key to the same tables in the same order until one claims it. The
 * local-disk kind also replaces a loaded default folder that lies inside a session folder; the
 * session folders are a process-wide list guarded by a mutex.
 */
#include "datasources/kv_filemanopts.h"

#include <climits>
#include <mutex>
#include <utility>

#include "datasources/kv_keyval.h"
#include "datasources/kv_optkeys.h"
#include "foundation/kv_file.h"
#include "foundation/kv_storage.h"

namespace {

using Common = KV_OptKeys<KV_FileManOpts>;
using FtpMan = KV_OptKeys<KV_FtpManOpts>;
using HttpMan = KV_OptKeys<KV_HttpManOpts>;
using SftpMan = KV_OptKeys<KV_SftpManOpts>;

// The multi-part size as the file holds it, in KB.
template <class O> uint32_t min_frag_kb(const O& o)
{
    // min_frag_size() is the stored KB times 1024, so this division gives back the stored KB
    // exactly: 1048576 bytes are saved as 1024.
    return static_cast<uint32_t>(o.min_frag_size() / 1024);
}

// The data source that opens alongside, in its binary form, then the panes
// as 2 bytes, least significant first; written when either differs.
bool save_disp_info(KV_Storage& st, const KV_OptKey<KV_FileManOpts>& k, const KV_FileManOpts& o,
                    const KV_FileManOpts& ref, KV_ErrHandler*)
{
    // Both fields share one key, so a change in either one writes both.
    if (o.open_with() == ref.open_with() && o.disp_info() == ref.disp_info())
        return true;
    KV_Stream strm;
    // The id goes first, as write_bin lays it out, then the panes little-endian: panes 0x0307
    // follow as the bytes 07 03.
    return o.open_with().write_bin(strm) && strm.write_le(o.disp_info()) &&
           KV_KeyVal::save_strm(st, k.name, strm);
}

// The identifier is taken as soon as it has been read whole; the panes only
// when both of their bytes follow.
bool load_disp_info(KV_FileManOpts& o, const KV_String& value)
{
    KV_Stream strm;
    KV_DsId id;
    // A value that cannot become a stream, or whose id fails to read, leaves both fields
    // untouched.
    if (!KV_KeyVal::set_strm(value, strm) || !id.read_bin(strm))
        return false;
    o.set_open_with(id);
    uint16_t panes = 0;
    // A value that ends right after the id returns false, yet open_with has already been changed.
    if (!strm.read_le(panes))
        return false;
    o.set_disp_info(panes);
    return true;
}

// Every kind's keys, in writing order.
constexpr KV_OptKey<KV_FileManOpts> common_keys[] = {
    Common::num<&KV_FileManOpts::ntavos, &KV_FileManOpts::set_ntavos>("NTHREADS"),
    Common::num<&KV_FileManOpts::rest_wait, &KV_FileManOpts::set_rest_wait>("REST_WAIT"),
    Common::text<&KV_FileManOpts::path_down, &KV_FileManOpts::set_path_down>("PATH_DOWN"),
    Common::flag<&KV_FileManOpts::temporary, &KV_FileManOpts::set_temporary>("TEMPORARY"),
    Common::flag<&KV_FileManOpts::rdonly, &KV_FileManOpts::set_rdonly>("RDONLY"),
    Common::num<&KV_FileManOpts::scan_cache, &KV_FileManOpts::set_scan_cache>("SCAN_CACHE"),
    {"DISP_INFO", &save_disp_info, &load_disp_info, nullptr},
};

// NTHREADS (a common key) precedes NTHREADS_CONN, whose setter is capped by
// it.
constexpr KV_OptKey<KV_FileManFtpOpts> ftp_keys[] = {
    KV_OptKeys<KV_FileManFtpOpts>::num<&KV_FileManFtpOpts::ntavos_conn,
                                       &KV_FileManFtpOpts::set_ntavos_conn>("NTHREADS_CONN"),
    KV_OptKeys<KV_FileManFtpOpts>::num<&min_frag_kb<KV_FileManFtpOpts>,
                                       &KV_FileManFtpOpts::set_min_frag_size>("MIN_FRAG_SIZE"),
};

using FtpO = KV_FtpManOpts;
// The static_cast picks the int-taking setter for CONN_MODE and DIRECT_TRANS. bits8 keeps the low
// 8 bits, so 0x1FF is stored as 0xFF. KEEP_ALIVE_INT must fit in 16 bits and KEEP_ALIVE_CMD must
// lie between 0 and UINT32_MAX, or the value is ignored.
constexpr KV_OptKey<FtpO> ftp_man_keys[] = {
    // The setters' own range checks decide; the bounds only keep the number
    // from wrapping on its way to an int.
    FtpMan::num<&FtpO::conn_mode, static_cast<void (FtpO::*)(int)>(&FtpO::set_conn_mode),
                &kv_optread::snum<INT_MIN, INT_MAX>>("CONN_MODE"),
    FtpMan::num<&FtpO::list_flags, &FtpO::set_list_flags, &kv_optread::bits8>("LIST_PARAMS"),
    FtpMan::num<&FtpO::dtrans, static_cast<void (FtpO::*)(int)>(&FtpO::set_dtrans),
                &kv_optread::snum<INT_MIN, INT_MAX>>("DIRECT_TRANS"),
    FtpMan::num<&FtpO::keep_alive_int, &FtpO::set_keep_alive_int, &kv_optread::num<UINT16_MAX>>(
        "KEEP_ALIVE_INT"),
    FtpMan::num<&FtpO::keep_alive_cmd, &FtpO::set_keep_alive_cmd, &kv_optread::snum<0, UINT32_MAX>>(
        "KEEP_ALIVE_CMD"),
    FtpMan::secs<&FtpO::tmout_welcome, &FtpO::set_tmout_welcome>("TMOUT_WELCOME"),
    FtpMan::secs<&FtpO::tmout_cmd_resp, &FtpO::set_tmout_cmd_resp>("TMOUT_CMD_RESP"),
    FtpMan::secs<&FtpO::tmout_trans_beg, &FtpO::set_tmout_trans_beg>("TMOUT_TRANS_BEG"),
    FtpMan::secs<&FtpO::tmout_trans_ack, &FtpO::set_tmout_trans_ack>("TMOUT_TRANS_ACK"),
    FtpMan::num<&FtpO::buff_send, &FtpO::set_buff_send>("BUFF_SEND"),
    FtpMan::num<&FtpO::buff_recv, &FtpO::set_buff_recv>("BUFF_RECV"),
    FtpMan::flag<&FtpO::use_append, &FtpO::set_use_append>("USE_APPEND"),
    FtpMan::flag<&FtpO::use_rest_get, &FtpO::set_use_rest_get>("USE_REST_GET"),
    FtpMan::flag<&FtpO::use_rest_put, &FtpO::set_use_rest_put>("USE_REST_PUT"),
    FtpMan::flag<&FtpO::sz_unrel, &FtpO::set_sz_unrel>("SZ_UNRELIABLE"),
    FtpMan::text<&FtpO::amode_exts, &FtpO::set_amode_exts>("ASCII_EXTS"),
};

// MIN_FRAG_SIZE goes through min_frag_kb on save, and on load it is handed to the setter in KB, so
// the stored number does not change across a save and reload.
constexpr KV_OptKey<KV_FileManHttpOpts> http_keys[] = {
    KV_OptKeys<KV_FileManHttpOpts>::num<&min_frag_kb<KV_FileManHttpOpts>,
                                        &KV_FileManHttpOpts::set_min_frag_size>("MIN_FRAG_SIZE"),
    KV_OptKeys<KV_FileManHttpOpts>::flag<&KV_FileManHttpOpts::auto_mkdir,
                                         &KV_FileManHttpOpts::set_auto_mkdir>("AUTO_MKDIR"),
};

using HttpO = KV_HttpManOpts;
// These keys read and write the embedded http_ object, not the data-source options that hold it.
constexpr KV_OptKey<HttpO> http_man_keys[] = {
    HttpMan::flag<&HttpO::can_resume_get, &HttpO::set_can_resume_get>("RESUME_GET"),
    HttpMan::flag<&HttpO::can_resume_put, &HttpO::set_can_resume_put>("RESUME_PUT"),
    HttpMan::flag<&HttpO::persistent, &HttpO::set_persistent>("PERSISTENT"),
    HttpMan::secs<&HttpO::tmout_hdr_resp, &HttpO::set_tmout_hdr_resp>("TMOUT_HEADER_RESP"),
    HttpMan::num<&HttpO::buff_send, &HttpO::set_buff_send>("BUFF_SEND"),
    HttpMan::num<&HttpO::buff_recv, &HttpO::set_buff_recv>("BUFF_RECV"),
    HttpMan::text<&HttpO::version, &HttpO::set_version>("VERSION"),
};

constexpr KV_OptKey<KV_FileManSftpOpts> sftp_keys[] = {
    KV_OptKeys<KV_FileManSftpOpts>::num<&min_frag_kb<KV_FileManSftpOpts>,
                                        &KV_FileManSftpOpts::set_min_frag_size>("MIN_FRAG_SIZE"),
};

using SftpO = KV_SftpManOpts;
// The names repeat HTTP's (RESUME_GET, BUFF_SEND), but only the tables of the kind being loaded
// are searched, so they never clash.
constexpr KV_OptKey<SftpO> sftp_man_keys[] = {
    SftpMan::flag<&SftpO::can_resume_get, &SftpO::set_can_resume_get>("RESUME_GET"),
    SftpMan::flag<&SftpO::can_resume_put, &SftpO::set_can_resume_put>("RESUME_PUT"),
    SftpMan::text<&SftpO::ciphers, &SftpO::set_ciphers>("CIPHERS_DISABLE"),
    SftpMan::flag<&SftpO::compress, &SftpO::set_compress>("COMPRESS"),
    SftpMan::flag<&SftpO::aggressive_read, &SftpO::set_aggressive_read>("AGGRESSIVE_READ"),
    SftpMan::flag<&SftpO::aggressive_write, &SftpO::set_aggressive_write>("AGGRESSIVE_WRITE"),
    SftpMan::secs<&SftpO::tmout_msg_resp, &SftpO::set_tmout_msg_resp>("TMOUT_MESSAGE_RESP"),
    SftpMan::num<&SftpO::buff_send, &SftpO::set_buff_send>("BUFF_SEND"),
    SftpMan::num<&SftpO::buff_recv, &SftpO::set_buff_recv>("BUFF_RECV"),
};

// RECYCLE is the local disk's only key of its own; that kind has no protocol table, so its save
// and load call this table directly.
constexpr KV_OptKey<KV_FileManStdOpts> std_keys[] = {
    KV_OptKeys<KV_FileManStdOpts>::flag<&KV_FileManStdOpts::recycle,
                                        &KV_FileManStdOpts::set_recycle>("RECYCLE"),
};

// The common keys, the kind's own, then its protocol's (m, an option object
// the kind holds).
template <class O, size_t N, class M, size_t P>
bool save_kind(KV_Storage& st, const O& o, const O& ref, const KV_OptKey<O> (&own)[N],
               const KV_OptKey<M> (&man)[P], const M& m, const M& m_ref)
{
    // && stops at the first failed write, so no later table is written after a failure.
    return kv_opt_save(common_keys, st, o, ref) && kv_opt_save(own, st, o, ref) &&
           kv_opt_save(man, st, m, m_ref);
}

// Each key is in one of the three tables. handled := whether one holds it.
template <class O, size_t N, class M, size_t P>
bool load_kind(O& o, const KV_OptKey<O> (&own)[N], const KV_OptKey<M> (&man)[P], M& m,
               const KV_String& key, const KV_String& value, bool& handled)
{
    // A key the common table claims is never offered to the others. ok keeps the result of the
    // table that claimed the key, and an unclaimed key returns the protocol table's result with
    // handled false.
    bool ok = kv_opt_load(common_keys, o, key, value, handled);
    if (!handled)
        ok = kv_opt_load(own, o, key, value, handled);
    if (!handled)
        ok = kv_opt_load(man, m, key, value, handled);
    return ok;
}

} // namespace

// ---------------------------------------------------------------- common part

KV_FileManOpts::KV_FileManOpts(uint32_t ntavos, uint32_t rest_wait, uint16_t disp_info)
    : KV_FileReqManOpts(ntavos, rest_wait), disp_info_(disp_info)
{
}

bool KV_FileManOpts::save(KV_Storage& st, const KV_FileManOpts& ref) const
{
    // Only the common table is handled here; each kind adds its own tables in its own save.
    return kv_opt_save(common_keys, st, *this, ref);
}

bool KV_FileManOpts::load(const KV_String& key, const KV_String& value, bool& handled)
{
    return kv_opt_load(common_keys, *this, key, value, handled);
}

// ---------------------------------------------------------------- FTP

KV_FileManFtpOpts::KV_FileManFtpOpts() : KV_FileManOpts(5, 3, 7)
{
    // The panes 7 passed to the base are 0x01|0x02|0x04: tree, list and details for this source,
    // and none for an open_with source.
    set_dir_sep('/');
    set_case_sens(true);
}

bool KV_FileManFtpOpts::save(KV_Storage& st, const KV_FileManFtpOpts& ref) const
{
    // ref.ftp_ is the reference for the protocol keys, so each one is compared with the protocol
    // default the node inherits.
    return save_kind(st, *this, ref, ftp_keys, ftp_man_keys, ftp_, ref.ftp_);
}

bool KV_FileManFtpOpts::load(const KV_String& key, const KV_String& value, bool& handled)
{
    return load_kind(*this, ftp_keys, ftp_man_keys, ftp_, key, value, handled);
}

// ---------------------------------------------------------------- HTTP

KV_FileManHttpOpts::KV_FileManHttpOpts() : KV_FileManOpts(5, 3, 5)
{
    // The panes 5 here are 0x01|0x04: tree and details, with no list.
    set_dir_sep('/');
    set_par_sep('?');
    set_case_sens(true);
}

bool KV_FileManHttpOpts::save(KV_Storage& st, const KV_FileManHttpOpts& ref) const
{
    return save_kind(st, *this, ref, http_keys, http_man_keys, http_, ref.http_);
}

bool KV_FileManHttpOpts::load(const KV_String& key, const KV_String& value, bool& handled)
{
    return load_kind(*this, http_keys, http_man_keys, http_, key, value, handled);
}

// ---------------------------------------------------------------- SFTP

KV_FileManSftpOpts::KV_FileManSftpOpts() : KV_FileManOpts(5, 3, 7)
{
    set_dir_sep('/');
    set_case_sens(true);
}

bool KV_FileManSftpOpts::save(KV_Storage& st, const KV_FileManSftpOpts& ref) const
{
    return save_kind(st, *this, ref, sftp_keys, sftp_man_keys, sftp_, ref.sftp_);
}

bool KV_FileManSftpOpts::load(const KV_String& key, const KV_String& value, bool& handled)
{
    return load_kind(*this, sftp_keys, sftp_man_keys, sftp_, key, value, handled);
}

// ---------------------------------------------------------------- local disk

namespace {

// Guards the session folder list, which set_session_folders writes and every local-disk load
// reads.
std::mutex session_lock;
std::vector<KV_String>& session_folders()
{
    // A function-local static is built on first use, so an empty list exists even when a load runs
    // before set_session_folders.
    static std::vector<KV_String> folders;
    return folders;
}

// `path` is `folder` or lies below it.
bool in_folder(const KV_String& path, const KV_String& folder)
{
    // Compares bytes as given, with no case folding, and only '/' counts as a separator.
    const std::string p(path.data());
    std::string f(folder.data());
    // Trailing slashes are removed so that "/tmp/" and "/tmp" match alike; a folder made only of
    // slashes becomes empty and then matches nothing.
    while (!f.empty() && f.back() == '/')
        f.pop_back();
    // Never the whole disk, whatever a variable says.
    if (f.empty() || p.compare(0, f.size(), f) != 0)
        return false;
    // The prefix must end at a separator: with folder /tmp, both /tmp and /tmp/a match, but /tmpx
    // does not.
    return p.size() == f.size() || p[f.size()] == '/';
}

bool in_session_folder(const KV_String& path)
{
    std::lock_guard<std::mutex> hold(session_lock);
    for (const KV_String& folder : session_folders()) {
        if (in_folder(path, folder))
            return true;
    }
    return false;
}

} // namespace

// 3 workers, restart wait 2, panes 3 (0x01|0x02: tree and list).
KV_FileManStdOpts::KV_FileManStdOpts() : KV_FileManOpts(3, 2, 3)
{
    // The base's local notation stands.
    set_path_down(KV_File::path(KV_PATH_DOWNLOAD, false));
}

// Taken by value and moved in under the lock, so a reader sees either the old list or the new one,
// whole.
void KV_FileManStdOpts::set_session_folders(std::vector<KV_String> folders)
{
    std::lock_guard<std::mutex> hold(session_lock);
    session_folders() = std::move(folders);
}

bool KV_FileManStdOpts::save(KV_Storage& st, const KV_FileManStdOpts& ref) const
{
    // Common keys first, then RECYCLE; && skips RECYCLE when a common write fails.
    return KV_FileManOpts::save(st, ref) && kv_opt_save(std_keys, st, *this, ref);
}

bool KV_FileManStdOpts::load(const KV_String& key, const KV_String& value, bool& handled)
{
    const bool ok = KV_FileManOpts::load(key, value, handled);
    // The check runs after every common key that loads, so a PATH_DOWN is replaced as soon as it
    // is set. With /tmp as a session folder, a saved /tmp/x becomes the download folder.
    if (handled) {
        // An earlier version proposed the temporary folder, which is now the
        // session's own.
        if (ok && in_session_folder(path_down()))
            set_path_down(KV_File::path(KV_PATH_DOWNLOAD, false));
        return ok;
    }
    // Only keys that no common table claimed reach RECYCLE.
    return kv_opt_load(std_keys, *this, key, value, handled);
}
