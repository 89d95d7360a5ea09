// FTP data connections and the transfer and listing actions against real
// servers on loopback: vsftpd (passive and active, plain and FTPS,
// directly, through a SOCKS proxy's BIND and through an HTTP CONNECT proxy)
// and scripted pyftpdlib servers (no REST, a foreign passive address, a data
// connection closed early, a listing whose last line has no line end).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "ftp/kv_ftpact.h"
#include "ftp/kv_ftpacttrans.h"
#include "ftp/kv_ftpman.h"
#include "ftp/kv_ftpserver.h"
#include "support/kv_childproc.h"
#include "support/kv_ftppeer.h"
#include "support/kv_nettest.h"
#include "support/kv_testtools.h"
#include "transfers/kv_filefrag.h"
#include "transfers/kv_translogcp.h"
#include "transfers/kv_transtest.h"

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// Returns n pseudo-random bytes that depend only on the seed, so a test can rebuild the same data
// for its checks; each byte is the low 8 bits of one Mersenne Twister draw.
std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

class FtpData : public FtpPeerTest
{
protected:
    // A sub-log in the test folder that keeps the data (a download's).
    std::unique_ptr<KV_TransLogCp> fetch_log(const std::string& name, int64_t size,
                                             bool multifrag = false)
    {
        // The listed size becomes the expected size of the download; callers pass 0 for a whole
        // download, or the file's real size when the log is to be split into fragments.
        KV_FileData fd("f.bin", "Jan 01 2024", size, KV_Time());
        fd.set_fd_flags(KV_FD_SIZE, 0);
        auto log =
            std::make_unique<KV_TransLogCp>(nullptr, "", fd, transtest::path_of({"/", "f.bin"}),
                                            transtest::path_of({"/", "g.bin"}));
        // The first flag is true here and false in send_log, which is how the two helpers tell a
        // download's log from an upload's; multifrag lets init_frags split the data later.
        log->set_flags_init(true, multifrag, KV_TRANS_MODE_BINARY, KV_TRANS_MODE_BINARY);
        // The log's file lives in the test folder, so each test's logs are separate from those of
        // other tests.
        EXPECT_TRUE(log->set_name((dir / name).c_str()));
        EXPECT_TRUE(log->create(eh));
        return log;
    }
    // A sub-log whose data is the local file `src` (an upload's).
    std::unique_ptr<KV_TransLogCp> send_log(const std::string& name, const std::string& src)
    {
        // The listed size is taken from the local source file, so the log matches what will be
        // sent.
        KV_FileData fd("f.bin", "Jan 01 2024", static_cast<int64_t>(fs::file_size(src)), KV_Time());
        fd.set_fd_flags(KV_FD_SIZE, 0);
        auto log = std::make_unique<KV_TransLogCp>(nullptr, src.c_str(), fd,
                                                   transtest::path_of({"/", "f.bin"}),
                                                   transtest::path_of({"/", "g.bin"}));
        log->set_flags_init(false, false, KV_TRANS_MODE_BINARY, KV_TRANS_MODE_BINARY);
        EXPECT_TRUE(log->set_name((dir / name).c_str()));
        EXPECT_TRUE(log->create(eh));
        return log;
    }
    // Reports whether any line the client sent begins with head; rfind from position 0 can only
    // match at the start, so this is a prefix test for commands whose tail varies, such as a PORT
    // line's port.
    bool sent_prefix(const std::string& head)
    {
        for (const SessLog::Line& l : log.lines()) {
            if (l.kind == KV_SESS_LOG_SENT && l.text.rfind(head, 0) == 0)
                return true;
        }
        return false;
    }
    // What the sub-log holds, as the file it would make.
    std::string data_of(KV_TransLogCp& log)
    {
        // Every fragment of the log is copied into out.bin, which is then read back, so a test can
        // compare the result byte for byte with the server's file.
        const std::string out = dir / "out.bin";
        KV_File f(out.c_str(), "wb");
        EXPECT_TRUE(f.open());
        EXPECT_TRUE(log.copy_frags(f, nullptr));
        f.close();
        return read_file(out);
    }
    // A file in the anonymous folder, owned by "ftp".
    void put_file(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(write_file(pub() + "/" + name, bytes));
        // The server's anonymous user can read the file only once it belongs to "ftp".
        give_to_ftp(pub() + "/" + name);
    }
    // A whole download of /pub/<name>.
    std::string get(KV_FtpMan& ftp, const std::string& name, bool& executed,
                    KV_TRANS_MODE mode = KV_TRANS_MODE_BINARY)
    {
        auto log = fetch_log("get.log", 0);
        // Offset 0 asks for the whole file, so no REST is involved.
        KV_FtpActGet act(mode, ("/pub/" + name).c_str(), "", 0, log.get());
        EXPECT_TRUE(ftp.exec(eh, act, nullptr));
        executed = act.executed();
        return data_of(*log);
    }
    // A whole upload of the local file to /pub/<name>.
    bool put(KV_FtpMan& ftp, const std::string& src, const std::string& name, int64_t rest = 0)
    {
        auto log = send_log("put.log", src);
        // A nonzero rest asks to resume the upload at that byte; the Pyftpd tests show what
        // happens when the server refuses REST.
        KV_FtpActPut act(KV_TRANS_MODE_BINARY, "", ("/pub/" + name).c_str(), log.get(), rest);
        EXPECT_TRUE(ftp.exec(eh, act, nullptr));
        return act.executed();
    }
};

