// SFTP against OpenSSH's sshd 9.2 (support/kv_sshd.h): the SFTP manager's
// actions against internal-sftp, the SFTP file manager through the request
// engine, and a scripted SFTP server of the test's own (a subsystem program
// that answers as the test tells it: cut and reordered READ answers, end of
// file with requests in flight, silence, an oversized length, bad names).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "requests/kv_filereqs.h"
#include "requests/kv_filereqtask.h"
#include "ssh/kv_filemansftp.h"
#include "ssh/kv_sftpacttrans.h"
#include "ssh/kv_sftpman.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_nettest.h"
#include "support/kv_sshd.h"
#include "support/kv_sshtest.h"
#include "support/kv_testdir.h"
#include "support/kv_testtools.h"
#include "support/kv_tlstest.h"
#include "transfers/kv_filefrag.h"
#include "transfers/kv_translogcp.h"

namespace fs = std::filesystem;

namespace {

using namespace kvtest;

// The bytes follow the position and the seed, so two seeds give different contents. For example,
// with seed 1, i = 1 gives 132 ^ 0 = 132.
std::string pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
    return s;
}

// Reads the whole file as binary. A file that cannot be opened yields an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder in the test user's home, owned by the user, removed after.
class RemoteDir
{
public:
    RemoteDir()
    {
        // The counter is static, so each RemoteDir in one process gets its own name, such as
        // kvt-<pid>-1 and then kvt-<pid>-2.
        static int n = 0;
        path_ = std::string("/home/") + Sshd::user + "/kvt-" + std::to_string(::getpid()) + "-" +
                std::to_string(++n);
        fs::create_directories(path_);
        // The folder is handed to the test user, so the sshd session logged in as that user can
        // write in it.
        sh(std::string("chown ") + Sshd::user + " " + path_);
    }
    ~RemoteDir()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // A file of the user's.
    void put(const std::string& name, const std::string& bytes) const
    {
        // The file is written first and then handed to the user, so the server can rename, chmod
        // or delete it.
        std::ofstream(*this / name, std::ios::binary) << bytes;
        sh(std::string("chown ") + Sshd::user + " " + (*this / name));
    }

private:
    std::string path_;
};

class SftpPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        // Host keys are stored in the test's folder and start empty. The 50 queued "yes" answers
        // accept every host-key question a test triggers.
        ASSERT_TRUE(KV_File::set_path(KV_PATH_HOST_KEYS, (dir / "trusted-pks.bin").c_str()));
        KV_SshSess::man_key().clear();
        for (int i = 0; i < 50; ++i)
            host.push(KV_ANS_YES);
    }
    void TearDown() override
    {
        KV_SshSess::man_key().clear();
        KV_File::set_path(KV_PATH_HOST_KEYS, "");
    }

    bool start(const Sshd::Conf& conf = Sshd::Conf())
    {
        sshd = std::make_unique<Sshd>(conf);
        // When this returns false, the caller reports sshd->why() as the reason for skipping.
        return sshd->ready();
    }

    void setup(KV_SftpMan& man)
    {
        // The manager reports to the fixture's informer, which SessLog reads. It connects to the
        // running sshd as the test user.
        man.set_informer(&informer);
        man.set_tavo_id(7);
        man.set_file_man(&fm, nullptr);
        man.set_addrs("", sshd->addr().c_str(), KV_ProxyOptsSsh());
        man.set_ldata(KV_SshLoginData(Sshd::user, Sshd::pass));
    }

    // One action through exec; whether it was executed.
    bool run(KV_SftpMan& man, KV_SftpAct& act)
    {
        // Failures go to err. The result is taken from the action's own executed flag, not from
        // exec.
        man.exec(err, act, nullptr);
        return act.executed();
    }

    std::unique_ptr<KV_TransLogCp> make_log(int64_t size, bool multifrag,
                                            const std::string& data_file = "")
    {
        KV_FileData fd("f.bin", "", size, KV_Time());
        fd.set_fd_flags(KV_FD_SIZE, 0);
        auto log = std::make_unique<KV_TransLogCp>(nullptr, data_file.c_str(), fd, KV_PathDef(),
                                                   KV_PathDef());
        // A log without a data file is set up with its first flag true, and a log with one with
        // that flag false. Both use binary mode on each side.
        log->set_flags_init(data_file.empty(), multifrag, KV_TRANS_MODE_BINARY,
                            KV_TRANS_MODE_BINARY);
        // logs numbers both the log files and stored()'s output files, so no two share a name in
        // dir.
        EXPECT_TRUE(log->set_name((dir / ("log" + std::to_string(++logs))).c_str()));
        EXPECT_TRUE(log->create(err));
        return log;
    }

    std::string stored(KV_TransLogCp& log)
    {
        const std::string out = dir / ("out" + std::to_string(++logs));
        KV_File f(out.c_str(), "wb");
        EXPECT_TRUE(f.open());
        // The log's fragments are written out in order to a new file, whose bytes are then
        // returned for comparison.
        EXPECT_TRUE(log.copy_frags(f, nullptr));
        f.close();
        return slurp(out);
    }

    TempDir dir;
    std::unique_ptr<Sshd> sshd;
    TrustFileMan fm;
    TrustHost host;
    KV_Informer informer;
    SessLog log{informer};
    LogErr err;
    int logs = 0;
};

