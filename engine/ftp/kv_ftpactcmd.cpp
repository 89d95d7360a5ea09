// The login, connection and simple command actions.
#include <cwctype>

#include "ftp/kv_ftpact.h"
#include "ftp/kv_ftpman.h"
#include "ftp/kv_ftpserver.h"
#include "requests/kv_fileman.h"

namespace {

// Runs sub as a step of parent and folds its outcome into parent.
bool step(KV_FtpAct& parent, KV_FtpAct& sub)
{
    // The sub-action runs on the parent's manager. Because executed only falls and timed_out only
    // rises, the sub-action's failure or time-out stays on the parent.
    const bool r = sub.exec(&parent);
    parent.set_executed(r && sub.executed());
    parent.set_timed_out(sub.timed_out());
    return r;
}

} // namespace

// Each pass reads the manager's login state and sends what that state asks for (USER, PASS or
// ACCT), then waits for the state to move. The loop ends on a completed login, a refusal (which
// lowers executed), a lost connection, a false reply check, a stop, or a step that could not be
// carried out.
bool KV_FtpActLogin::run()
{
    bool result = true;
    bool finished = false;
    KV_FtpMan& f = ftp();
    while (result && !finished && executed() && !f.stopped()) {
        const KV_FTP_LOGIN state = f.login_stat();
        switch (state) {
        case KV_FTP_LOGIN_OK:
            finished = true;
            break;
        case KV_FTP_LOGIN_REFUSED:
            set_executed(false);
            break;
        case KV_FTP_LOGIN_PASS: {
            // Through a proxy, the login data's plain pass() is sent. Otherwise pass() is asked
            // with the manager's file manager.
            KV_FtpActPass a(proxy ? ldata.pass() : ldata.pass(f.file_man()));
            result = step(*this, a);
            break;
        }
        case KV_FTP_LOGIN_ACCT: {
            KV_FtpActAcct a(ldata.acct());
            result = step(*this, a);
            break;
        }
        case KV_FTP_LOGIN_WAIT: {
            KV_FtpActUser a(ldata.user());
            result = step(*this, a);
            break;
        }
        }
        finished = finished || !f.connected() || !f.response(false);
        // Counts as a time-out only if the wait reports one and the state is still the one read
        // before the command.
        if (!finished && executed() && f.wait_login_stat(state) && !f.stopped() &&
            f.login_stat() == state) {
            set_timed_out(true);
            set_executed(false);
            f.set_err_msg("Login timed out.");
        }
    }
    return result;
}

bool KV_FtpActUser::run()
{
    // An empty name fails without sending anything. A name holding CR, LF or NUL also marks the
    // login data as never sendable.
    return cmd_required("USER", name, "User name not specified.",
                        "Invalid character in the user name.");
}

bool KV_FtpActPass::run()
{
    // The log shows the masked text instead of the password.
    return cmd_required("PASS", pass, "Password not specified.",
                        "Invalid character in the password.", "PASS ******");
}

bool KV_FtpActPbSz::run()
{
    return cmd("PBSZ 0");
}

bool KV_FtpActProt::run()
{
    return cmd("PROT P");
}

bool KV_FtpActProxyConn::run()
{
    const KV_String& dst = ftp().dst_addr();
    const KV_String& user = ftp().ldata().user();
    // dst and user are checked first because the USER forms below paste them into format_impl
    // without cmd_arg.
    if (!check_arg(dst) || !check_arg(user))
        return false;
    uint32_t colon = 0;
    switch (ftp().proxy_type()) {
    case KV_PROXY_FTP_SITE:
        return cmd_arg("SITE", dst);
    case KV_PROXY_FTP_OPEN:
        return cmd_arg("OPEN", dst);
    case KV_PROXY_FTP_USER_PORT:
        // "host:2121" is split at the first colon and sent as "USER name@host 2121". Without a
        // colon it falls through to the plain "USER name@host:port" form.
        if (dst.contains(':', 0, &colon))
            return cmd(KV_String::format_impl("%s %s@%s %s", "USER", user.data(),
                                              dst.part(0, colon).trim().data(),
                                              dst.part(colon + 1, dst.length()).trim().data()));
        [[fallthrough]];
    case KV_PROXY_FTP_USER:
        return cmd(KV_String::format_impl("%s %s@%s", "USER", user.data(), dst.data()));
    default:
        return false;
    }
}

