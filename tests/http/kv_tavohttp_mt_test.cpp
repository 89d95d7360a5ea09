// The HTTP worker through its file manager against a scripted server: the
// wire form of the WebDAV methods, redirects (followed on the same server,
// refused elsewhere, bounded), a rename that never loses its destination,
// plain-HTTP folders listed from the documents, hostile listings, the
// current folder and connecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "datasources/kv_filemanparamshttp.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "http/kv_filemanhttp.h"
#include "http/kv_httptest.h"
#include "http/kv_xml.h"
#include "requests/kv_filereqs.h"
#include "requests/kv_filereqtask.h"
#include "requests/kv_reqmsg.h"
#include "root/kv_filemanpool.h"
#include "support/kv_reqtest.h"
#include "support/kv_testdir.h"

namespace {

using httptest::Request;
using httptest::ScriptPeer;
using kvtest::Fd;
using kvtest::LogErr;

// Each test builds a ScriptPeer whose lambda writes canned HTTP answers and records every request,
// then starts one manager on the peer's host with start(), sends file requests through run() or
// list(), and checks the recorded requests with method_of, target_of and line_of. path() and
// statuses() read fm, so they are only usable after start(); tests that start again in a loop call
// fm.reset() first, and TearDown resets it at the end. Each run() waits up to LONG_WAIT_MS, 120000
// ms, for the request to end.
constexpr uint32_t LONG_WAIT_MS = 120000;

// Builds a whole response with a Content-Length matching body; reply(201, "Created") gives
// "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n". Each line in extra must end in "\r\n"
// itself, since it is placed between Content-Length and the blank line.
std::string reply(int code, const std::string& reason, const std::string& extra = "",
                  const std::string& body = "")
{
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// The request line's first word; for "MKCOL /new%20dir HTTP/1.1" this is "MKCOL".
std::string method_of(const Request& r)
{
    return r.head.substr(0, r.head.find(' '));
}
// The text between the first and second spaces of the request line; in "MKCOL /new%20dir HTTP/1.1"
// the first space is at 5, so a is 6 and the result is "/new%20dir".
std::string target_of(const Request& r)
{
    const size_t a = r.head.find(' ') + 1;
    return r.head.substr(a, r.head.find(' ', a) - a);
}
// Returns the value of header name, or an empty string when no line begins with exactly "name: ".
// The match is case-sensitive, and the request line is never matched because the search requires a
// leading "\r\n".
std::string line_of(const Request& r, const std::string& name)
{
    const size_t at = r.head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    // Skips the "\r\n" before the name and the ": " after it; for "Depth" that is at + 4 + 5,
    // which is the first character of the value.
    const size_t from = at + 4 + name.size();
    return r.head.substr(from, r.head.find("\r\n", from) - from);
}

// One listed entry as list() copies it out of the store, so tests can compare plain values.
struct Entry
{
    std::string name;
    bool dir;
    // -1 when the entry holds no valid size.
    int64_t size;
};

// Fixture that holds the manager under test and the error log shared by the requests it runs.
class HttpWorker_MT : public ::testing::Test
{
protected:
    // The XML helper is set up once for the whole suite, because the listing tests parse
    // multistatus bodies with it.
    static void SetUpTestSuite() { ASSERT_TRUE(KV_XmlHelperImpl::init()); }
    static void TearDownTestSuite() { KV_XmlHelperImpl::term(); }

    // Drops the manager before the test's ScriptPeer locals go out of scope.
    void TearDown() override { fm.reset(); }

    // A manager on `host` with the documents `docs`, one worker.
    void start(const std::string& host, std::initializer_list<const char*> docs = {})
    {
        // The name "web" must agree with the first element that path() prepends.
        KV_FileManParamsHttp p;
        p.set_name("web");
        p.set_dst_addr(host.c_str());
        p.opts_http().set_ntavos(1);
        // The time-out is changed only when a test set hdr_tmout_s before calling start; otherwise
        // the default applies.
        if (hdr_tmout_s != 0)
            p.opts_http().http().set_tmout_hdr_resp(hdr_tmout_s);
        for (const char* d : docs) {
            bool changed = false;
            ASSERT_TRUE(p.add_doc(d, changed));
        }
        // The manager is only created after the parameters are complete; init and start must both
        // succeed, or the calling test stops here.
        fm = std::make_unique<KV_FileManHttp>(KV_FileManId(KV_DsId(4, "web", host.c_str(), ""), 1));
        ASSERT_TRUE(fm->init(&p));
        ASSERT_TRUE(fm->start());
    }
    // Splits text by the manager's own path rules and prepends "web" so that requests address this
    // manager. It uses EXPECT instead of ASSERT because the function returns a value.
    KV_PathDef path(const char* text) const
    {
        KV_PathDef p;
        EXPECT_TRUE(fm->man_path().split_path(text, p, true));
        EXPECT_TRUE(p.prepend("web"));
        return p;
    }
    // Queues r with an observer and blocks until the request ends. A true result from wait is
    // treated as the request not ending within LONG_WAIT_MS. When add_req refuses the request, the
    // result is ERROR and nothing is waited on.
    KV_REQ_STAT run(KV_FileReq* r)
    {
        KV_FileReqObs obs;
        if (!fm->add_req(r, nullptr, &obs, KV_REQ_STAT_QUEUED))
            return KV_REQ_STAT_ERROR;
        EXPECT_FALSE(obs.wait(LONG_WAIT_MS)) << "request did not end";
        return obs.status();
    }
    // Scans dir into a fresh store and copies each entry into out in the store's order. The status
    // is returned even on failure, and out then holds whatever the store received.
    KV_REQ_STAT list(const char* dir, std::vector<Entry>& out)
    {
        KV_FileListStore store(true, nullptr);
        const KV_REQ_STAT st = run(new KV_FileReqScan(eh, path(dir), &store, false, false));
        out.clear();
        for (KV_FileTreeNode* n : store.entries()) {
            const KV_FileData& fd = n->fdc();
            out.push_back(
                {fd.name().data(), fd.is_dir(), fd.valid_size(false) ? fd.size(false) : -1});
        }
        return st;
    }
    // The worker's status texts and the final notice, in order.
    std::vector<std::string> statuses()
    {
        std::vector<std::string> out;
        // Drains the informer until it is empty, so a later call sees only messages posted since
        // this one. Every popped message is destroyed, including those that are not status
        // notices.
        while (KV_Msg* m = fm->informer().pop()) {
            if (m->type() == KV_MSG_TAVO) {
                auto* t = static_cast<KV_MsgTavoNtf*>(m);
                // Joins text1 and text2 with '|' when text2 is set. For example, "Error" and
                // "Internal Server Error" become "Error|Internal Server Error".
                if (t->ntf == KV_TAVO_NTF_STATUS)
                    out.push_back(std::string(t->text1.data()) +
                                  (t->text2.empty() ? "" : std::string("|") + t->text2.data()));
            }
            KV_Informer::destroy(m);
        }
        return out;
    }

    // Created by start(); null before start() and after each reset.
    std::unique_ptr<KV_FileManHttp> fm;
    // Collects the error texts of the requests that use it; eh.all() is printed when a check
    // fails.
    LogErr eh;
    // The answer time-out of the next start, in seconds; 0: the default.
    uint32_t hdr_tmout_s = 0;
};

// MKCOL goes out with "Content-Length: 0" and no Content-Type. The status line shows the unescaped
// path, and the notices end with "Ready".
TEST_F(HttpWorker_MT, MkcolSendsAnEmptyBody)
{
    ScriptPeer peer(
        [](const Fd& fd, const Request&, int) { return fd.write_all(reply(201, "Created")); });
    start(peer.host());
    EXPECT_EQ(run(new KV_FileReqMkDir(eh, path("/new dir"))), KV_REQ_STAT_COMPLETED) << eh.all();
    const std::vector<Request> reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(method_of(reqs[0]), "MKCOL");
    EXPECT_EQ(target_of(reqs[0]), "/new%20dir");
    EXPECT_EQ(line_of(reqs[0], "Content-Length"), "0");
    EXPECT_EQ(line_of(reqs[0], "Content-Type"), "");
    const std::vector<std::string> st = statuses();
    EXPECT_NE(std::find(st.begin(), st.end(), "MKDIR /new dir"), st.end());
    EXPECT_EQ(st.back(), "Ready");
}

// The folder's own response, which has the collection href, is not an entry, so three responses
// give two entries.
TEST_F(HttpWorker_MT, PropfindAsksForThreePropertiesAtDepthOne)
{
    const std::string body =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
        "<D:response><D:href>/d%20x/</D:href><D:propstat><D:prop><D:resourcetype>"
        "<D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
        "<D:response><D:href>/d%20x/f1</D:href><D:propstat><D:prop>"
        "<D:getcontentlength>12</D:getcontentlength></D:prop></D:propstat></D:response>"
        "<D:response><D:href>/d%20x/f2</D:href><D:propstat><D:prop>"
        "<D:getcontentlength>3</D:getcontentlength></D:prop></D:propstat></D:response>"
        "</D:multistatus>";
    ScriptPeer peer([&](const Fd& fd, const Request&, int) {
        return fd.write_all(reply(207, "Multi-Status", "Content-Type: text/xml\r\n", body));
    });
    // The space in the folder name is escaped as %20, and the PROPFIND target gets a trailing
    // slash.
    start(peer.host());
    std::vector<Entry> entries;
    ASSERT_EQ(list("/d x", entries), KV_REQ_STAT_COMPLETED) << eh.all();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "f1");
    EXPECT_EQ(entries[0].size, 12);
    EXPECT_EQ(entries[1].name, "f2");
    const Request r = peer.requests().at(0);
    EXPECT_EQ(method_of(r), "PROPFIND");
    EXPECT_EQ(target_of(r), "/d%20x/");
    EXPECT_EQ(line_of(r, "Depth"), "1");
    EXPECT_EQ(line_of(r, "Content-Type"), "text/xml");
    EXPECT_EQ(line_of(r, "Content-Length"), std::to_string(r.body.size()));
    EXPECT_NE(r.body.find("<propfind xmlns=\"DAV:\">"), std::string::npos) << r.body;
    for (const char* p : {"<prop>", "<getlastmodified/>", "<getcontentlength/>", "<resourcetype/>"})
        EXPECT_NE(r.body.find(p), std::string::npos) << p << " in " << r.body;
    // The body must not reset the namespace to empty, which would take the properties out of DAV:.
    EXPECT_EQ(r.body.find("xmlns=\"\""), std::string::npos) << r.body;
}

// A listing that wants only some names of a WebDAV folder (the check after
// a batch of uploads) lists the folder while that is cheap; once the last
// listing of the folder was large, it asks for each name with a HEAD
// instead: a name the server answers 404 for is no entry, any other failure
// fails the listing rather than leave a name out.
TEST_F(HttpWorker_MT, ANamesOnlyListingOfALargeFolderAsksForEachNameAlone)
{
    // One multistatus response for name under /d%20x/ with the given content length.
    const auto response = [](const std::string& name, int size) {
        return "<D:response><D:href>/d%20x/" + name +
               "</D:href><D:propstat><D:prop><D:getcontentlength>" + std::to_string(size) +
               "</D:getcontentlength></D:prop></D:propstat></D:response>";
    };
    // Each case sets how large the folder is and how the server answers the HEAD for b. listed is
    // checked only when status is COMPLETED; sent_second is what the second pass sends after the
    // first PROPFIND.
    const struct
    {
        const char* what;
        int others; // entries of the folder besides a and b
        int b_code; // the answer to HEAD of "b"
        KV_REQ_STAT status;
        std::vector<std::string> listed;
        std::vector<std::string> sent_second;
    } cases[] = {
        {"small folder", 2, 404, KV_REQ_STAT_COMPLETED, {"a 5", "b 7"}, {"PROPFIND /d%20x/"}},
        {"large folder, b missing",
         300,
         404,
         KV_REQ_STAT_COMPLETED,
         {"a 5"},
         {"HEAD /d%20x/a", "HEAD /d%20x/b"}},
        {"large folder, b present",
         300,
         200,
         KV_REQ_STAT_COMPLETED,
         {"a 5", "b 7"},
         {"HEAD /d%20x/a", "HEAD /d%20x/b"}},
        {"large folder, server error",
         300,
         500,
         KV_REQ_STAT_ERROR,
         {},
         {"HEAD /d%20x/a", "HEAD /d%20x/b"}},
    };
    // Every case gets a fresh peer and a fresh manager, so the folder size remembered from the
    // first pass never carries over to the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder holds a (5 bytes) and b (7 bytes), plus others entries of 4096 bytes each: 4
        // entries in the small case and 302 in the large ones.
        std::string listing = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" +
                              response("a", 5) + response("b", 7);
        for (int i = 0; i < c.others; ++i)
            listing += response("other" + std::to_string(i), 4096);
        listing += "</D:multistatus>";
        // PROPFIND gets the whole listing. HEAD of a is answered 200 with length 5, and HEAD of b
        // gets c.b_code. Any other method gets 405, so a request of an unexpected kind shows up in
        // sent.
        ScriptPeer peer([&](const Fd& fd, const Request& r, int) {
            if (method_of(r) == "PROPFIND")
                return fd.write_all(
                    reply(207, "Multi-Status", "Content-Type: text/xml\r\n", listing));
            if (method_of(r) != "HEAD")
                return fd.write_all(reply(405, "Method Not Allowed"));
            if (target_of(r) == "/d%20x/a")
                return fd.write_all("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
            if (c.b_code == 200)
                return fd.write_all("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n");
            return fd.write_all(reply(c.b_code, c.b_code == 404 ? "Not Found" : "Oops"));
        });
        start(peer.host());
        // Only a and b are wanted, so the names-only scans look for just these two names.
        KVTL::KV_ListVal<KV_String> wanted;
        ASSERT_TRUE(wanted.add("a") && wanted.add("b"));
        KV_FileListStore store(true, &wanted);
        // The first listing of the folder tells its size.
        for (int pass = 0; pass < 2; ++pass) {
            // Pass 0 always lists by PROPFIND and is expected to complete. Pass 1 is where the
            // size learned in pass 0 chooses between PROPFIND and one HEAD per name.
            auto* scan = new KV_FileReqScan(eh, path("/d x"), &store, false, false);
            scan->set_names_only(true);
            EXPECT_EQ(run(scan), pass == 0 ? KV_REQ_STAT_COMPLETED : c.status) << eh.all();
        }
        // Each entry is rendered as "name size", for example "a 5", and compared in the store's
        // order.
        if (c.status == KV_REQ_STAT_COMPLETED) {
            std::vector<std::string> listed;
            for (KV_FileTreeNode* n : store.entries())
                listed.push_back(std::string(n->fdc().name().data()) + " " +
                                 std::to_string(n->fdc().size(false)));
            EXPECT_EQ(listed, c.listed);
        }
        std::vector<std::string> sent;
        for (const Request& r : peer.requests())
            sent.push_back(method_of(r) + " " + target_of(r));
        // The expected requests are the first pass's PROPFIND followed by the case's second-pass
        // requests.
        std::vector<std::string> want = {"PROPFIND /d%20x/"};
        want.insert(want.end(), c.sent_second.begin(), c.sent_second.end());
        EXPECT_EQ(sent, want);
        // Ends this case's manager before the next iteration calls start again.
        fm.reset();
    }
}

// Names with escapes of their own: the listing's hrefs are decoded once,
// and the names asked for one by one go out escaped once, each '%' a '%'.
TEST_F(HttpWorker_MT, NamesWithPercentAreEscapedOnceEachWay)
{
    // Folder /d%41 goes out as /d%2541/, because its '%' is escaped as %25.
    std::string listing = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    // So many other names that the next names-only listing asks by name.
    std::vector<std::string> hrefs = {"a%2541", "x%252Fy", "q%3F%231"};
    for (int i = 0; i < 300; ++i)
        hrefs.push_back("other" + std::to_string(i));
    for (const std::string& href : hrefs)
        listing += "<D:response><D:href>/d%2541/" + href +
                   "</D:href><D:propstat><D:prop><D:getcontentlength>5"
                   "</D:getcontentlength></D:prop></D:propstat></D:response>";
    listing += "</D:multistatus>";
    // HEAD is answered 200 only for the three targets escaped exactly once; any other form gets
    // 404, and the second pass would then lose names.
    ScriptPeer peer([&](const Fd& fd, const Request& r, int) {
        if (method_of(r) == "PROPFIND")
            return fd.write_all(reply(207, "Multi-Status", "Content-Type: text/xml\r\n", listing));
        const std::string t = target_of(r);
        if (t == "/d%2541/a%2541" || t == "/d%2541/x%252Fy" || t == "/d%2541/q%3F%231")
            return fd.write_all("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
        return fd.write_all(reply(404, "Not Found"));
    });
    start(peer.host());
    KVTL::KV_ListVal<KV_String> wanted;
    // The wanted names are the decoded forms: "a%2541" decodes once to "a%41", and "q%3F%231"
    // decodes to "q?#1".
    ASSERT_TRUE(wanted.add("a%41") && wanted.add("x%2Fy") && wanted.add("q?#1"));
    KV_FileListStore store(true, &wanted);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "listed" : "asked for by name");
        auto* scan = new KV_FileReqScan(eh, path("/d%41"), &store, false, false);
        scan->set_names_only(true);
        ASSERT_EQ(run(scan), KV_REQ_STAT_COMPLETED) << eh.all();
        std::vector<std::string> listed;
        for (KV_FileTreeNode* n : store.entries())
            listed.push_back(n->fdc().name().data());
        // Sorted because only the set of names is checked, not their order.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"a%41", "q?#1", "x%2Fy"}));
    }
    std::vector<std::string> sent;
    for (const Request& r : peer.requests())
        sent.push_back(method_of(r) + " " + target_of(r));
    // The second pass sends one HEAD per wanted name, each re-escaped so that it matches the href
    // it came from.
    EXPECT_EQ(sent, (std::vector<std::string>{"PROPFIND /d%2541/", "HEAD /d%2541/a%2541",
                                              "HEAD /d%2541/x%252Fy", "HEAD /d%2541/q%3F%231"}));
}

