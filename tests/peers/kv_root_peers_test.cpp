// The engine root against real servers on loopback: a data-source file that
// names a vsftpd and an Apache with mod_dav over HTTPS, trees copied through
// the façade each way and compared byte for byte, a settings change reaching
// the live manager, the save and the shut-down; and the update check over
// HTTPS with the run's own CA.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_filemanparamsftp.h"
#include "foundation/kv_file.h"
#include "net/kv_sslsess.h"
#include "requests/kv_filereqinfo.h"
#include "root/kv_autoupdtman.h"
#include "root/kv_filemanpool.h"
#include "root/kv_init.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_apache.h"
#include "support/kv_childproc.h"
#include "support/kv_nettest.h"
#include "support/kv_poolthreads.h"
#include "support/kv_sshd.h"
#include "support/kv_testdir.h"
#include "support/kv_tlstest.h"
#include "support/kv_vsftpd.h"

namespace {

namespace fs = std::filesystem;
using Names = KVTL::KV_ListVal<KV_String>;

struct names : Names
{
    names(std::initializer_list<const char*> l)
    {
        for (const char* s : l)
            add(s);
    }
};

// The content depends on each byte's position, so a chunk written at the wrong offset changes the
// comparison. For example, i = 0 gives 0, and i = 1 gives 7919 >> 3 = 989, which the char cast
// keeps as 221.
const std::string big = [] {
    std::string s(300000, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((i * 7919u) >> 3);
    return s;
}();

// SetUp points every engine path into a fresh temporary tree before any pool exists. TearDown
// undoes the setup in reverse: it ends the pool, frees the kept messages and calls kv_cleanup
// last.
class RootPeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As the program starts: the XML library of WebDAV among the rest.
        ASSERT_TRUE(kv_init("C"));
        // This is set only after kv_init has succeeded, so TearDown calls kv_cleanup only for an
        // engine that was started; a failed ASSERT leaves SetUp early with the flag still false.
        inited = true;
        ASSERT_TRUE(tmp.ok());
        // Parents come before children in this list, so each mkdir call adds a single level under
        // a folder that already exists.
        for (const char* sub : {"settings", "tmp", "systmp", "work", "work/src", "work/src/sub"})
            ASSERT_TRUE(KV_File::mkdir((tmp / sub).c_str()));
        // Settings, temporary files and the server-certificate store all point into the test's own
        // tree, so a run neither reads nor writes the user's real files.
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, (tmp / "settings").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_TMP, (tmp / "tmp").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SYS_TMP, (tmp / "systmp").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SRV_CERTS, (tmp / "certs.bin").c_str()));
        // The certificate manager is reached through the class and outlives each test, so it is
        // cleared on both ends to stop certificates accepted in one test from affecting another.
        KV_SSLSess::man_cert.clear();
        // These are the two items round_trip copies: a small text file and a 300000-byte file in a
        // subfolder.
        ASSERT_TRUE(kvtest::write_file(tmp / "work/src/a.txt", "alpha\n"));
        ASSERT_TRUE(kvtest::write_file(tmp / "work/src/sub/b.bin", big));
    }
    void TearDown() override
    {
        if (pool) {
            // term is polled while notifications keep being pumped, and the pool is dropped only
            // after term reports true.
            EXPECT_TRUE(pump_until([this] { return pool->term(); }));
            pool.reset();
        }
        KV_SSLSess::man_cert.clear();
        // pump keeps file-operation messages instead of destroying them, so they are freed here,
        // after the pool is gone.
        for (KV_Msg* m : fileops)
            KV_Informer::destroy(m);
        if (inited)
            kv_cleanup();
    }

    // Starts vsftpd over an anonymous root whose "pub" the client may write.
    bool start_vsftpd()
    {
        // A false result makes the test skip instead of fail.
        if (!kvtest::vsftpd_usable())
            return false;
        fs::create_directories(ftp_dir / "root/pub");
        const passwd* pw = ::getpwnam("ftp");
        // The upload folder is given to the "ftp" account so that anonymous sessions can write
        // into it.
        EXPECT_EQ(::chown((ftp_dir / "root/pub").c_str(), pw->pw_uid, pw->pw_gid), 0);
        EXPECT_TRUE(kvtest::serve_vsftpd(vsftpd, ftp_lease, ftp_dir.path(), ftp_dir / "root", ""))
            << kvtest::log_of(vsftpd);
        // The port is read again from the lease after the server starts.
        ftp_port = ftp_lease.port();
        return true;
    }
    bool start_apache()
    {
        if (!kvtest::Apache::installed())
            return false;
        kvtest::ApacheOpts o;
        o.tls = true;
        apache = std::make_unique<kvtest::Apache>(o);
        return apache->start();
    }

    // The engine root on a data-source file naming the servers started.
    void load(const std::string& ds_file)
    {
        // The data-source file must already be in the settings folder, because load_ds reads it
        // from there.
        ASSERT_TRUE(kvtest::write_file(tmp / "settings/kivrel.ds", ds_file));
        pool = std::make_unique<KV_FileManPool>();
        // Only an HTTPS run adds Apache's CA to the pool's SSL context, and it does so before the
        // data sources load, so the sessions verify the server against it.
        if (apache) {
            KV_String err;
            ASSERT_TRUE(pool->ssl_ctx().init(
                KV_String(), KV_String(), KV_String(apache->ca_file().c_str()), KV_String(), &err))
                << err.data();
        }
        // The order is data sources, then saved requests, then the transfer manager's start.
        ASSERT_TRUE(pool->load_ds());
        ASSERT_TRUE(pool->load_req());
        ASSERT_TRUE(pool->man_trans().start());
    }

    void pump()
    {
        // This drains everything queued now. Error texts are collected for failure messages, and
        // each message goes through process_ntf before it is kept or destroyed.
        while (KV_Msg* m = pool->informer().pop()) {
            if (m->type() == KV_MSG_ERR)
                errors += std::string(static_cast<KV_MsgErrNtf*>(m)->text.data()) + "\n";
            pool->process_ntf(m);
            if (m->type() == KV_MSG_FILEOP)
                fileops.push_back(m);
            else
                KV_Informer::destroy(m);
        }
    }
    bool pump_until(const std::function<bool()>& done)
    {
        // The deadline is 60 seconds. done is checked after every pump, so a condition that is
        // already true returns without sleeping.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Every transfer request has ended; the failures' texts otherwise.
    std::string requests_done()
    {
        std::string failed;
        // failed is rebuilt on every pass, so the text returned is from the last pass only. A
        // request counts once processed, and is listed as "descr: last error" when it ended in any
        // status other than completed.
        bool all = pump_until([&] {
            failed.clear();
            bool done = true;
            KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
                pool->man_trans().man_info().map());
            for (it.first(); !it.end(); it.next()) {
                const KV_REQ_STAT st = it.value()->status();
                if (!KV_FileReq::processed(st))
                    done = false;
                else if (st != KV_REQ_STAT_COMPLETED)
                    failed += std::string(it.value()->descr().data()) + ": " +
                              it.value()->last_err().data() + "\n";
            }
            return done;
        });
        // An empty string means every request completed. A timeout prefixes the partial failures
        // with "requests still running".
        return all ? failed : "requests still running\n" + failed;
    }

    // Returns null when no tree node has that name.
    KV_DsTreeNode* node(const char* name) { return pool->tree().find(KV_String(name)); }
    // The engine path of `text` on the live manager `m`.
    static KV_PathDef path(KV_FileMan* m, const std::string& text)
    {
        KV_PathDef p;
        // The text is split with the manager's own syntax, and the manager's directory prefix is
        // put in front to form the full engine path.
        EXPECT_TRUE(m->man_path().split_path(KV_String(text.c_str()), p, true));
        EXPECT_TRUE(p.prepend(m->man_path().dir_pre()));
        return p;
    }

    // Copies work/src's two items to `remote_dir` on `remote` and back into
    // work/<back>; every copy is compared byte for byte.
    void round_trip(KV_FileMan* remote, const std::string& remote_dir, const std::string& on_disk,
                    const char* back)
    {
        // The local manager is the one registered for the standard data-source node, instance 0,
        // and it stays locked for both copies.
        KV_FileMan* local =
            pool->reg(KV_FileManId(pool->tree().find(KV_DS_NODE_STD, false)->id(), 0));
        ASSERT_NE(local, nullptr);
        local->lock(false);
        const KV_FileReqTransParamsCp params;
        ASSERT_TRUE(pool->copy(local->id(), remote->id(), path(local, tmp / "work/src"),
                               path(remote, remote_dir), names({"a.txt", "sub"}), params, false,
                               false, false));
        EXPECT_EQ(requests_done(), "") << errors;
        // on_disk is where the server stores the files, so the upload is checked by reading the
        // server's folder directly.
        EXPECT_EQ(kvtest::read_file(on_disk + "/a.txt"), "alpha\n");
        EXPECT_TRUE(kvtest::read_file(on_disk + "/sub/b.bin") == big);

        // The copy back lands in a new folder, work/<back>, which must exist before the second
        // copy.
        const std::string dst = tmp / "work/" + back;
        ASSERT_TRUE(KV_File::mkdir(dst.c_str()));
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, remote_dir),
                               path(local, dst), names({"a.txt", "sub"}), params, false, false,
                               false));
        EXPECT_EQ(requests_done(), "") << errors;
        EXPECT_EQ(kvtest::read_file(dst + "/a.txt"), "alpha\n");
        EXPECT_TRUE(kvtest::read_file(dst + "/sub/b.bin") == big);
        local->unlock(false);
    }

    bool inited = false;
    kvtest::TempDir tmp{"kv_rootpeers"};
    kvtest::TempDir ftp_dir{"kv_rootftp"};
    kvtest::PortLease ftp_lease;
    // This is declared after ftp_lease, so the lease is already constructed when its port is read.
    uint16_t ftp_port = ftp_lease.port();
    std::unique_ptr<kvtest::ChildProc> vsftpd;
    std::unique_ptr<kvtest::Apache> apache;
    std::unique_ptr<KV_FileManPool> pool;
    std::string errors;
    std::vector<KV_Msg*> fileops;
};