TEST_F(SftpPeer, SimpleActionsAgainstInternalSftp)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    RemoteDir rd;
    KV_SftpMan man;
    setup(man);

    KV_SftpActPwd pwd;
    ASSERT_TRUE(run(man, pwd)) << err.all() << sshd->log();
    // internal-sftp starts in the user's home, so REALPATH of the start folder answers with
    // /home/<user>.
    EXPECT_EQ(kvtest::bytes(pwd.path()), std::string("/home/") + Sshd::user);
    // The session log must show the version-3 INIT sent and the version-3 answer received,
    // followed by REALPATH.
    EXPECT_TRUE(log.has("INIT ( version: 3 )", KV_SESS_LOG_SENT));
    EXPECT_TRUE(log.has("VERSION ( 3 )", KV_SESS_LOG_RECV));
    EXPECT_TRUE(log.has("REALPATH ", KV_SESS_LOG_SENT));

    KV_SftpActMkDir mk(sftp_str((rd / "new").c_str()));
    ASSERT_TRUE(run(man, mk)) << err.all();
    EXPECT_TRUE(fs::is_directory(rd / "new"));

    rd.put("f", "data");
    KV_SftpFileAttr attrs;
    attrs.set_flags(KV_SftpFileAttr::perm_flag);
    // 0x1ED is 493, which is octal 0755, the mode checked below after masking to the permission
    // bits.
    attrs.set_permissions(0x1ED);
    KV_SftpActSetstat chmod(sftp_str((rd / "f").c_str()), attrs);
    ASSERT_TRUE(run(man, chmod)) << err.all();
    struct stat st;
    ASSERT_EQ(::stat((rd / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    KV_SftpActRen ren(sftp_str((rd / "f").c_str()), sftp_str((rd / "g").c_str()));
    ASSERT_TRUE(run(man, ren)) << err.all();
    EXPECT_TRUE(fs::exists(rd / "g"));

    // Listing: the new folder and the renamed file, no "." or "..".
    KV_PathMan syntax('/');
    KV_FileListStore store(true, nullptr);
    KV_SftpActListParams params;
    params.path_man = &syntax;
    params.store = &store;
    ASSERT_TRUE(syntax.split_path(rd.path().c_str(), params.path, true));
    KV_SftpActList list(params);
    ASSERT_TRUE(run(man, list)) << err.all();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < store.entries().size(); ++i)
        names.push_back(store.entries().at(i)->name().data());
    std::sort(names.begin(), names.end());
    // The listing holds just the folder made and the renamed file. The names are sorted because
    // the server's order is not fixed.
    EXPECT_EQ(names, (std::vector<std::string>{"g", "new"}));

    KV_SftpActDel del(sftp_str((rd / "g").c_str()));
    ASSERT_TRUE(run(man, del)) << err.all();
    KV_SftpActRmDir rm(sftp_str((rd / "new").c_str()));
    ASSERT_TRUE(run(man, rm)) << err.all();
    EXPECT_FALSE(fs::exists(rd / "g"));
    EXPECT_FALSE(fs::exists(rd / "new"));

    // A failure carries the server's text; a new connection carries on.
    KV_SftpActDel gone(sftp_str((rd / "nothing").c_str()));
    // Deleting a missing file fails, and the server's message comes back prefixed with "SFTP: ".
    EXPECT_FALSE(run(man, gone));
    EXPECT_NE(err.all().find("SFTP: "), std::string::npos) << err.all();
    // After close, the next action has to open a new connection and still succeed.
    man.close();
    KV_SftpActMkDir again(sftp_str((rd / "again").c_str()));
    ASSERT_TRUE(run(man, again)) << err.all();
    EXPECT_TRUE(fs::is_directory(rd / "again"));
}

TEST_F(SftpPeer, DownloadsAndUploadsAreByteExact)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    RemoteDir rd;
    KV_SftpMan man;
    setup(man);
    const std::string data = pattern(1000003);
    rd.put("big", data);
    rd.put("empty", "");

    // Whole.
    {
        auto l = make_log(static_cast<int64_t>(data.size()), false);
        KV_SftpActGet get((rd / "big").c_str(), "", int64_t{0}, l.get());
        ASSERT_TRUE(run(man, get)) << err.all() << sshd->log();
        EXPECT_TRUE(stored(*l) == data);
    }
    // Resumed: the first 300000 bytes are there already.
    {
        auto l = make_log(static_cast<int64_t>(data.size()), false);
        // The first 300000 bytes are stored before the GET, so the GET has to fetch only from that
        // offset to the end.
        ASSERT_TRUE(l->write_at(0, reinterpret_cast<const unsigned char*>(data.data()), 300000));
        KV_SftpActGet get((rd / "big").c_str(), "", int64_t{300000}, l.get());
        ASSERT_TRUE(run(man, get)) << err.all();
        EXPECT_TRUE(stored(*l) == data);
    }
    // Four fragments, fetched last first.
    {
        auto l = make_log(static_cast<int64_t>(data.size()), true);
        // The minimum fragment size is 1000003 / 4 + 1 = 250001, and four fragments of that size
        // cover the file, so init_frags yields four.
        l->man_frag().set_min_size(static_cast<int64_t>(data.size() / 4 + 1));
        ASSERT_TRUE(l->init_frags(true));
        std::vector<KV_FileFrag*> frags;
        // Fragments are taken until take fails or returns none, with a bound of 10 so the loop
        // ends. Each is marked in transfer before its GET.
        for (KV_FileFrag* f = nullptr; frags.size() < 10 && l->man_frag().take(&f) && f;
             f = nullptr) {
            f->set_state(KV_FileFrag::IN_TRANSFER);
            frags.push_back(f);
        }
        ASSERT_EQ(frags.size(), 4u);
        for (auto it = frags.rbegin(); it != frags.rend(); ++it) {
            KV_SftpActGet get((rd / "big").c_str(), "", *it, l.get());
            ASSERT_TRUE(run(man, get)) << err.all();
            EXPECT_TRUE((*it)->done());
        }
        EXPECT_TRUE(stored(*l) == data);
    }
    // Empty.
    {
        auto l = make_log(0, false);
        KV_SftpActGet get((rd / "empty").c_str(), "", int64_t{0}, l.get());
        ASSERT_TRUE(run(man, get)) << err.all();
        // An empty remote file leaves a log of size 0.
        EXPECT_EQ(l->size(), 0);
    }
    // Upload whole, then resumed onto a file that holds the first part.
    const std::string src = dir / "src.bin";
    std::ofstream(src, std::ios::binary) << data;
    {
        auto l = make_log(static_cast<int64_t>(data.size()), false, src);
        KV_SftpActPut put(src.c_str(), (rd / "up").c_str(), l.get(), 0);
        ASSERT_TRUE(run(man, put)) << err.all();
        EXPECT_TRUE(slurp(rd / "up") == data);
    }
    {
        // The server copy holds the first 123457 bytes, and the PUT starts at that offset, so only
        // the rest is sent.
        rd.put("up2", data.substr(0, 123457));
        auto l = make_log(static_cast<int64_t>(data.size()), false, src);
        KV_SftpActPut put(src.c_str(), (rd / "up2").c_str(), l.get(), 123457);
        ASSERT_TRUE(run(man, put)) << err.all();
        EXPECT_TRUE(slurp(rd / "up2") == data);
    }
    // A long download logs one READ and one DATA line.
    const auto lines = log.lines();
    // The session log records about 1 MB of transfer in few READ lines, not one per request.
    EXPECT_LT(std::count_if(lines.begin(), lines.end(),
                            [](const SessLog::Line& l) { return l.text == "READ"; }),
              20);
}