// The HEADs of the names go out together on the kept connection: this
// server answers none of them before it has them all, which a client that
// waits for each answer before it sends the next request never gets past.
// Each answer counts for its own name, in order, a 404 for none; a server
// that closes the connection after some of the answers leaves the rest to a
// new connection.
TEST_F(HttpWorker_MT, TheNamesOfALargeFolderAreAskedForTogether)
{
    // One response for name under /d/ with the given content length.
    const auto response = [](const std::string& name, int size) {
        return "<D:response><D:href>/d/" + name +
               "</D:href><D:propstat><D:prop><D:getcontentlength>" + std::to_string(size) +
               "</D:getcontentlength></D:prop></D:propstat></D:response>";
    };
    const struct
    {
        const char* what;
        size_t close_after; // answers on a connection before it closes; 0: no close
    } cases[] = {
        {"kept connection", 0},
        {"closed after two answers", 2},
    };
    // Five names are wanted among 305 entries, so the second pass asks for them by name.
    constexpr int kNames = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string listing = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
        // Entry n<i> has size 10 + i, so each HEAD answer can be checked against its own name.
        for (int i = 0; i < 300 + kNames; ++i)
            listing += response("n" + std::to_string(i), 10 + i);
        listing += "</D:multistatus>";
        // Captured by reference and used only by the peer's thread. Answers pile up here until the
        // request for n4 arrives.
        std::vector<std::string> held; // answers not sent yet (the peer's thread)
        ScriptPeer peer([&](const Fd& fd, const Request& r, int) {
            if (method_of(r) == "PROPFIND")
                return fd.write_all(
                    reply(207, "Multi-Status", "Content-Type: text/xml\r\n", listing));
            if (method_of(r) != "HEAD")
                return fd.write_all(reply(405, "Method Not Allowed"));
            // Reads the number after "/d/n"; for "/d/n3", k is 3, whose answer is a 404 and so
            // drops that name.
            const int k = std::stoi(target_of(r).substr(std::string("/d/n").size()));
            held.push_back(k == 3 ? reply(404, "Not Found")
                                  : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(10 + k) +
                                        "\r\n\r\n");
            // Nothing is answered before the last name was asked for.
            if (k != kNames - 1)
                return true;
            // With close_after 2 and held n0..n4, this sends n0 and n1 and closes. The new
            // connection's n2, n3 and n4 flush 2 and close again. The last connection sends n4 and
            // is kept.
            const size_t n =
                c.close_after != 0 ? std::min(c.close_after, held.size()) : held.size();
            std::string out;
            for (size_t i = 0; i < n; ++i)
                out += held[i];
            // keep is false only when some held answers were not written. Those answers are then
            // discarded, and the client has to send those requests again on a new connection.
            const bool keep = n == held.size();
            held.clear();
            return fd.write_all(out) && keep;
        });
        // With a 5 s answer time-out, a client that waits for each answer before sending the next
        // request fails quickly instead of stalling for LONG_WAIT_MS.
        hdr_tmout_s = 5;
        start(peer.host());
        KVTL::KV_ListVal<KV_String> wanted;
        for (int i = 0; i < kNames; ++i)
            ASSERT_TRUE(wanted.add(KV_String(("n" + std::to_string(i)).c_str())));
        KV_FileListStore store(true, &wanted);
        for (int pass = 0; pass < 2; ++pass) {
            auto* scan = new KV_FileReqScan(eh, path("/d"), &store, false, false);
            scan->set_names_only(true);
            ASSERT_EQ(run(scan), KV_REQ_STAT_COMPLETED) << eh.all();
        }
        std::vector<std::string> listed;
        for (KV_FileTreeNode* n : store.entries())
            listed.push_back(std::string(n->fdc().name().data()) + " " +
                             std::to_string(n->fdc().size(false)));
        // n3 is missing because of its 404, and every other size matches its own name, which shows
        // that the answers were paired in order.
        EXPECT_EQ(listed, (std::vector<std::string>{"n0 10", "n1 11", "n2 12", "n4 14"}));
        fm.reset();
    }
}