// ---------------------------------------------------------------------------
// vsftpd in every connection mode and security

struct Way
{
    const char* name;
    KV_FTP_CONN_MODE mode;
    KV_FTP_SECURE sec;
};

class VsftpdData : public FtpData, public ::testing::WithParamInterface<Way>
{
protected:
    // Any extra vsftpd settings come first, and the TLS settings are added only for the secure
    // ways, with the implicit flag set for implicit FTPS.
    bool start(const std::string& extra = "")
    {
        std::string conf = extra;
        if (GetParam().sec != KV_FTP_SECURE_NONE)
            conf += tls_conf("127.0.0.1", GetParam().sec == KV_FTP_SECURE_IMPLICIT);
        return start_vsftpd(conf);
    }
    // Each test's manager takes the security and connection mode of the current parameter.
    void setup_way(KV_FtpMan& ftp) { setup(ftp, GetParam().sec, GetParam().mode); }
};

TEST_P(VsftpdData, DownloadAndUploadAreByteExact)
{
    if (!start())
        GTEST_SKIP() << kNoVsftpd;
    // 1 << 20 is 1 MiB, large enough to need many reads on the data connection.
    const std::string big = random_bytes(1 << 20, 7);
    put_file("big.bin", big);
    KV_FtpMan ftp;
    setup_way(ftp);

    bool executed = false;
    const std::string got = get(ftp, "big.bin", executed);
    EXPECT_TRUE(executed) << eh.last() << server_log();
    EXPECT_TRUE(got == big) << got.size();
    EXPECT_TRUE(sent("TYPE I"));
    EXPECT_TRUE(sent("RETR /pub/big.bin"));
    // Passive mode must have sent PASV; active mode must have offered a loopback PORT, whose port
    // bytes vary from run to run.
    if (GetParam().mode == KV_FTP_CONN_PASSIVE)
        EXPECT_TRUE(sent("PASV"));
    else
        EXPECT_TRUE(sent_prefix("PORT 127,0,0,1,"));

    const std::string src = dir / "up.src";
    // (1 << 20) + 17 bytes, so the upload does not end on a power-of-two boundary.
    const std::string up = random_bytes((1 << 20) + 17, 8);
    ASSERT_TRUE(write_file(src, up));
    EXPECT_TRUE(put(ftp, src, "up.bin")) << eh.last() << server_log();
    EXPECT_TRUE(read_file(pub() + "/up.bin") == up);
    EXPECT_TRUE(sent("STOR /pub/up.bin"));
    // When both transfers are done the manager has no data connection left open.
    EXPECT_EQ(ftp.data_conn(), nullptr);
}

TEST_P(VsftpdData, RestResumesADownload)
{
    if (!start())
        GTEST_SKIP() << kNoVsftpd;
    const std::string big = random_bytes(1 << 20, 9);
    put_file("big.bin", big);
    KV_FtpMan ftp;
    setup_way(ftp);

    // The first 300000 bytes are in; the rest comes after REST.
    auto log = fetch_log("resume.log", 0);
    // 300000 bytes written before the restart point stand in for a partial download.
    const int64_t at = 300000;
    ASSERT_TRUE(log->write_at(0, reinterpret_cast<const unsigned char*>(big.data()), at));
    // A stored count beyond the restart point is cut back to it.
    ASSERT_TRUE(log->write_at(at, reinterpret_cast<const unsigned char*>("junk"), 4));
    // The offset `at` makes the client resume at byte 300000, which the test checks by the REST
    // command it sent.
    KV_FtpActGet act(KV_TRANS_MODE_BINARY, "/pub/big.bin", "", at, log.get());
    ASSERT_TRUE(ftp.exec(eh, act, nullptr));
    EXPECT_TRUE(act.executed()) << eh.last();
    EXPECT_TRUE(sent("REST 300000"));
    // After the resume the action's offset reaches the full size, 1048576, and the data equals the
    // server's file, so the 4 junk bytes did not survive.
    EXPECT_EQ(act.offset(), static_cast<int64_t>(big.size()));
    EXPECT_TRUE(data_of(*log) == big);
}