// An upload and a download of 1 MB, byte-exact, over sshd's default
// configuration with re-exchanges forced by the server every 64 KiB
// (strict key exchange restarts the sequence numbers behind each NEWKEYS),
// and over an old server that offers only the old algorithms.
TEST_F(SftpPeer, UploadAndDownloadAcrossServerRekeysAndOnALegacyServer)
{
    struct Row
    {
        const char* name;
        Sshd::Conf conf;
        // This is the least number of key exchanges expected for that row's upload and download
        // together.
        size_t min_rekeys;
    };
    Sshd::Conf rekeying;
    rekeying.extra = "RekeyLimit 64K\n";
    const Row rows[] = {{"default, RekeyLimit 64K", rekeying, 4},
                        {"legacy-only server", Sshd::Conf::legacy(), 1}};
    const std::string data = pattern(1048583, 5);
    // The session log is kept across rows, so each row counts only the exchanges added since the
    // previous row.
    size_t rekeys_before = 0;
    const std::string src = dir / "src.bin";
    std::ofstream(src, std::ios::binary) << data;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (!start(r.conf))
            GTEST_SKIP() << sshd->why();
        RemoteDir rd;
        KV_SftpMan man;
        setup(man);
        {
            auto l = make_log(static_cast<int64_t>(data.size()), false, src);
            KV_SftpActPut put(src.c_str(), (rd / "up").c_str(), l.get(), 0);
            ASSERT_TRUE(run(man, put)) << err.all() << sshd->log();
            EXPECT_TRUE(slurp(rd / "up") == data);
        }
        {
            auto l = make_log(static_cast<int64_t>(data.size()), false);
            KV_SftpActGet get((rd / "up").c_str(), "", int64_t{0}, l.get());
            ASSERT_TRUE(run(man, get)) << err.all() << sshd->log();
            EXPECT_TRUE(stored(*l) == data);
        }
        const auto lines = log.lines();
        const size_t rekeys = static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [](const SessLog::Line& l) {
                return l.text == "Key (re)exchange started";
            }));
        EXPECT_GE(rekeys - rekeys_before, r.min_rekeys);
        rekeys_before = rekeys;
        man.close();
        // The server is stopped before the next row starts its own with a different configuration.
        sshd.reset();
    }
}