TEST_F(HttpWorker_MT, HostileListingsYieldOnlySafeNames)
{
    // Wraps "y" in the given number of nested <D:x> elements.
    const auto nest = [](int levels) {
        std::string deep;
        for (int i = 0; i < levels; ++i)
            deep += "<D:x>";
        deep += "y";
        for (int i = 0; i < levels; ++i)
            deep += "</D:x>";
        return deep;
    };
    // Deep, but within the nesting cap with the levels around it.
    const std::string deep = nest(200);
    // Of the six responses, only the one named ok survives. The others hold "..", an escaped "..",
    // an escaped slash, an escaped path climb and an escaped NUL.
    const std::string safe = "<D:multistatus xmlns:D=\"DAV:\">"
                             "<D:response><D:href>/d/..</D:href></D:response>"
                             "<D:response><D:href>/d/%2e%2E</D:href></D:response>"
                             "<D:response><D:href>/d/a%2Fb</D:href></D:response>"
                             "<D:response><D:href>/d/..%2F..%2Fetc%2Fpasswd</D:href></D:response>"
                             "<D:response><D:href>/d/x%00y</D:href></D:response>"
                             "<D:response><D:href>/d/ok</D:href><D:propstat><D:prop>" +
                             deep + "</D:prop></D:propstat></D:response></D:multistatus>";
    const std::string entity =
        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/&e;</D:href></D:response>"
        "</D:multistatus>";
    // Nested past the cap: refused as a whole, whatever came before.
    const std::string too_deep = "<D:multistatus xmlns:D=\"DAV:\">"
                                 "<D:response><D:href>/d/ok</D:href><D:propstat><D:prop>" +
                                 nest(5000) + "</D:prop></D:propstat></D:response></D:multistatus>";
    // Atomic because the peer's thread reads it while the test thread changes it between listings.
    std::atomic<int> which{0};
    ScriptPeer peer([&](const Fd& fd, const Request&, int) {
        const int w = which.load();
        return fd.write_all(reply(207, "Multi-Status", "",
                                  w == 0   ? safe
                                  : w == 1 ? entity
                                           : too_deep));
    });
    start(peer.host());
    std::vector<Entry> entries;
    // One entry named ok means every hostile name was dropped, while the 200-deep nesting was
    // still parsed.
    ASSERT_EQ(list("/d", entries), KV_REQ_STAT_COMPLETED) << eh.all();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "ok");

    // The external entity is never read: whatever the listing gives, no
    // name holds the local file's text.
    which = 1;
    // When the file cannot be read, host is empty and the check below passes for every entry.
    const std::string host = kvtest::read_file("/etc/hostname");
    // The status is ignored here; only the names matter for this check.
    list("/d", entries);
    for (const Entry& e : entries)
        EXPECT_TRUE(host.empty() ||
                    e.name.find(host.substr(0, host.find('\n'))) == std::string::npos);

    which = 2;
    // The whole listing is refused, so even the ok entry that comes before the deep nesting is not
    // kept.
    EXPECT_NE(list("/d", entries), KV_REQ_STAT_COMPLETED);
    EXPECT_TRUE(entries.empty());
    EXPECT_NE(eh.all().find("The server's folder listing cannot be read."), std::string::npos)
        << eh.all();
}