std::string ds_file(uint16_t ftp_port, uint16_t http_port, uint16_t sftp_port = 0)
{
    std::string t = "### Node definition: Kivrel ###\n"
                    "NODE: TYPE = GROUP|DS NAME = Kivrel\n\n"
                    "### Node definition: Ftp ###\n"
                    "NODE: TYPE = GROUP|FTP NAME = Kivrel|Ftp\n\n";
    if (ftp_port != 0)
        t += "### Node definition: Vs ###\n"
             "NODE: TYPE = FTP NAME = Kivrel|Ftp|Vs\n"
             "SET DST_ADDR 127.0.0.1:" +
             std::to_string(ftp_port) +
             "\n"
             "SET USER anonymous\n\n";
    t += "### Node definition: Http ###\n"
         "NODE: TYPE = GROUP|HTTP NAME = Kivrel|Http\n\n";
    if (http_port != 0)
        t += "### Node definition: Dav ###\n"
             "NODE: TYPE = HTTP NAME = Kivrel|Http|Dav\n"
             "SET DST_ADDR localhost:" +
             std::to_string(http_port) +
             "\n"
             "SET SECURITY 1\n\n";
    t += "### Node definition: SFtp ###\n"
         "NODE: TYPE = GROUP|SFTP NAME = Kivrel|SFtp\n\n";
    if (sftp_port != 0)
        t += "### Node definition: Ssh ###\n"
             "NODE: TYPE = SFTP NAME = Kivrel|SFtp|Ssh\n"
             "SET DST_ADDR 127.0.0.1:" +
             std::to_string(sftp_port) + "\nSET USER " + kvtest::Sshd::user + "\n\n";
    return t;
}