// ---------------------------------------------------------------------------
// Each cipher and MAC pinned on the server, one at a time

struct AlgRow
{
    const char* what;
    const char* ciphers;  // sshd's Ciphers, or null for the fixture's
    const char* macs;     // sshd's MACs, or null for the fixture's
    const char* disabled; // the client's disabled-cipher setting, or null
    const char* cipher;   // what sshd must report as negotiated
    const char* mac;      // likewise ("<implicit>" under an AEAD cipher)
};

// GoogleTest prints a parameter through this, so failures show the row's label.
void PrintTo(const AlgRow& row, std::ostream* os)
{
    *os << row.what;
}

class SftpPeerAlgs : public SftpPeer, public ::testing::WithParamInterface<AlgRow>
{
};

// Connect, upload, download back: byte-exact, with the cipher and MAC that
// sshd says it negotiated (its debug log's kex line).
TEST_P(SftpPeerAlgs, UploadAndDownloadByteExact)
{
    const AlgRow& row = GetParam();
    Sshd::Conf conf;
    if (row.ciphers)
        conf.ciphers = row.ciphers;
    if (row.macs)
        conf.macs = row.macs;
    // DEBUG1 makes sshd log the negotiated cipher and MAC, which the checks below look for.
    conf.extra = "LogLevel DEBUG1\n";
    if (!start(conf))
        GTEST_SKIP() << sshd->why();
    RemoteDir rd;
    KV_SftpMan man;
    setup(man);
    // Only the rows with a disabled list change the client's cipher options.
    if (row.disabled) {
        KV_SftpManOpts opts;
        opts.set_ciphers(row.disabled);
        man.set_opts(opts);
    }
    // Several SFTP writes and reads of 32 KiB, and a piece that is not a
    // whole number of blocks.
    const std::string data = pattern(300007, 5);
    const std::string src = dir / "src.bin";
    std::ofstream(src, std::ios::binary) << data;
    {
        auto l = make_log(static_cast<int64_t>(data.size()), false, src);
        KV_SftpActPut put(src.c_str(), (rd / "up").c_str(), l.get(), 0);
        ASSERT_TRUE(run(man, put)) << row.what << "\n" << err.all() << sshd->log();
        EXPECT_TRUE(slurp(rd / "up") == data);
    }
    {
        auto l = make_log(static_cast<int64_t>(data.size()), false);
        KV_SftpActGet get((rd / "up").c_str(), "", int64_t{0}, l.get());
        ASSERT_TRUE(run(man, get)) << row.what << "\n" << err.all();
        EXPECT_TRUE(stored(*l) == data);
    }
    man.close();
    const std::string want =
        std::string("client->server cipher: ") + row.cipher + " MAC: " + row.mac + " ";
    EXPECT_NE(sshd->log().find(want), std::string::npos) << want << "\n" << sshd->log();
    const std::string back =
        std::string("server->client cipher: ") + row.cipher + " MAC: " + row.mac + " ";
    EXPECT_NE(sshd->log().find(back), std::string::npos) << back;
}