TEST_F(HttpWorker_MT, RedirectsAreFollowedOnlyOnTheSameServer)
{
    // Filled in after the peer exists, because the lambda needs the peer's own address for its
    // absolute Locations.
    std::string self;
    ScriptPeer peer([&](const Fd& fd, const Request& r, int) {
        const std::string t = target_of(r);
        if (t == "/a")
            return fd.write_all(reply(301, "Moved", "Location: /b\r\n"));
        if (t == "/b")
            return fd.write_all(reply(302, "Found", "Location: http://" + self + "/c\r\n"));
        // Matched with find, because the absolute Location may make the request target carry more
        // than the path.
        if (t.find("/c") != std::string::npos)
            return fd.write_all(reply(204, "No Content"));
        if (t == "/loop1")
            return fd.write_all(reply(302, "Found", "Location: /loop2\r\n"));
        if (t == "/loop2")
            return fd.write_all(reply(302, "Found", "Location: /loop1\r\n"));
        if (t == "/ftp")
            return fd.write_all(reply(302, "Found", "Location: ftp://127.0.0.1/x\r\n"));
        if (t == "/other")
            return fd.write_all(reply(302, "Found", "Location: http://127.0.0.2:1/x\r\n"));
        if (t == "/tls")
            return fd.write_all(reply(302, "Found", "Location: https://" + self + "/x\r\n"));
        return fd.write_all(reply(404, "Not Found"));
    });
    self = peer.host();
    start(peer.host());

    // Relative and absolute Locations on this server are followed.
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(path("/a"), false))), KV_REQ_STAT_COMPLETED)
        << eh.all();
    // Three requests: /a, then /b from the relative Location, then /c from the absolute Location
    // on this server.
    EXPECT_EQ(peer.requests().size(), 3u);

    // A loop ends after ten redirects.
    const size_t before = peer.requests().size();
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(path("/loop1"), false))), KV_REQ_STAT_ERROR);
    // Eleven requests: the first one plus ten redirects, before the request is abandoned.
    EXPECT_EQ(peer.requests().size() - before, 11u);
    EXPECT_NE(eh.all().find("Too many redirections"), std::string::npos) << eh.all();

    // Each path redirects to a different scheme, host or port, paired with the error text expected
    // in the log.
    struct Case
    {
        const char* path;
        const char* error;
    } const cases[] = {
        {"/ftp", "Switching to another protocol not supported."},
        {"/other", "Redirection to another server or protocol not supported"},
        {"/tls", "Redirection to another server or protocol not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t n = peer.requests().size();
        // A fresh log per case, so the search finds only this case's error.
        LogErr e;
        EXPECT_EQ(run(new KV_FileReqRm(e, KV_PathDefDir(path(c.path), false))), KV_REQ_STAT_ERROR);
        EXPECT_EQ(peer.requests().size(), n + 1) << "nothing sent after the refused redirect";
        EXPECT_NE(e.all().find(c.error), std::string::npos) << e.all();
        const std::vector<std::string> st = statuses();
        // rfind with position 0 checks that the last status starts with "Error|".
        EXPECT_EQ(st.back().rfind("Error|", 0), 0u) << st.back();
    }
}