TEST_F(RootPeers, FtpTreeBothWaysSettingsSaveAndTerm)
{
    if (!start_vsftpd())
        GTEST_SKIP() << "vsftpd is not installed or not run as root";
    load(ds_file(ftp_port, 0));
    KV_DsTreeNode* vs = node("Vs");
    ASSERT_NE(vs, nullptr);
    // This is the anonymous account's password, set in the tree before the manager is registered.
    pool->tree().set_pass(vs->id(), KV_String("test@"));
    KV_FileMan* ftp = pool->reg(KV_FileManId(vs->id(), 0));
    ASSERT_NE(ftp, nullptr);
    EXPECT_EQ(ftp->type(), KV_FILE_MAN_TYPE_FTP);
    ftp->lock(false);
    round_trip(ftp, "/pub", ftp_dir / "root/pub", "back");

    // A settings change reaches the live manager, and is saved.
    KV_DsTreeNode* edit = pool->tree().clone(vs, false);
    ASSERT_NE(edit, nullptr);
    edit->set_inh_params(false);
    static_cast<KV_DsTreeNodeFtp*>(edit)->params_ftp().opts().set_scan_cache(11);
    EXPECT_TRUE(pool->update(vs, edit, 0));
    KV_DsTreeNode::destr_clone(edit);
    KV_FileManParams* now = ftp->clone_params();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->opts().scan_cache(), 11u);
    KV_FileManParams::destr_clone(now);
    // save rewrites the data-source file, so the new option must appear in it as a SET line.
    EXPECT_TRUE(pool->save());
    EXPECT_NE(kvtest::read_file(tmp / "settings/kivrel.ds").find("SET SCAN_CACHE 11"),
              std::string::npos);
    ftp->unlock(false);
    EXPECT_TRUE(pump_until([this] { return pool->term(); }));
}