TEST_P(VsftpdData, FourFragmentsTakeExactlyTheirBytes)
{
    if (!start())
        GTEST_SKIP() << kNoVsftpd;
    // (1 << 20) + 3 is 1048579, which does not divide evenly by four.
    const int64_t size = (1 << 20) + 3;
    const std::string big = random_bytes(size, 10);
    put_file("big.bin", big);
    KV_FtpMan ftp;
    setup_way(ftp);

    auto log = fetch_log("frags.log", size, true);
    // size / 4 + 1 is 262144 + 1 = 262145; the test expects the split to give exactly four
    // fragments.
    log->man_frag().set_min_size(size / 4 + 1);
    ASSERT_TRUE(log->init_frags(true));
    std::vector<KV_FileFrag*> frags;
    for (;;) {
        KV_FileFrag* f = nullptr;
        // take hands out fragments until it returns null; marking each one IN_TRANSFER first keeps
        // it from being handed out again.
        ASSERT_TRUE(log->man_frag().take(&f));
        if (!f)
            break;
        f->set_state(KV_FileFrag::IN_TRANSFER);
        frags.push_back(f);
    }
    ASSERT_EQ(frags.size(), 4u);
    // Backwards, so that each fragment but the last is cut short of the file's
    // end by the client.
    for (auto it = frags.rbegin(); it != frags.rend(); ++it) {
        KV_FileFrag* f = *it;
        // This form of the action downloads one fragment's range into the shared log instead of
        // the whole file.
        KV_FtpActGet act("/pub/big.bin", "", f, log.get());
        ASSERT_TRUE(ftp.exec(eh, act, nullptr));
        EXPECT_TRUE(act.executed()) << eh.last() << " fragment at " << f->begin();
        EXPECT_TRUE(f->done());
        // A fragment is complete when its position has reached its end, no further, so the bytes
        // of neighbouring fragments are not overwritten.
        EXPECT_EQ(f->pos(), f->end());
        f->set_state(KV_FileFrag::DONE);
    }
    EXPECT_TRUE(data_of(*log) == big);
    // No error was reported for any fragment, even for those the client cut short before the end
    // of the file.
    EXPECT_EQ(eh.count(), 0u) << eh.last();
}

TEST_P(VsftpdData, AsciiModeTravelsAsTheServerWritesIt)
{
    // vsftpd does no ASCII conversion in either direction unless these two settings are on.
    if (!start("ascii_download_enable=YES\nascii_upload_enable=YES\n"))
        GTEST_SKIP() << kNoVsftpd;
    put_file("text.txt", "one\ntwo\n");
    KV_FtpMan ftp;
    setup_way(ftp);
    bool executed = false;
    const std::string got = get(ftp, "text.txt", executed, KV_TRANS_MODE_ASCII);
    EXPECT_TRUE(executed) << eh.last();
    EXPECT_TRUE(sent("TYPE A"));
    // The file holds bare LF line ends, but the client keeps the CRLF ends that arrive over the
    // data connection in ASCII mode.
    EXPECT_EQ(got, "one\r\ntwo\r\n");
}