TEST_F(HttpWorker_MT, RenameOntoAnExistingNameNeverLosesIt)
{
    // First server: MOVE fails. Nothing may be deleted.
    {
        // Every request gets a 500, so after the failed MOVE any DELETE would show up as a second
        // request.
        ScriptPeer peer([](const Fd& fd, const Request&, int) {
            return fd.write_all(reply(500, "Internal Server Error"));
        });
        start(peer.host());
        EXPECT_EQ(run(new KV_FileReqRen(eh, path("/d/a"), path("/d/b"), false, true)),
                  KV_REQ_STAT_ERROR);
        const std::vector<Request> reqs = peer.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(method_of(reqs[0]), "MOVE");
        const std::vector<std::string> st = statuses();
        // The server's reason phrase is carried into the final status after the '|'.
        EXPECT_EQ(st.back(), "Error|Internal Server Error");
        fm.reset();
    }
    // Second server: refuses to overwrite (412), then takes the DELETE and
    // the second MOVE.
    ScriptPeer peer([](const Fd& fd, const Request&, int index) {
        return fd.write_all(index == 0 ? reply(412, "Precondition Failed")
                                       : reply(index == 1 ? 204 : 201, "OK"));
    });
    start(peer.host());
    EXPECT_EQ(run(new KV_FileReqRen(eh, path("/d/a b"), path("/d/c\xC3\xA9"), false, true)),
              KV_REQ_STAT_COMPLETED)
        << eh.all();
    const std::vector<Request> reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(method_of(reqs[0]), "MOVE");
    EXPECT_EQ(target_of(reqs[0]), "/d/a%20b");
    // The Destination is an absolute URL on the same host, and its non-ASCII bytes are
    // percent-escaped as %C3%A9.
    EXPECT_EQ(line_of(reqs[0], "Destination"), "http://" + peer.host() + "/d/c%C3%A9");
    EXPECT_EQ(line_of(reqs[0], "Depth"), "infinity");
    // Destination comes right after Host.
    EXPECT_LT(reqs[0].head.find("\r\nHost: "), reqs[0].head.find("\r\nDestination: "));
    // The Destination line starts exactly where the Host line ends, so nothing comes between them.
    EXPECT_EQ(reqs[0].head.find("\r\nDestination: "),
              reqs[0].head.find("\r\n", reqs[0].head.find("\r\nHost: ") + 2));
    EXPECT_EQ(method_of(reqs[1]), "DELETE");
    // Only the refused destination is deleted, and only after the 412. The source is moved in the
    // following MOVE.
    EXPECT_EQ(target_of(reqs[1]), "/d/c%C3%A9");
    EXPECT_EQ(method_of(reqs[2]), "MOVE");
}