// The MAC rows pin a non-AEAD cipher: under an AEAD one no MAC is used.
INSTANTIATE_TEST_SUITE_P(
    EachCipherAndMac, SftpPeerAlgs,
    ::testing::Values(
        AlgRow{"chacha20-poly1305", "chacha20-poly1305@openssh.com", nullptr, nullptr,
               "chacha20-poly1305@openssh.com", "<implicit>"},
        AlgRow{"aes128-gcm", "aes128-gcm@openssh.com", nullptr, nullptr, "aes128-gcm@openssh.com",
               "<implicit>"},
        AlgRow{"aes256-gcm", "aes256-gcm@openssh.com", nullptr, nullptr, "aes256-gcm@openssh.com",
               "<implicit>"},
        AlgRow{"aes128-ctr", "aes128-ctr", nullptr, nullptr, "aes128-ctr",
               "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"aes192-ctr", "aes192-ctr", nullptr, nullptr, "aes192-ctr",
               "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"aes256-ctr", "aes256-ctr", nullptr, nullptr, "aes256-ctr",
               "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"aes128-cbc", "aes128-cbc", nullptr, nullptr, "aes128-cbc",
               "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"aes192-cbc", "aes192-cbc", nullptr, nullptr, "aes192-cbc",
               "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"aes256-cbc", "aes256-cbc", nullptr, nullptr, "aes256-cbc",
               "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"3des-cbc", "3des-cbc", nullptr, nullptr, "3des-cbc",
               "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"hmac-sha2-256-etm", "aes128-ctr", "hmac-sha2-256-etm@openssh.com", nullptr,
               "aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"hmac-sha2-512-etm", "aes128-ctr", "hmac-sha2-512-etm@openssh.com", nullptr,
               "aes128-ctr", "hmac-sha2-512-etm@openssh.com"},
        AlgRow{"hmac-sha2-256", "aes128-ctr", "hmac-sha2-256", nullptr, "aes128-ctr",
               "hmac-sha2-256"},
        AlgRow{"hmac-sha2-512", "aes128-ctr", "hmac-sha2-512", nullptr, "aes128-ctr",
               "hmac-sha2-512"},
        AlgRow{"hmac-sha1", "aes128-ctr", "hmac-sha1", nullptr, "aes128-ctr", "hmac-sha1"},
        AlgRow{"hmac-sha1-96", "aes128-ctr", "hmac-sha1-96", nullptr, "aes128-ctr", "hmac-sha1-96"},
        AlgRow{"hmac-md5", "aes128-ctr", "hmac-md5", nullptr, "aes128-ctr", "hmac-md5"},
        AlgRow{"hmac-md5-96", "aes128-ctr", "hmac-md5-96", nullptr, "aes128-ctr", "hmac-md5-96"},
        // Encrypt-then-MAC with a CBC cipher: packet_length alone is blocks.
        AlgRow{"aes256-cbc with hmac-sha2-512-etm", "aes256-cbc", "hmac-sha2-512-etm@openssh.com",
               nullptr, "aes256-cbc", "hmac-sha2-512-etm@openssh.com"},
        // No MAC in common: an AEAD cipher needs none.
        AlgRow{"chacha20-poly1305 without a common MAC", "chacha20-poly1305@openssh.com",
               "umac-64@openssh.com", nullptr, "chacha20-poly1305@openssh.com", "<implicit>"},
        AlgRow{"aes256-gcm without a common MAC", "aes256-gcm@openssh.com",
               "umac-128-etm@openssh.com", nullptr, "aes256-gcm@openssh.com", "<implicit>"},
        // sshd's own lists against the client's default offer.
        AlgRow{"defaults", nullptr, nullptr, nullptr, "chacha20-poly1305@openssh.com",
               "<implicit>"},
        // A stored choice of one legacy cipher, made before the newer ones:
        // offered first, so it is the one in use.
        AlgRow{"stored choice of aes256-cbc", "+aes256-cbc,3des-cbc", nullptr,
               "none,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,aes128-cbc,aes192-cbc,des",
               "aes256-cbc", "hmac-sha2-256-etm@openssh.com"},
        AlgRow{"stored choice of 3des-cbc", "+aes256-cbc,3des-cbc", nullptr,
               "none,blowfish-cbc,cast128-cbc,arcfour,aes128-cbc,aes192-cbc,aes256-cbc,des",
               "3des-cbc", "hmac-sha2-256-etm@openssh.com"}),
    [](const ::testing::TestParamInfo<AlgRow>& i) {
        // Test names may hold only letters, digits and underscores. For example, "aes256-cbc with
        // hmac-sha2-512-etm" becomes "aes256_cbc_with_hmac_sha2_512_etm".
        std::string n = i.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

// ---------------------------------------------------------------------------
// The file manager through the request engine

class SftpFileMan : public SftpPeer
{
protected:
    bool start_fm(const Sshd::Conf& conf = Sshd::Conf())
    {
        if (!start(conf))
            return false;
        // The manager's data-source name is "S", the same name remote() puts in front of every
        // path. It runs a single session.
        fman = std::make_unique<KV_FileManSftp>(KV_FileManId(KV_DsId(4, "S", "", ""), 1));
        params.set_name("S");
        params.set_dst_addr(sshd->addr().c_str());
        params.set_ldata(KV_SshLoginData(Sshd::user, Sshd::pass));
        params.opts_sftp().set_ntavos(1);
        EXPECT_TRUE(fman->init(&params));
        EXPECT_TRUE(fman->start());
        return true;
    }
    void TearDown() override
    {
        // The manager is destroyed before the base TearDown empties the host-key store.
        fman.reset();
        SftpPeer::TearDown();
    }

    KV_REQ_STAT run_req(KV_FileReq* r)
    {
        KV_FileReqObs obs;
        // An add that is refused counts as an error. Otherwise the observer waits for the
        // request's end, and a true from wait means the time ran out.
        if (!fman->add_req(r, nullptr, &obs, KV_REQ_STAT_QUEUED))
            return KV_REQ_STAT_ERROR;
        EXPECT_FALSE(obs.wait(120000)) << "request did not end";
        return obs.status();
    }

    KV_PathDef remote(const std::string& text) const
    {
        KV_PathDef p;
        EXPECT_TRUE(fman->man_path().split_path(text.c_str(), p, true));
        // Request paths start with the data-source name, so "S" goes in front, matching params'
        // name.
        p.prepend("S");
        return p;
    }

    KV_FileManParamsSftp params;
    std::unique_ptr<KV_FileManSftp> fman;
};

TEST_F(SftpFileMan, RequestsBecomeSftpActions)
{
    if (!start_fm())
        GTEST_SKIP() << sshd->why();
    RemoteDir rd;
    EXPECT_EQ(run_req(new KV_FileReqMkDir(err, remote(rd / "m"))), KV_REQ_STAT_COMPLETED)
        << err.all() << sshd->log();
    EXPECT_TRUE(fs::is_directory(rd / "m"));

    rd.put("a", "source");
    rd.put("b", "target");
    EXPECT_EQ(run_req(new KV_FileReqChmod(err, remote(rd / "a"), "755", "-rwxr-xr-x")),
              KV_REQ_STAT_COMPLETED)
        << err.all();
    struct stat st;
    ASSERT_EQ(::stat((rd / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Onto an existing name: the target is replaced, nothing else is left.
    EXPECT_EQ(run_req(new KV_FileReqRen(err, remote(rd / "a"), remote(rd / "b"), false, true)),
              KV_REQ_STAT_COMPLETED)
        << err.all();
    // After the rename, b holds a's bytes, and only b and m remain in the folder.
    EXPECT_EQ(slurp(rd / "b"), "source");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(rd.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"b", "m"}));

    // A rename that fails keeps the target.
    EXPECT_EQ(
        run_req(new KV_FileReqRen(err, remote(rd / "missing"), remote(rd / "b"), false, true)),
        KV_REQ_STAT_ERROR);
    // The failed rename leaves b as it was.
    EXPECT_EQ(slurp(rd / "b"), "source");

    KV_FileListStore store(true, nullptr);
    EXPECT_EQ(run_req(new KV_FileReqScan(err, remote(rd.path()), &store, false, false)),
              KV_REQ_STAT_COMPLETED);
    // The scan finds b and m.
    EXPECT_EQ(store.entries().size(), 2u);

    EXPECT_EQ(run_req(new KV_FileReqRm(err, KV_PathDefDir(remote(rd / "b"), false))),
              KV_REQ_STAT_COMPLETED);
    EXPECT_EQ(run_req(new KV_FileReqRm(err, KV_PathDefDir(remote(rd / "m"), true))),
              KV_REQ_STAT_COMPLETED);
    EXPECT_FALSE(fs::exists(rd / "b"));
    EXPECT_FALSE(fs::exists(rd / "m"));
}

// The check after an upload batch asks for the batch's names alone once the
// folder's last listing was large: an LSTAT each, which still tells a file's
// size, a missing name and a folder where a file was meant, and needs no
// listing (it works in a folder the server would not list).
TEST_F(SftpFileMan, TheCheckOfABatchAsksForItsNamesInALargeFolder)
{
    if (!start_fm())
        GTEST_SKIP() << sshd->why();
    RemoteDir rd;
    // The 200 extra files make the folder's listing large.
    for (int i = 0; i < 200; ++i)
        rd.put("other" + std::to_string(i), "x");
    rd.put("kept.bin", std::string(1234, 'k'));
    fs::create_directory(rd / "sub");
    sh(std::string("chown ") + Sshd::user + " " + (rd / "sub"));
    KVTL::KV_ListVal<KV_String> wanted;
    for (const char* n : {"kept.bin", "missing.bin", "sub"})
        wanted.add(n);
    // The first pass has no earlier listing, so the check must list the folder, and it fails on an
    // unreadable folder. The second pass follows a full scan, so the check asks about each name
    // alone.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "after a large listing" : "first check");
        if (large) {
            KV_FileListStore all(true, nullptr);
            ASSERT_EQ(run_req(new KV_FileReqScan(err, remote(rd.path()), &all, false, false)),
                      KV_REQ_STAT_COMPLETED)
                << err.all();
        }
        // Only a listing needs to read the folder.
        ::chmod(rd.path().c_str(), 0311);
        KV_FileListStore store(true, &wanted);
        auto* scan = new KV_FileReqScan(err, remote(rd.path()), &store, false, false);
        scan->set_names_only(true);
        const KV_REQ_STAT st = run_req(scan);
        ::chmod(rd.path().c_str(), 0755);
        if (!large) {
            EXPECT_EQ(st, KV_REQ_STAT_ERROR) << "listed a folder it may not read";
            continue;
        }
        ASSERT_EQ(st, KV_REQ_STAT_COMPLETED) << err.all();
        KV_FileTreeNode* node = nullptr;
        ASSERT_TRUE(store.find("kept.bin", &node));
        EXPECT_FALSE(node->is_dir());
        EXPECT_TRUE(node->fdc().valid_size(false));
        EXPECT_EQ(node->fdc().size(false), 1234);
        ASSERT_TRUE(store.find("sub", &node));
        EXPECT_TRUE(node->is_dir());
        EXPECT_FALSE(store.find("missing.bin"));
        // Only the two names that exist are stored, and none of the 200 others.
        EXPECT_EQ(store.entries().size(), 2u);
    }
}

// ---------------------------------------------------------------------------
// The scripted server

// The subsystem program: SFTP version 3 over stdin and stdout, its
// behaviour picked by the word in the file "mode" beside it.
const char* kScript = R"PY(
import os, select, struct, sys
here = os.path.dirname(os.path.abspath(__file__))
mode = open(os.path.join(here, 'mode')).read().strip()
pending = []
data = open(os.path.join(here, 'data'), 'rb').read()
inp = sys.stdin.buffer
out = sys.stdout.buffer
def get(n):
    b = b''
    if pending and not select.select([inp], [], [], 0.05)[0]:
        flush()
    while len(b) < n:
        c = inp.read(n - len(b))
        if not c:
            sys.exit(0)
        b += c
    return b
def send(t, body):
    out.write(struct.pack('>IB', len(body) + 1, t) + body)
    out.flush()
def s(b):
    return struct.pack('>I', len(b)) + b
def status(i, code, msg=b''):
    send(101, struct.pack('>II', i, code) + s(msg) + s(b''))
def flush():
    global pending
    for p in (reversed(pending) if mode == 'reorder' else pending):
        p()
    pending = []
while True:
    n, t = struct.unpack('>IB', get(5))
    body = get(n - 1)
    if t == 1:
        if mode == 'oversized':
            out.write(struct.pack('>IB', 0x7fffffff, 2) + b'\0\0\0\3')
            out.flush()
            continue
        send(2, struct.pack('>I', 3))
        continue
    i = struct.unpack('>I', body[:4])[0]
    if mode == 'silent':
        continue
    if t == 3 or t == 11:
        send(102, struct.pack('>I', i) + s(b'h'))
    elif t == 5:
        hl = struct.unpack('>I', body[4:8])[0]
        off, ln = struct.unpack('>QI', body[8 + hl:20 + hl])
        if off >= len(data):
            ans = (lambda i=i: status(i, 1, b'EOF'))
        else:
            cut = ln if mode not in ('short', 'reorder') else max(1, ln // 3)
            ans = (lambda i=i, off=off, cut=cut: send(103, struct.pack('>I', i) + s(data[off:off+cut])))
        pending.append(ans)
        if len(pending) >= 4:
            flush()
        continue
    elif t == 12:
        flush()
        if mode == 'names':
            mode = 'names-done'
            ent = b''
            for nm in (b'..', b'a/b', b'', b'.', b'ok'):
                ent += s(nm) + s(b'x') + struct.pack('>I', 0)
            send(104, struct.pack('>II', i, 5) + ent)
        else:
            status(i, 1)
    else:
        flush()
        status(i, 0)
)PY";

// The script runs as the test user's subsystem, so the folders are opened with 0755 and the files
// with 0644 for it to read its mode and data beside itself. Without python3 no sshd is started,
// which is why the tests check sshd for null before asking why().
class SftpScripted : public SftpPeer
{
protected:
    bool start_script(const std::string& mode, const std::string& data)
    {
        const std::string sd = dir / "srv";
        fs::create_directories(sd);
        ::chmod(dir.c_str(), 0755);
        ::chmod(sd.c_str(), 0755);
        std::ofstream(sd + "/srv.py") << kScript;
        std::ofstream(sd + "/mode") << mode;
        std::ofstream(sd + "/data", std::ios::binary) << data;
        for (const char* f : {"/srv.py", "/mode", "/data"})
            ::chmod((sd + f).c_str(), 0644);
        const std::string py = find_program("python3");
        if (py.empty())
            return false;
        Sshd::Conf conf;
        // sshd runs the script in place of internal-sftp for the SFTP subsystem.
        conf.subsystem = py + " " + sd + "/srv.py";
        return start(conf);
    }
};

TEST_F(SftpScripted, CutAndReorderedAnswersLandAtTheirOffsets)
{
    const std::string data = pattern(100000, 3);
    // In both modes the script answers each READ with a third of the length asked, and at least 1
    // byte; for example, a READ of 30000 gets 10000 bytes. The "reorder" mode also sends each
    // batch of up to four queued answers last first. An offset past the data gets an EOF status.
    for (const char* mode : {"short", "reorder"}) {
        SCOPED_TRACE(mode);
        if (!start_script(mode, data))
            GTEST_SKIP() << (sshd ? sshd->why() : "no python3");
        KV_SftpMan man;
        setup(man);
        auto l = make_log(static_cast<int64_t>(data.size()), false);
        // The script ignores the path and always serves its data file.
        KV_SftpActGet get("/x", "", int64_t{0}, l.get());
        ASSERT_TRUE(run(man, get)) << err.all() << sshd->log();
        EXPECT_TRUE(stored(*l) == data);
        man.close();
    }
}

TEST_F(SftpScripted, SilenceTimesOut)
{
    if (!start_script("silent", ""))
        GTEST_SKIP() << (sshd ? sshd->why() : "no python3");
    KV_SftpMan man;
    setup(man);
    KV_SftpManOpts o;
    // The script answers only INIT, so the mkdir's answer never arrives and the message-response
    // timeout has to end the wait.
    o.set_tmout_msg_resp(2);
    man.set_opts(o);
    KV_SftpActMkDir mk(sftp_str("/x"));
    EXPECT_FALSE(run(man, mk));
    EXPECT_NE(err.all().find("SFTP: Message acknowledgment timed out."), std::string::npos)
        << err.all();
}

TEST_F(SftpScripted, OversizedLengthEndsTheConnection)
{
    if (!start_script("oversized", ""))
        GTEST_SKIP() << (sshd ? sshd->why() : "no python3");
    KV_SftpMan man;
    setup(man);
    // The script's VERSION packet claims a length of 0x7fffffff, and the connection ends before
    // the mkdir runs.
    KV_SftpActMkDir mk(sftp_str("/x"));
    EXPECT_FALSE(run(man, mk));
    EXPECT_FALSE(mk.executed());
}

TEST_F(SftpScripted, NamesThatLeaveTheFolderAreDropped)
{
    // The first READDIR gets five names: "..", "a/b", an empty name, "." and "ok". The next gets
    // an EOF status.
    if (!start_script("names", ""))
        GTEST_SKIP() << (sshd ? sshd->why() : "no python3");
    KV_SftpMan man;
    setup(man);
    KV_PathMan syntax('/');
    KV_FileListStore store(true, nullptr);
    KV_SftpActListParams params;
    params.path_man = &syntax;
    params.store = &store;
    ASSERT_TRUE(syntax.split_path("/d", params.path, true));
    KV_SftpActList list(params);
    ASSERT_TRUE(run(man, list)) << err.all() << sshd->log();
    // Of the five names, only "ok" is kept.
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(std::string(store.entries().at(0)->name().data()), "ok");
}

} // namespace