TEST_P(VsftpdData, ListingIsParsed)
{
    if (!start())
        GTEST_SKIP() << kNoVsftpd;
    put_file("a.txt", "12345");
    fs::create_directories(pub() + "/sub");
    KV_FtpMan ftp;
    setup_way(ftp);
    opts.set_list_flags(3);
    ftp.set_opts(opts);
    // The listing is of the current directory, so the client first changes to /pub.
    KV_FtpActCd cd("/pub");
    ASSERT_TRUE(ftp.exec(eh, cd, nullptr));
    ASSERT_TRUE(cd.executed()) << eh.last();

    // A null second argument puts no filter on the store, so every parsed entry is kept; compare
    // the wanted list in the pyftpdlib listing test.
    KV_FileListStore store(true, nullptr);
    KV_FtpActListParams params(&store, nullptr, transtest::path_of({"/", "pub"}));
    KV_FtpActList list(params);
    ASSERT_TRUE(ftp.exec(eh, list, nullptr));
    EXPECT_TRUE(list.executed()) << eh.last();
    EXPECT_TRUE(sent("LIST -aL"));
    KV_FileTreeNode* n = nullptr;
    ASSERT_TRUE(store.find("a.txt", &n));
    // The listed size of a.txt, 5, matches the 5 bytes written to it.
    EXPECT_EQ(n->fdc().size(false), 5);
    ASSERT_TRUE(store.find("sub", &n));
    EXPECT_TRUE(n->is_dir());
    EXPECT_TRUE(store.find("old.txt"));
}

TEST_P(VsftpdData, EmptyFileBothWays)
{
    if (!start())
        GTEST_SKIP() << kNoVsftpd;
    put_file("empty.bin", "");
    KV_FtpMan ftp;
    setup_way(ftp);
    bool executed = false;
    // A zero-byte file has to come through as a completed transfer, not as a failure.
    EXPECT_EQ(get(ftp, "empty.bin", executed), "");
    EXPECT_TRUE(executed) << eh.last();
    const std::string src = dir / "empty.src";
    ASSERT_TRUE(write_file(src, ""));
    EXPECT_TRUE(put(ftp, src, "empty.up")) << eh.last();
    // The upload must create the file on the server even though no data bytes were sent.
    EXPECT_TRUE(fs::exists(pub() + "/empty.up"));
    EXPECT_EQ(fs::file_size(pub() + "/empty.up"), 0u);
}

// The five ways each test runs in; their names become the suffixes of the test names.
const Way kWays[] = {
    {"PassivePlain", KV_FTP_CONN_PASSIVE, KV_FTP_SECURE_NONE},
    {"ActivePlain", KV_FTP_CONN_ACTIVE, KV_FTP_SECURE_NONE},
    {"PassiveExplicitTls", KV_FTP_CONN_PASSIVE, KV_FTP_SECURE_EXPLICIT},
    {"ActiveExplicitTls", KV_FTP_CONN_ACTIVE, KV_FTP_SECURE_EXPLICIT},
    {"PassiveImplicitTls", KV_FTP_CONN_PASSIVE, KV_FTP_SECURE_IMPLICIT},
};

INSTANTIATE_TEST_SUITE_P(Ways, VsftpdData, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& i) { return i.param.name; });