bool KV_FtpActPasv::run()
{
    return cmd("PASV");
}

bool KV_FtpActPort::run()
{
    // The address is formatted in PORT notation and kept in the member before cmd_arg checks and
    // sends it.
    text = addr.as_str(KV_IADDR_FTP);
    return cmd_arg("PORT", text);
}

bool KV_FtpActMkDir::run()
{
    return cmd_path("MKD", dir);
}

bool KV_FtpActAcct::run()
{
    // An account is a secret of the login like the password.
    return cmd_required("ACCT", acct, "Account not specified.", "Invalid character in the account.",
                        "ACCT ******");
}

bool KV_FtpActAuth::run()
{
    return cmd("AUTH SSL");
}

bool KV_FtpActCd::run()
{
    KV_String p(path);
    // With no server object, or a path that cannot be converted to the server's form, nothing is
    // sent and the attempt returns false.
    if (!ftp().serv || !ftp().serv->path_to_serv(p, false))
        return false;
    return cmd_arg("CWD", p);
}

bool KV_FtpActChmod::run()
{
    if (!check_arg(access) || !check_arg(path))
        return false;
    return cmd(KV_String::format_impl("%s %s %s %s", "SITE", "CHMOD", access.data(), path.data()));
}

bool KV_FtpActConnMan::run()
{
    // Only a connection that was not just opened needs NOOP or PWD; a new one was already verified
    // by exec.
    if (command == 1 && !ftp().new_conn()) {
        switch (ftp().opts().keep_alive_cmd()) {
        case KV_FTP_KA_NOOP:
            return cmd("NOOP");
        case KV_FTP_KA_PWD:
            return cmd("PWD");
        default:
            return false;
        }
    }
    // The connection check of exec was the whole job.
    set_force_executed();
    return true;
}

bool KV_FtpActDel::run()
{
    KV_String p(path);
    if (!ftp().serv || !ftp().serv->path_to_serv(p, true))
        return false;
    return cmd_path("DELE", p);
}

bool KV_FtpActSize::run()
{
    // size stays -1 unless a valid byte count is parsed.
    size = -1;
    KV_String p(path);
    if (!ftp().serv || !ftp().serv->path_to_serv(p, true))
        return false;
    const bool r = cmd_arg("SIZE", p);
    if (!r || !executed())
        return r;
    const KV_String text = ftp().last_resp().trim(3);
    int64_t n = 0;
    // At most 18 digits keeps n below 10^18, so n * 10 + digit cannot overflow int64_t. Example:
    // "1048576" gives 1048576.
    bool digits = !text.empty() && text.length() <= 18;
    for (uint32_t i = 0; digits && i < text.length(); ++i) {
        const char c = text.data()[i];
        digits = c >= '0' && c <= '9';
        // A non-digit is still folded in once, but digits is already false and n is discarded.
        n = n * 10 + (c - '0');
    }
    if (!digits) {
        set_executed(false);
        ftp().set_err_msg(KV_String("SIZE: no byte count in the reply: ") + text);
        // The attempt was carried out, so the result is true; only executed falls.
        return true;
    }
    size = n;
    return true;
}

bool KV_FtpActPwd::run()
{
    // Clearing the directory first lets wait_new_dir wait for the value from this PWD reply, not
    // an older one.
    ftp().reset_curr_dir();
    const bool r = cmd("PWD");
    if (r) {
        set_timed_out(ftp().wait_new_dir());
        set_executed(ftp().connected() && ftp().response(false) && !timed_out());
    }
    return r;
}