TEST_F(RootPeers, WebDavOverHttpsTreeBothWays)
{
    if (!start_apache())
        GTEST_SKIP() << "apache2 is not installed";
    // With both other ports zero, only the WebDAV leaf exists under the groups.
    load(ds_file(0, apache->port()));
    KV_DsTreeNode* dav = node("Dav");
    ASSERT_NE(dav, nullptr);
    KV_FileMan* web = pool->reg(KV_FileManId(dav->id(), 0));
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->type(), KV_FILE_MAN_TYPE_HTTP);
    web->lock(false);
    ASSERT_TRUE(KV_File::mkdir(KV_String(apache->path("up").c_str())));
    // The upload folder belongs to Apache's www-data account, so that WebDAV PUT and MKCOL
    // requests can write there.
    ASSERT_EQ(::chown(apache->path("up").c_str(), ::getpwnam("www-data")->pw_uid,
                      ::getpwnam("www-data")->pw_gid),
              0);
    round_trip(web, "/up", apache->path("up"), "back");
    web->unlock(false);
}

TEST_F(RootPeers, SftpTreeBothWays)
{
    // Host keys go to a file inside the test tree, and the key manager is emptied, so the server's
    // key is unknown and the user is asked about it.
    ASSERT_TRUE(KV_File::set_path(KV_PATH_HOST_KEYS, (tmp / "host-keys.bin").c_str()));
    KV_SshSess::man_key().clear();
    kvtest::Sshd sshd;
    if (!sshd.ready())
        GTEST_SKIP() << sshd.why();
    // The host key is new: the user accepts it.
    kvtest::TrustHost host;
    for (int i = 0; i < 10; ++i)
        host.push(KV_ANS_YES);
    // The remote folder name includes the process id, so parallel runs do not collide. The remote
    // path and the on-disk path are the same, because sshd serves the real filesystem.
    const std::string remote =
        std::string("/home/") + kvtest::Sshd::user + "/kvroot-" + std::to_string(::getpid());
    fs::create_directories(remote);
    ASSERT_EQ(std::system(("chown " + std::string(kvtest::Sshd::user) + " " + remote).c_str()), 0);

    load(ds_file(0, 0, sshd.port()));
    KV_DsTreeNode* ssh = node("Ssh");
    ASSERT_NE(ssh, nullptr);
    pool->tree().set_pass(ssh->id(), KV_String(kvtest::Sshd::pass));
    KV_FileMan* sftp = pool->reg(KV_FileManId(ssh->id(), 0));
    ASSERT_NE(sftp, nullptr);
    EXPECT_EQ(sftp->type(), KV_FILE_MAN_TYPE_SFTP);
    sftp->lock(false);
    round_trip(sftp, remote, remote, "back");
    sftp->unlock(false);
    EXPECT_TRUE(pump_until([this] { return pool->term(); }));
    // The pool is ended and dropped before the remote folder is removed and the host-key settings
    // are restored.
    pool.reset();
    std::error_code ec;
    fs::remove_all(remote, ec);
    KV_SshSess::man_key().clear();
    KV_File::set_path(KV_PATH_HOST_KEYS, "");
}