// A fragment beyond 4 GiB of a sparse file: the offsets travel in 64 bits.
TEST_F(FtpData, AFragmentBeyondFourGiB)
{
    if (!start_vsftpd(""))
        GTEST_SKIP() << kNoVsftpd;
    // (1 << 32) + 12345 is 4294979641, past the largest value 32 bits can hold.
    const int64_t at = (int64_t{1} << 32) + 12345;
    const std::string tail = random_bytes(1 << 20, 30);
    const std::string path = pub() + "/huge.bin";
    {
        // Seeking past the end of a new file before writing leaves a hole, so the file reaches
        // size `at` plus 1 MiB without that much data being written.
        std::ofstream f(path, std::ios::binary);
        f.seekp(at);
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    give_to_ftp(path);
    const int64_t size = at + static_cast<int64_t>(tail.size());
    ASSERT_EQ(static_cast<int64_t>(fs::file_size(path)), size);
    KV_FtpMan ftp;
    setup(ftp, KV_FTP_SECURE_NONE);

    auto log = fetch_log("huge.log", size, true);
    // The log starts with no fragments, and a single fragment is added covering [at, size), the
    // tail alone.
    log->man_frag().clear();
    ASSERT_TRUE(log->man_frag().add_new(at, size, KV_FileFrag::IN_TRANSFER));
    KV_FileFrag* f = nullptr;
    ASSERT_TRUE(log->man_frag().find_pos(&f, at));
    KV_FtpActGet act("/pub/huge.bin", "", f, log.get());
    ASSERT_TRUE(ftp.exec(eh, act, nullptr));
    EXPECT_TRUE(act.executed()) << eh.last();
    // The restart point goes out as the full 64-bit value 4294967296 + 12345 = 4294979641, not
    // truncated to 32 bits.
    EXPECT_TRUE(sent("REST 4294979641"));
    EXPECT_TRUE(f->done());
    std::string got(tail.size(), '\0');
    // n is an in/out count: it gives the room in got and comes back with the number of bytes read
    // from the fragment.
    uint32_t n = static_cast<uint32_t>(got.size());
    ASSERT_TRUE(log->read_frag(*f, reinterpret_cast<unsigned char*>(got.data()), 0, n));
    EXPECT_EQ(n, tail.size());
    EXPECT_TRUE(got == tail);
}

// The data connections' certificate is checked as the control connection's
// is: the one the user accepted there passes without a second question.
TEST_F(FtpData, DataConnectionsTakeTheControlConnectionsTrust)
{
    if (!start_vsftpd(tls_conf("other.test", false)))
        GTEST_SKIP() << kNoVsftpd;
    const std::string big = random_bytes(100000, 31);
    put_file("big.bin", big);
    // A fresh trust store and a fresh manager for each mode, so an acceptance given in passive
    // mode cannot carry over to active mode.
    for (KV_FTP_CONN_MODE mode : {KV_FTP_CONN_PASSIVE, KV_FTP_CONN_ACTIVE}) {
        SCOPED_TRACE(mode);
        host.reset();
        // A single yes is queued for the host's question; asked() being 1 afterwards shows the
        // data connections raised no question of their own.
        host.push(KV_ANS_YES);
        TrustFileMan fm2;
        KV_FtpMan ftp;
        setup(ftp, KV_FTP_SECURE_EXPLICIT, mode);
        ftp.set_file_man(&fm2, &ctx);
        bool executed = false;
        EXPECT_TRUE(get(ftp, "big.bin", executed) == big);
        EXPECT_TRUE(executed) << eh.last();
        EXPECT_EQ(host.asked(), 1u);
    }
}

// ---------------------------------------------------------------------------
// pyftpdlib, scripted

class Pyftpd : public FtpData
{
protected:
    bool start(const std::string& handler) { return start_pyftpd(handler); }
    // A file in the server's folder.
    void put_file(const std::string& name, const std::string& bytes)
    {
        // Unlike vsftpd's folder, this one may not exist yet, and no change of owner is done.
        fs::create_directories(pub());
        ASSERT_TRUE(write_file(pub() + "/" + name, bytes));
    }
};

// A handler that answers every REST with 502.
const char* kNoRest = "class Handler(FTPHandler):\n"
                      "    def ftp_REST(self, line):\n"
                      "        self.respond('502 REST not implemented.')\n";

TEST_F(Pyftpd, ARefusedRestWritesNothingAtTheOffset)
{
    if (!start(kNoRest))
        GTEST_SKIP() << kNoPyftpd;
    const std::string big = random_bytes(200000, 11);
    put_file("big.bin", big);
    KV_FtpMan ftp;
    setup(ftp, KV_FTP_SECURE_NONE);

    auto log = fetch_log("norest.log", 0);
    ASSERT_TRUE(log->write_at(0, reinterpret_cast<const unsigned char*>(big.data()), 1000));
    KV_FtpActGet act(KV_TRANS_MODE_BINARY, "/pub/big.bin", "", 1000, log.get());
    ASSERT_TRUE(ftp.exec(eh, act, nullptr));
    // When the server refuses REST the download stops before RETR, and the 1000 bytes already in
    // the log are left as they were.
    EXPECT_FALSE(act.executed());
    EXPECT_TRUE(sent("REST 1000"));
    EXPECT_FALSE(sent("RETR /pub/big.bin"));
    EXPECT_EQ(log->size(), 1000);
    // The reported error carries the text of the server's reply without its code.
    EXPECT_EQ(eh.last(), "FTP: REST not implemented.");
}

TEST_F(Pyftpd, WithoutRestADownloadStartsAgainFromZero)
{
    if (!start(kNoRest))
        GTEST_SKIP() << kNoPyftpd;
    const std::string big = random_bytes(200000, 12);
    put_file("big.bin", big);
    KV_FtpMan ftp;
    // With REST turned off for downloads, a resume cannot ask the server to skip bytes.
    opts.set_use_rest_get(false);
    setup(ftp, KV_FTP_SECURE_NONE);

    // Bytes from offset 0 written at 5000 would shift the whole file.
    auto log = fetch_log("fromzero.log", 0);
    ASSERT_TRUE(log->write_at(0, reinterpret_cast<const unsigned char*>(big.data()), 5000));
    KV_FtpActGet act(KV_TRANS_MODE_BINARY, "/pub/big.bin", "", 5000, log.get());
    ASSERT_TRUE(ftp.exec(eh, act, nullptr));
    EXPECT_TRUE(act.executed()) << eh.last();
    // No REST went out, yet the result equals the server's file, so the client threw away the 5000
    // bytes it had and fetched from byte 0.
    EXPECT_FALSE(sent("REST 5000"));
    EXPECT_TRUE(data_of(*log) == big);

    // A fragment further on cannot be had without REST: it fails, nothing
    // written.
    auto flog = fetch_log("frag.log", 200000, true);
    flog->man_frag().clear();
    // One fragment from 100000 to the end of the 200000-byte file.
    ASSERT_TRUE(flog->man_frag().add_new(100000, 200000, KV_FileFrag::IN_TRANSFER));
    KV_FileFrag* f = nullptr;
    ASSERT_TRUE(flog->man_frag().find_pos(&f, 100000));
    KV_FtpActGet part("/pub/big.bin", "", f, flog.get());
    ASSERT_TRUE(ftp.exec(eh, part, nullptr));
    EXPECT_FALSE(part.executed());
    // The fragment's position stays at its start because nothing was written into it.
    EXPECT_EQ(f->pos(), 100000);
}

TEST_F(Pyftpd, WithoutRestOrAppeAnUploadSendsTheWholeFile)
{
    if (!start(kNoRest))
        GTEST_SKIP() << kNoPyftpd;
    KV_FtpMan ftp;
    setup(ftp, KV_FTP_SECURE_NONE);
    const std::string src = dir / "up.src";
    const std::string up = random_bytes(150000, 13);
    ASSERT_TRUE(write_file(src, up));
    fs::create_directories(pub());
    // STOR at 70000 without REST would leave the server with the tail only.
    EXPECT_TRUE(put(ftp, src, "up.bin", 70000)) << eh.last();
    EXPECT_TRUE(sent("STOR /pub/up.bin"));
    EXPECT_TRUE(read_file(pub() + "/up.bin") == up);

    // With APPE allowed the server's part is appended to.
    ASSERT_TRUE(write_file(pub() + "/app.bin", up.substr(0, 70000)));
    KV_FtpMan appe;
    // Changed on the shared options before the second manager is set up; the first manager was set
    // up without it.
    opts.set_use_append(true);
    setup(appe, KV_FTP_SECURE_NONE);
    EXPECT_TRUE(put(appe, src, "app.bin", 70000)) << eh.last();
    EXPECT_TRUE(sent("APPE /pub/app.bin"));
    EXPECT_TRUE(read_file(pub() + "/app.bin") == up);
    // From 0 it is STOR, whatever the option says.
    EXPECT_TRUE(put(appe, src, "zero.bin", 0)) << eh.last();
    EXPECT_TRUE(sent("STOR /pub/zero.bin"));
    EXPECT_FALSE(sent("APPE /pub/zero.bin"));
}

TEST_F(Pyftpd, AForeignPassiveAddressIsNotFollowed)
{
    if (!start("class Handler(FTPHandler):\n    masquerade_address = '10.255.255.1'\n"))
        GTEST_SKIP() << kNoPyftpd;
    const std::string big = random_bytes(100000, 14);
    put_file("big.bin", big);
    KV_FtpMan ftp;
    // A short timeout for the start of a transfer keeps the test from waiting long if a data
    // connection does not come up.
    opts.set_tmout_trans_beg(5);
    setup(ftp, KV_FTP_SECURE_NONE);
    bool executed = false;
    EXPECT_TRUE(get(ftp, "big.bin", executed) == big);
    EXPECT_TRUE(executed) << eh.last();
    bool named = false;
    // The reply naming the foreign address did arrive, so the download succeeded without
    // connecting to it.
    for (const SessLog::Line& l : log.lines())
        named = named ||
                (l.kind == KV_SESS_LOG_RECV && l.text.find("10,255,255,1") != std::string::npos);
    EXPECT_TRUE(named);
}

TEST_F(Pyftpd, AnUploadThePeerCutsShortFails)
{
    // The server stops reading after 64 KiB and calls the transfer complete.
    if (!start("from pyftpdlib.handlers import DTPHandler\n"
               "class DTP(DTPHandler):\n"
               "    def handle_read(self):\n"
               "        DTPHandler.handle_read(self)\n"
               "        if self.tot_bytes_received >= 65536 and not self._closed:\n"
               "            self.handle_close()\n"
               "    handle_read_event = handle_read\n"
               "class Handler(FTPHandler):\n"
               "    dtp_handler = DTP\n"))
        GTEST_SKIP() << kNoPyftpd;
    KV_FtpMan ftp;
    setup(ftp, KV_FTP_SECURE_NONE);
    const std::string src = dir / "up.src";
    // 4 << 20 is 4 MiB, far more than the 64 KiB the server reads.
    ASSERT_TRUE(write_file(src, random_bytes(4 << 20, 15)));
    fs::create_directories(pub());
    EXPECT_FALSE(put(ftp, src, "up.bin"));
    // The server kept only part of the file, and the client reports the upload as failed.
    EXPECT_LT(fs::file_size(pub() + "/up.bin"), 4u << 20);
    // The server said it was complete: only this side knows it was not.
    EXPECT_TRUE(eventually([&] { return received("226 Transfer complete."); }, 2000));
}

TEST_F(Pyftpd, ListingsLastLineWithoutLineEndIsAnEntry)
{
    // Two lines end in CRLF, skip.txt in a bare LF, and last.txt in no line end at all.
    if (!start("class Handler(FTPHandler):\n"
               "    def ftp_LIST(self, path):\n"
               "        self.push_dtp_data(b'-rw-r--r-- 1 u g 12 Jan 01  2024 one.txt\\r\\n'\n"
               "            b'drwxr-xr-x 2 u g 4096 Jan 01  2024 sub\\r\\n'\n"
               "            b'-rw-r--r-- 1 u g 700 Jan 01  2024 skip.txt\\n'\n"
               "            b'-rw-r--r-- 1 u g 5 Jan 01  2024 last.txt', cmd='LIST')\n"
               "        return path\n"))
        GTEST_SKIP() << kNoPyftpd;
    KV_FtpMan ftp;
    // The server's sizes are to be treated as possibly wrong.
    opts.set_sz_unrel(true);
    setup(ftp, KV_FTP_SECURE_NONE);

    KVTL::KV_ListVal<KV_String> wanted;
    ASSERT_TRUE(wanted.add("one.txt"));
    ASSERT_TRUE(wanted.add("sub"));
    ASSERT_TRUE(wanted.add("last.txt"));
    // Only entries on the wanted list are stored, so skip.txt is parsed but dropped, leaving three
    // entries.
    KV_FileListStore store(true, &wanted);
    KV_FtpActListParams params(&store, nullptr, transtest::path_of({"/"}));
    KV_FtpActList list(params);
    ASSERT_TRUE(ftp.exec(eh, list, nullptr));
    EXPECT_TRUE(list.executed()) << eh.last();
    EXPECT_TRUE(sent("LIST"));
    ASSERT_EQ(store.entries().size(), 3u);
    KV_FileTreeNode* n = nullptr;
    ASSERT_TRUE(store.find("last.txt", &n));
    // Sizes the server may get wrong count only for a reader that accepts
    // them.
    EXPECT_FALSE(n->fdc().valid_size(false));
    EXPECT_TRUE(n->fdc().valid_size(true));
    EXPECT_EQ(n->fdc().size(true), 5);
    EXPECT_FALSE(store.find("skip.txt"));
}

// ---------------------------------------------------------------------------
// vsftpd behind transport proxies

class ProxiedVsftpd : public FtpData
{
protected:
    bool start_proxy(const std::string& program, const ConfOfPort& conf,
                     const std::vector<std::string>& args)
    {
        // An empty path means the proxy program was not found, and the caller skips the test.
        const std::string exe = find_program(program);
        if (exe.empty())
            return false;
        // The proxy is started with a config file written from conf for the leased port; if it
        // fails to start, the proxy's log is printed.
        EXPECT_TRUE(start_server(
            proxy, proxy_lease, configured(exe, args, dir / "proxy.conf", conf, dir / "proxy.log")))
            << log_of(proxy);
        // The port is read again from the lease once the proxy is running, and round_trip connects
        // to that port.
        proxy_port = proxy_lease.port();
        return true;
    }

    // Downloads and uploads 1 MiB through the proxy.
    void round_trip(KV_PROXY_FTP kind, KV_FTP_CONN_MODE mode)
    {
        const std::string big = random_bytes(1 << 20, 21);
        put_file("big.bin", big);
        KV_ProxyOptsFtp p;
        p.set_type(kind);
        p.set_addr("127.0.0.1");
        p.set_port(proxy_port);
        // The proxy settings point at the local proxy on its leased port.
        p.set_pasv(false);
        KV_FtpMan ftp;
        // Each call builds its own manager with the given proxy type and connection mode, so the
        // same proxy serves several runs in one test.
        setup(ftp, KV_FTP_SECURE_NONE, mode, p);
        bool executed = false;
        EXPECT_TRUE(get(ftp, "big.bin", executed) == big);
        EXPECT_TRUE(executed) << eh.last() << server_log() << proxy->log();
        const std::string src = dir / "up.src";
        ASSERT_TRUE(write_file(src, big));
        EXPECT_TRUE(put(ftp, src, "up.bin")) << eh.last() << proxy->log();
        // The upload sends the same 1 MiB back under another name and compares what the server
        // stored.
        EXPECT_TRUE(read_file(pub() + "/up.bin") == big);
    }

    PortLease proxy_lease;
    // Initialised from proxy_lease, which works only because proxy_lease is declared above it and
    // so is constructed first.
    uint16_t proxy_port = proxy_lease.port();
    std::unique_ptr<ChildProc> proxy;
};

std::string dante_bind_conf(uint16_t port)
{
    // bindreply lets the server's connection to the bound port through.
    return dante_conf(
        port, "none",
        "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 command: connect bind bindreply }");
}

TEST_F(ProxiedVsftpd, ActiveModeThroughSocksBind)
{
    if (!start_vsftpd(""))
        GTEST_SKIP() << kNoVsftpd;
    if (!start_proxy("danted", dante_bind_conf, {"-f", dir / "proxy.conf"}))
        GTEST_SKIP() << "danted is not installed (package dante-server)";
    // Both SOCKS versions go through the same dante instance, one after the other.
    for (KV_PROXY_FTP kind : {KV_PROXY_FTP_SOCKS5, KV_PROXY_FTP_SOCKS4}) {
        SCOPED_TRACE(kind);
        round_trip(kind, KV_FTP_CONN_ACTIVE);
        EXPECT_TRUE(sent_prefix("PORT 127,0,0,1,"));
        // The session log records the BIND request the client made to the proxy for each version.
        EXPECT_TRUE(sent_prefix(kind == KV_PROXY_FTP_SOCKS5 ? "SOCKS5 - BIND" : "SOCKS4 - BIND"));
        EXPECT_FALSE(sent("PASV"));
    }
}

TEST_F(ProxiedVsftpd, PassiveModeThroughHttpConnect)
{
    if (!start_vsftpd(""))
        GTEST_SKIP() << kNoVsftpd;
    // tinyproxy is run in the foreground with the config written for the leased port.
    if (!start_proxy("tinyproxy", [](uint16_t p) { return tinyproxy_conf(p); },
                     {"-d", "-c", dir / "proxy.conf"}))
        GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy)";
    round_trip(KV_PROXY_FTP_CONNECT, KV_FTP_CONN_PASSIVE);
    EXPECT_TRUE(sent("PASV"));
    // The data connection is a tunnel to the control host and the passive
    // port.
    bool tunnel = false;
    for (const SessLog::Line& l : log.lines())
        tunnel =
            tunnel || (l.kind == KV_SESS_LOG_SENT && l.text.rfind("CONNECT 127.0.0.1:", 0) == 0 &&
                       l.text.find(":" + std::to_string(port) + " ") == std::string::npos);
    EXPECT_TRUE(tunnel);
}

// A server whose welcome comes late through a tunnel: had USER gone out
// before it, the welcome would answer USER and every later reply the command
// before its own (a busy machine made this happen now and then).
TEST_F(ProxiedVsftpd, ALateWelcomeThroughATunnelIsAwaited)
{
    // The server waits 0.4 seconds before its welcome, so the welcome comes late through the
    // tunnel.
    if (!start_pyftpd("import time\n"
                      "class Handler(FTPHandler):\n"
                      "    def on_connect(self):\n"
                      "        time.sleep(0.4)\n"))
        GTEST_SKIP() << kNoPyftpd;
    if (!start_proxy("tinyproxy", [](uint16_t p) { return tinyproxy_conf(p); },
                     {"-d", "-c", dir / "proxy.conf"}))
        GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy)";
    round_trip(KV_PROXY_FTP_CONNECT, KV_FTP_CONN_PASSIVE);
    // Passive transfers must have worked on their own; any PORT command would mean the client had
    // given up on passive mode.
    EXPECT_FALSE(sent_prefix("PORT ")) << "no fall-back to active mode";
}

} // namespace