bool KV_FtpActRen::run()
{
    KV_String f(from), t(to);
    if (!ftp().serv || !ftp().serv->path_to_serv(f, true) || !ftp().serv->path_to_serv(t, true))
        return false;
    // Both names are checked before RNFR: a refused RNTO would leave the
    // server waiting with a pending rename.
    if (!check_arg(f) || !check_arg(t))
        return false;
    // RNTO is sent only after RNFR succeeded.
    bool r = cmd_path("RNFR", f);
    if (r && executed())
        r = cmd_path("RNTO", t);
    return r;
}

bool KV_FtpActRest::run()
{
    // The offset is sent as a decimal, e.g. 4096 gives "REST 4096". It holds only digits and an
    // optional sign, so no argument check is needed.
    return cmd(KV_String::format_impl("%s %lld", "REST", static_cast<long long>(offset)));
}

bool KV_FtpActRmDir::run()
{
    return cmd_path("RMD", path);
}

// Splits the text at every character that is neither alphanumeric nor '_' and compares each
// non-empty token with the table. Example: "215 UNIX Type: L8" gives the tokens 215, UNIX, Type
// and L8, and matches UNIX. With several matches, the later token decides.
KV_FTP_SERV_TYPE KV_FtpActSyst::type_of(const KV_String& text)
{
    static const struct
    {
        const char* word;
        KV_FTP_SERV_TYPE type;
    } words[] = {
        {"NETWARE", KV_FTP_SERV_NETWARE}, {"UNIX", KV_FTP_SERV_UNIX},
        {"VM", KV_FTP_SERV_VM},           {"OPENVMS", KV_FTP_SERV_VMS},
        {"VMS", KV_FTP_SERV_VMS},         {"WINDOWS_NT", KV_FTP_SERV_WINNT},
        {"WINDOWSNT", KV_FTP_SERV_WINNT}, {"WINNT", KV_FTP_SERV_WINNT},
    };
    KV_FTP_SERV_TYPE t = KV_FTP_SERV_UNKNOWN;
    uint32_t from = 0;
    // The end of the text ends the last word too: "215 Windows_NT" names
    // the server by its only word.
    for (uint32_t i = 0; i <= text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text.data(i));
        // iswalnum is given single bytes, one at a time.
        if (i < text.length() && (std::iswalnum(c) || c == '_'))
            continue;
        const KV_String tok = text.part(from, i).trim();
        from = i + 1;
        for (const auto& w : words) {
            if (!tok.empty() && tok.compare(w.word, false) == 0)
                t = w.type;
        }
    }
    // With no known word the server is treated as generic.
    return t == KV_FTP_SERV_UNKNOWN ? KV_FTP_SERV_GENERIC : t;
}

bool KV_FtpActSyst::run()
{
    const bool r = cmd("SYST");
    if (!r || !executed())
        return r;
    // type is written only after a successful reply; otherwise the caller's value stays.
    type = type_of(ftp().last_resp());
    return r;
}

bool KV_FtpActType::run()
{
    // Each file of a tree would otherwise cost one more round trip for a
    // type the server already has.
    if (ftp().type_set() == mode) {
        // No reply comes to stand for the command that was not sent.
        set_force_executed();
        return true;
    }
    // Cleared before sending, so a failed or timed-out TYPE leaves the type unknown and the next
    // TYPE action is really sent.
    ftp().set_type_set(0);
    bool r;
    switch (mode) {
    case KV_TRANS_MODE_BINARY:
        r = cmd("TYPE I");
        break;
    case KV_TRANS_MODE_ASCII:
        r = cmd("TYPE A");
        break;
    default:
        // Any other mode sends nothing and reports the attempt as not carried out.
        return false;
    }
    if (r && executed())
        ftp().set_type_set(mode);
    return r;
}

bool KV_FtpActUsrDef::run()
{
    // An empty text sends nothing and returns false.
    if (text.empty())
        return false;
    // The text may change the type (or anything else) behind our back.
    ftp().set_type_set(0);
    return cmd(text);
}