TEST_F(HttpWorker_MT, PlainHttpFolderListsTheDocumentsWithHead)
{
    // Only /a/d.txt exists on this server; every other target gets a 404.
    ScriptPeer peer([](const Fd& fd, const Request& r, int) {
        const std::string t = target_of(r);
        if (t == "/a/d.txt")
            return fd.write_all(
                reply(200, "OK", "Last-Modified: Fri, 11 Dec 2026 01:00:00 GMT\r\n"));
        return fd.write_all(reply(404, "Not Found"));
    });
    // The engine's pool receives the notices about documents.
    KV_FileManPool pool;
    // Within /a, b is a subfolder known from two documents, d.txt and gone.txt are files right in
    // the folder, and /x/y.txt lies outside it.
    start(peer.host(), {"/a/b/c.txt", "/a/d.txt", "/a/b/e.txt", "/a/gone.txt", "/x/y.txt"});
    std::vector<Entry> entries;
    ASSERT_EQ(list("/a", entries), KV_REQ_STAT_COMPLETED) << eh.all();
    // b appears once even though two documents lie under it, and gone.txt is missing because of
    // its 404.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "b");
    EXPECT_TRUE(entries[0].dir);
    EXPECT_EQ(entries[1].name, "d.txt");
    EXPECT_FALSE(entries[1].dir);
    // HEAD only for the files right in the folder; the 404 drops its entry.
    std::vector<std::string> asked;
    for (const Request& r : peer.requests()) {
        EXPECT_EQ(method_of(r), "HEAD");
        asked.push_back(target_of(r));
    }
    // Files under /a/b are not asked for, because they are not right in the folder being listed.
    EXPECT_EQ(asked, (std::vector<std::string>{"/a/d.txt", "/a/gone.txt"}));
    // The vanished document leaves the list.
    std::vector<std::string> notices;
    while (KV_Msg* m = pool.informer().pop()) {
        if (m->type() == KV_MSG_MAN) {
            auto* n = static_cast<KV_MsgManNtf*>(m);
            // Each notice is rendered as its number, ':' and its text, so the expected value reads
            // "5:/a/gone.txt".
            notices.push_back(std::to_string(n->ntf) + ":" + n->text.data());
            EXPECT_TRUE(n->man_id == KV_FileManId(KV_DsId(4, "web", peer.host().c_str(), ""), 0));
        }
        KV_Informer::destroy(m);
    }
    EXPECT_EQ(notices, (std::vector<std::string>{"5:/a/gone.txt"}));
    fm.reset();
}