// The download is queued over HTTPS only, and once: a second check while
// the first download is among the transfer requests queues nothing. What
// the downloaded descriptor says is the unit tests' matter.
TEST_F(RootPeers, UpdateCheckQueuesOneHttpsDownload)
{
    if (!start_apache())
        GTEST_SKIP() << "apache2 is not installed";
    ASSERT_TRUE(KV_File::mkdir(KV_String(apache->path("update").c_str())));
    // The descriptor is placed under Apache's document root as the file the update check fetches.
    ASSERT_TRUE(apache->put("update/kivrel.updt", "3.0.0.0\nsetup-3.0.bin\nNew things.\n"));
    // Only the group nodes exist, so any HTTP node found later must have been created by init.
    load(ds_file(0, 0));
    // The certificate names "localhost": the host check compares names.
    KV_AutoUpdtMan::set_server(
        KV_String(("https://localhost:" + std::to_string(apache->port())).c_str()));
    KV_AutoUpdtMan upd;
    // A valid man_id after init means a download was queued on the manager init set up.
    ASSERT_TRUE(upd.init(*pool)) << errors;
    EXPECT_TRUE(upd.man_id().valid());
    // init adds a tree node of its own whose HTTP parameters come from set_server and doc_path:
    // the host and port as given, plus the fixed document path.
    auto* n = static_cast<KV_DsTreeNodeHttp*>(node(KV_AutoUpdtMan::node_name));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->params_http().security(), 1u);
    EXPECT_EQ(std::string(n->params_http().dst_addr().data()),
              "localhost:" + std::to_string(apache->port()));
    EXPECT_EQ(std::string(n->params_http().docs().data()), KV_AutoUpdtMan::doc_path);

    // The test waits until the transfer manager lists a request whose file operation is the update
    // check.
    ASSERT_TRUE(pump_until([this] {
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        for (it.first(); !it.end(); it.next())
            if (it.value()->fileop() == KV_FILEOP_UPDATE_CHECK)
                return true;
        return false;
    }));
    KV_AutoUpdtMan again;
    EXPECT_TRUE(again.init(*pool));
    EXPECT_FALSE(again.man_id().valid()) << "nothing queued";
    // Exactly one entry is expected in the system temporary folder: the single reserved download
    // target.
    size_t reserved = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "systmp"))
        ++reserved;
    EXPECT_EQ(reserved, 1u);
    KV_AutoUpdtMan::set_server(KV_String());
}

} // namespace
