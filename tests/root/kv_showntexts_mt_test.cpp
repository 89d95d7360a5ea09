// What a server says and the names it lists reach the person as text that
// cannot hide or reorder what stands around it: terminal escapes, bells,
// backspaces, C1 controls and right-to-left overrides in a reply or a name
// are shown as escapes wherever the program shows them: the session log,
// a worker's status, the error a request that is not a transfer ends with,
// a listing's end, a request's description and a refused login's words.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datasources/kv_filereqtransparams.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "foundation/kv_showntext.h"
#include "requests/kv_filereqinfo.h"
#include "requests/kv_reqmsg.h"
#include "requests/kv_sessinfo.h"
#include "root/kv_filemanpool.h"
#include "root/kv_rootfixture.h"
#include "support/kv_ftpscript.h"
#include "support/kv_testtools.h"

namespace {

namespace fs = std::filesystem;

// A terminal escape that clears the screen, a bell, two backspaces, the C1
// control CSI and a right-to-left override, as a server sends them.
const std::string kOdd = "\x1B[2J\x07\x08\x08\xC2\x9B\xE2\x80\xAE";
// The same as the person is shown it.
const std::string kOddShown = "\\x1B[2J\\x07\\x08\\x08\\u009B\\u202E";
// A listed name that reads "evilexe.txt" where it is not escaped.
const std::string kName = "evil\xE2\x80\xAEtxt.exe";
const std::string kNameShown = "evil\\u202Etxt.exe";

std::string str(const KV_String& s)
{
    return std::string(s.data(), s.length());
}

// Whether `text` is already in the form the person is shown.
bool is_shown(const std::string& text)
{
    KV_String k;
    k.append(reinterpret_cast<const unsigned char*>(text.data()),
             static_cast<uint32_t>(text.size()));
    return str(kv_shown_text(k)) == text;
}

// Where the program shows a text of the engine.
enum class Where { SessLog, Status, Error, ListingEnd, Descr, LoginWords };

const char* where_name(Where w)
{
    switch (w) {
    case Where::SessLog:
        return "session log";
    case Where::Status:
        return "worker status";
    case Where::Error:
        return "error";
    case Where::ListingEnd:
        return "listing's end";
    case Where::Descr:
        return "request description";
    case Where::LoginWords:
        return "login refusal";
    }
    return "?";
}

class ShownTexts : public roottest::ServerRootTest
{
protected:
    std::string ds_text() const override { return ftp_tree("Odd", srv.dest()); }
    const char* server() const override { return "Odd"; }
    void SetUp() override
    {
        // Before any worker connects.
        srv.welcome = "220 Welcome " + kOdd + "\r\n";
        ServerRootTest::SetUp();
    }

    KV_PathDef path(KV_FileMan* m, const std::string& text)
    {
        KV_PathDef p;
        EXPECT_TRUE(m->man_path().split_path(KV_String(text.c_str()), p, true));
        EXPECT_TRUE(p.prepend(m->man_path().dir_pre()));
        return p;
    }

    // Pumps the root's informer and the server's own (which the browse
    // window of the server would show), keeping every text meant for the
    // person.
    void pump_all()
    {
        pump();
        for (const std::string& e : errors)
            shown[Where::Error].push_back(e);
        errors.clear();
        while (KV_Msg* m = remote->informer().pop()) {
            switch (m->type()) {
            case KV_MSG_SESS_LOG:
                shown[Where::SessLog].push_back(str(static_cast<KV_MsgSessLog*>(m)->info.text()));
                break;
            case KV_MSG_TAVO: {
                const auto* t = static_cast<KV_MsgTavoNtf*>(m);
                shown[Where::Status].push_back(str(t->text1));
                if (!t->text2.empty())
                    shown[Where::Status].push_back(str(t->text2));
                break;
            }
            case KV_MSG_ERR:
                shown[Where::Error].push_back(str(static_cast<KV_MsgErrNtf*>(m)->text));
                break;
            case KV_MSG_TREE_NTF: {
                const auto* t = static_cast<KV_MsgTreeNtf*>(m);
                if (t->ntf == KV_TREE_NTF_SCAN_END && !t->flag)
                    shown[Where::ListingEnd].push_back(str(t->text));
                break;
            }
            case KV_MSG_REQ:
                shown[Where::Descr].push_back(str(static_cast<KV_MsgReqNtf*>(m)->info.descr()));
                break;
            case KV_MSG_LOGIN_STAT: {
                const auto* l = static_cast<KV_MsgLoginStatNtf*>(m);
                if (l->status == KV_LOGIN_STATUS_REFUSED)
                    shown[Where::LoginWords].push_back(str(l->words));
                break;
            }
            default:
                break;
            }
            remote->process_ntf(m);
            KV_Informer::destroy(m);
        }
    }