TEST_F(HttpWorker_MT, FoldersExistByListingOnlyInWebDav)
{
    // The listing of /dav shows one collection, sub.
    const std::string body =
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/sub/</D:href><D:propstat>"
        "<D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat>"
        "</D:response></D:multistatus>";
    ScriptPeer peer([&](const Fd& fd, const Request&, int) {
        return fd.write_all(reply(207, "Multi-Status", "", body));
    });
    // "/dav/" ends in a slash and is treated as a WebDAV folder; /pub is known only from a
    // document.
    start(peer.host(), {"/dav/", "/pub/x.txt"});
    reqtest::Journal journal;
    reqtest::TestTrans trans(journal, reqtest::TestParams());
    bool exists = false;
    ASSERT_TRUE(fm->dir_exists(trans, path("/dav"), "sub", exists));
    EXPECT_TRUE(exists);
    exists = true;
    ASSERT_TRUE(fm->dir_exists(trans, path("/dav"), "none", exists));
    EXPECT_FALSE(exists);
    const size_t asked = peer.requests().size();
    // Two requests, one per query: the first answer is not reused for the second query.
    EXPECT_EQ(asked, 2u);
    // Nothing can be listed in a plain-HTTP folder: the folder counts as
    // there, and the server is not asked.
    exists = false;
    ASSERT_TRUE(fm->dir_exists(trans, path("/pub"), "new", exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(peer.requests().size(), asked);
}

TEST_F(HttpWorker_MT, CurrentFolderComesFromTheDocuments)
{
    // The host points at port 1, which is not contacted here: the current folder comes from the
    // documents alone.
    start("127.0.0.1:1", {"/docs/readme.txt", "/dav/"});
    EXPECT_EQ(run(new KV_FileReqPwd(eh, *fm, "")), KV_REQ_STAT_COMPLETED);
    bool seen = false;
    while (KV_Msg* m = fm->informer().pop()) {
        if (m->type() == KV_MSG_TREE_PWD) {
            EXPECT_TRUE(static_cast<KV_MsgTree*>(m)->path == path("/docs"));
            seen = true;
        }
        KV_Informer::destroy(m);
    }
    EXPECT_TRUE(seen);
}

TEST_F(HttpWorker_MT, ConnectFailsWithTheConnectionsErrorAndDisconnectAlwaysWorks)
{
    // A port that refuses connections, so the connect attempt fails with "connection refused".
    start("127.0.0.1:" + std::to_string(kvtest::closed_port()));
    EXPECT_EQ(run(new KV_FileReqUMan(eh, 0, KV_MANAGE_CMD_CONNECT, "")), KV_REQ_STAT_ERROR);
    const std::vector<std::string> st = statuses();
    EXPECT_NE(std::find(st.begin(), st.end(), "Connecting"), st.end());
    EXPECT_EQ(st.back(), "Error|Connection attempt failed. ( connection refused )");
    // Disconnecting completes even though no connection was ever made.
    EXPECT_EQ(run(new KV_FileReqUMan(eh, 0, KV_MANAGE_CMD_DISCONNECT, "")), KV_REQ_STAT_COMPLETED);
}

} // namespace