    // Pumps until `done` holds or 30 s have passed; whether it held.
    bool until(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            pump_all();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Pumps until a text of `where` holds `part`; whether one came.
    bool seen(Where where, const std::string& part)
    {
        return until([&] {
            for (const std::string& t : shown[where]) {
                if (t.find(part) != std::string::npos)
                    return true;
            }
            return false;
        });
    }

    // Every text kept is in its shown form.
    void expect_all_shown()
    {
        pump_all();
        for (const auto& [where, texts] : shown) {
            for (const std::string& t : texts)
                EXPECT_TRUE(is_shown(t)) << where_name(where) << ": " << t;
        }
    }

    // Everything the person saw of `where`, for a failure's message.
    std::string all(Where where)
    {
        std::string s;
        for (const std::string& t : shown[where])
            s += "  " + t + "\n";
        return s;
    }

    kvtest::FtpScript srv;
    std::map<Where, std::vector<std::string>> shown;
};

TEST_F(ShownTexts, AServersWordsAndNamesAreShownEscapedEverywhere)
{
    // The server refuses the folder and the listing in words that quote
    // the name, as servers do, and lists a file whose name reads backwards.
    srv.set_hook([](const std::string& cmd, kvtest::FtpScript::Session& s) {
        if (cmd.rfind("MKD ", 0) == 0) {
            s.reply("550 \"" + cmd.substr(4) + "\": Permission denied " + kOdd);
            return true;
        }
        if ((cmd.rfind("LIST", 0) == 0 || cmd.rfind("CWD", 0) == 0) &&
            (cmd.find("gone") != std::string::npos || s.cwd.find("gone") != std::string::npos)) {
            s.reply("550 gone " + kOdd);
            return true;
        }
        return false;
    });
    srv.set_listing("/pub", kvtest::FtpScript::unix_line(kName, 4));
    srv.set_file("/pub/" + kName, "data");

    ASSERT_TRUE(pool->mkdir(remote->id(), path(remote, "/pub/new" + kName)));
    ASSERT_TRUE(pool->scan(remote->id(), path(remote, "/pub/gone"), false, true));
    const std::string dst = work + "/dst";
    fs::create_directories(dst);
    KVTL::KV_ListVal<KV_String> names;
    names.add(KV_String(kName.c_str()));
    ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub"), path(local, dst), names,
                           KV_FileReqTransParamsCp(), false, false, false));

    const struct
    {
        const char* what;
        Where where;
        std::string part;
    } cases[] = {
        {"the greeting", Where::SessLog, "220 Welcome " + kOddShown},
        {"a reply quoting a name", Where::SessLog, "new" + kNameShown + "\": Permission denied"},
        {"a listed name in a command", Where::SessLog, "RETR /pub/" + kNameShown},
        {"a listed name in the worker's status", Where::Status, "GET /pub/" + kNameShown},
        {"the refusal of a folder the user made", Where::Error,
         "new" + kNameShown + "\": Permission denied " + kOddShown},
        {"the refusal of a listing", Where::Error, "gone " + kOddShown},
        {"the refusal of a listing at its end", Where::ListingEnd, "gone " + kOddShown},
        {"the name of a folder to make", Where::Descr, "new" + kNameShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(seen(c.where, c.part))
            << "wanted in the " << where_name(c.where) << ": " << c.part << "\nshown:\n"
            << all(c.where);
    }
    // The file arrives under its real name.
    EXPECT_TRUE(until([&] { return fs::exists(dst + "/" + kName); }));
    expect_all_shown();
}

TEST_F(ShownTexts, TheWordsOfARefusedLoginAreShownEscaped)
{
    srv.set_hook([](const std::string& cmd, kvtest::FtpScript::Session& s) {
        if (cmd.rfind("PASS", 0) == 0) {
            s.reply("530 Go away " + kOdd);
            return true;
        }
        return false;
    });
    ASSERT_TRUE(pool->scan(remote->id(), path(remote, "/pub"), false, true));
    const struct
    {
        const char* what;
        Where where;
        std::string part;
    } cases[] = {
        {"in the session log", Where::SessLog, "530 Go away " + kOddShown},
        {"with the refusal", Where::LoginWords, "Go away " + kOddShown},
        {"in the request's error", Where::Error, "Go away " + kOddShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(seen(c.where, c.part))
            << "wanted in the " << where_name(c.where) << ": " << c.part << "\nshown:\n"
            << all(c.where);
    }
    expect_all_shown();
}

} // namespace
