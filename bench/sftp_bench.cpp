// SFTP transfers through the engine (KV_SftpMan with the download and upload
// actions, aggressive reads and writes) against OpenSSH's sftp client doing
// the same with the same algorithms, both to one sshd of the run's own that
// offers only diffie-hellman-group1-sha1, ssh-rsa, aes128-cbc, hmac-sha1 and
// no compression; and the bound `openssl speed` gives for aes-128-cbc and
// HMAC-SHA1 on this machine (one encryption, one decryption and two MACs
// per byte, as both ends of the connection run here).
// BM_SftpBigFileDefault does the big file again against an sshd that offers
// its own default ciphers and MACs, so that each client takes the first of
// its own list that the server has (the label names what sshd logged for
// each), with the bound of one encryption and one decryption of that AEAD
// cipher.
//
// Sizes (defaults keep a CI run short; the full figures use the values in
// brackets):
//   KV_BENCH_SFTP_MB     size of the one big file in MiB (16) [1024]
//   KV_BENCH_SFTP_FILES  number of 4 KiB files (100) [10000]
// BM_SftpFlatFiles copies the same folder of 4 KiB files as one copy
// request (SFTP data source, local disk and transfer manager made afresh, one
// connection), so that the request's own work per file (post-transfer
// checks, the request log) is in the figure; run at several sizes it shows
// how the cost per file grows with the folder (scripts/bench-peers.sh).
// Reported per benchmark: MB/s (or files/s) of each side, x_sftp (the
// engine's rate over sftp's: above 1 the engine is faster) and, for the big
// file, vs_openssl (the engine's rate over the bound). Needs root,
// openssh-server and openssh-client; skipped otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "datasources/kv_filemanparamssftp.h"
#include "foundation/kv_file.h"
#include "foundation/kv_ids.h"
#include "kv_benchcopy.h"
#include "kv_benchsshd.h"
#include "kv_benchtools.h"
#include "local/kv_filemanstd.h"
#include "requests/kv_fileman.h"
#include "ssh/kv_filemansftp.h"
#include "ssh/kv_sftpacttrans.h"
#include "ssh/kv_sftpman.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_filetransman.h"
#include "transfers/kv_translogcp.h"

namespace fs = std::filesystem;

namespace {

using kvbench::env_num;
using kvbench::seconds_since;
using kvtest::sh;

using Clock = std::chrono::steady_clock;

using kvbench::BenchSshd;

const char* const kUser = BenchSshd::user;
const char* const kPass = BenchSshd::pass;

// The benchmark's sshd; a work folder in the test user's home and a local
// one.
class Server
{
public:
    explicit Server(BenchSshd::Algs algs = BenchSshd::Algs::legacy) : sshd(algs)
    {
        if (!sshd.why().empty()) {
            why = sshd.why();
            return;
        }
        dir = sshd.dir();
        dst = sshd.addr();
        // The server's side on tmpfs as well: on the disk, the server's
        // writes would measure the disk's write-back, not the programs.
        remote = std::string("/dev/shm/kvsftpbench-") + std::to_string(::getpid());
        fs::create_directories(remote);
        sh(std::string("chown ") + kUser + " " + remote);
    }
    ~Server()
    {
        std::error_code ec;
        if (!remote.empty())
            fs::remove_all(remote, ec);
    }

    // OpenSSH's sftp running a batch file; seconds, negative on failure.
    double sftp_batch(const std::string& commands) const
    {
        std::ofstream(dir + "/batch") << commands;
        const std::string cmd = sshd.sftp_cmd() + " -oBatchMode=no -b " + dir + "/batch " +
                                BenchSshd::login() + " >/dev/null 2>&1";
        const auto t0 = Clock::now();
        const bool ok = sh(cmd);
        const double s = seconds_since(t0);
        return ok ? s : -1;
    }

    BenchSshd sshd;
    std::string dir;
    std::string remote;
    std::string dst;
    std::string why;
};

class BenchFileMan : public KV_FileMan
{
public:
    BenchFileMan() : KV_FileMan(KV_FileManId(KV_DsId(4, "bench", kUser, "S"), 1)) {}
    ~BenchFileMan() override { terminate(); }
    KV_FILE_MAN_TYPE type() const override { return KV_FILE_MAN_TYPE_SFTP; }
    KV_Tavo* create_tavo() override { return nullptr; }
};

class QuietErr : public KV_ErrHandler
{
protected:
    void process_err(uint8_t, const KV_String&) override {}
};

// A connected SFTP manager.
struct Conn
{
    explicit Conn(const Server& s)
    {
        man.set_file_man(&fm, nullptr);
        man.set_addrs("", s.dst.c_str(), KV_ProxyOptsSsh());
        man.set_ldata(KV_SshLoginData(kUser, kPass));
    }
    bool run(KV_SftpAct& act)
    {
        man.exec(eh, act, nullptr);
        if (!act.executed())
            std::fprintf(stderr, "engine failed: %s\n", man.err_msg().data());
        return act.executed();
    }
    BenchFileMan fm;
    KV_SftpMan man;
    QuietErr eh;
};

// A sub-log that keeps the data (what a download from a server fills), or
// one over a local file (what an upload reads).
std::unique_ptr<KV_TransLogCp> make_log(const std::string& name, int64_t size,
                                        const std::string& data_file)
{
    KV_FileData fd("f", "", size, KV_Time());
    fd.set_fd_flags(KV_FD_SIZE, 0);
    auto log =
        std::make_unique<KV_TransLogCp>(nullptr, data_file.c_str(), fd, KV_PathDef(), KV_PathDef());
    log->set_flags_init(data_file.empty(), false, KV_TRANS_MODE_BINARY, KV_TRANS_MODE_BINARY);
    QuietErr eh;
    if (!log->set_name(name.c_str()) || !log->create(eh))
        return nullptr;
    return log;
}

double openssl_rate(const std::string& args)
{
    const std::string cmd =
        "openssl speed -mr -elapsed -seconds 2 -bytes 16384 " + args + " 2>/dev/null";
    double rate = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            if (line[0] != '+' || line[1] != 'F')
                continue;
            if (const char* last = std::strrchr(line, ':'))
                rate = std::strtod(last + 1, nullptr);
        }
        pclose(p);
    }
    return rate;
}

double openssl_bound()
{
    static const double bound = [] {
        const double enc = openssl_rate("-evp aes-128-cbc");
        const double dec = openssl_rate("-decrypt -evp aes-128-cbc");
        const double mac = openssl_rate("-hmac sha1");
        return enc > 0 && dec > 0 && mac > 0 ? 1 / (1 / enc + 1 / dec + 2 / mac) : 0;
    }();
    return bound;
}

// The bound for an AEAD SSH cipher: one encryption and one decryption of
// OpenSSL's AEAD of the same primitives (its ChaCha20-Poly1305 is RFC 8439's
// framing of them, the cost per byte is the same); 0 for any other name.
double openssl_aead_bound(const std::string& ssh_name)
{
    const char* evp = ssh_name == "chacha20-poly1305@openssh.com" ? "chacha20-poly1305"
                      : ssh_name == "aes128-gcm@openssh.com"      ? "aes-128-gcm"
                      : ssh_name == "aes256-gcm@openssh.com"      ? "aes-256-gcm"
                                                                  : nullptr;
    if (!evp)
        return 0;
    const double enc = openssl_rate(std::string("-evp ") + evp);
    const double dec = openssl_rate(std::string("-decrypt -evp ") + evp);
    return enc > 0 && dec > 0 ? 1 / (1 / enc + 1 / dec) : 0;
}

void write_file(const std::string& path, size_t n, unsigned seed)
{
    std::ofstream f(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
    for (size_t done = 0; done < n;) {
        const size_t k = std::min(buf.size(), n - done);
        f.write(buf.data(), static_cast<std::streamsize>(k));
        done += k;
    }
}

// The big file each way: state.range(0) 0 download, 1 upload.
void big_file(benchmark::State& state, BenchSshd::Algs algs)
{
    const bool up = state.range(0) == 1;
    state.SetLabel(up ? "upload" : "download");
    Server s(algs);
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    const size_t size = static_cast<size_t>(env_num("KV_BENCH_SFTP_MB", 16)) << 20;
    const std::string rfile = s.remote + "/big";
    const std::string lfile = s.dir + "/big";
    if (up)
        write_file(lfile, size, 1);
    else {
        write_file(rfile, size, 1);
        sh(std::string("chown ") + kUser + " " + rfile);
    }
    double engine_s = 0, sftp_s = 0;
    bool failed = false;
    std::string engine_cipher, sftp_cipher;
    for (auto _ : state) {
        Conn c(s);
        KV_SftpActConnMan connect;
        failed |= !c.run(connect);
        engine_cipher = s.sshd.last_cipher();
        const std::string logname = s.dir + "/log";
        auto log = make_log(logname, static_cast<int64_t>(size), up ? lfile : "");
        if (!log) {
            failed = true;
            break;
        }
        const auto t0 = Clock::now();
        if (up) {
            KV_SftpActPut put(lfile.c_str(), rfile.c_str(), log.get(), 0);
            failed |= !c.run(put);
        } else {
            KV_SftpActGet get(rfile.c_str(), "", int64_t{0}, log.get());
            failed |= !c.run(get);
        }
        const double e = seconds_since(t0);
        log.reset();
        std::remove(logname.c_str());
        const double t = s.sftp_batch(up ? "put " + lfile + " " + rfile + ".sftp\n"
                                         : "get " + rfile + " " + lfile + ".sftp\n");
        if (t < 0)
            std::fprintf(stderr, "sftp failed\n");
        failed |= t < 0;
        sftp_cipher = s.sshd.last_cipher();
        engine_s += e;
        sftp_s += t;
        state.SetIterationTime(e);
    }
    if (failed) {
        state.SkipWithError("a transfer failed");
        return;
    }
    const double bytes = double(size) * double(state.iterations());
    double bound = 0;
    if (algs == BenchSshd::Algs::legacy) {
        bound = openssl_bound();
    } else {
        state.SetLabel(std::string(up ? "upload" : "download") + " engine " + engine_cipher +
                       ", sftp " + sftp_cipher);
        bound = openssl_aead_bound(engine_cipher);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MiB"] = double(size >> 20);
    state.counters["engine_MBps"] = bytes / engine_s / 1e6;
    state.counters["sftp_MBps"] = bytes / sftp_s / 1e6;
    state.counters["x_sftp"] = sftp_s / engine_s;
    state.counters["openssl_MBps"] = bound / 1e6;
    if (bound > 0)
        state.counters["vs_openssl"] = bytes / engine_s / bound;
}

void BM_SftpBigFile(benchmark::State& state)
{
    big_file(state, BenchSshd::Algs::legacy);
}

void BM_SftpBigFileDefault(benchmark::State& state)
{
    big_file(state, BenchSshd::Algs::defaults);
}

// The figures of a run of `n` files a side: the files a second of each and
// sftp's time over the engine's; a failed transfer voids the run.
void report_files(benchmark::State& state, bool failed, long n, double engine_s, double sftp_s)
{
    if (failed) {
        state.SkipWithError("a transfer failed");
        return;
    }
    const double files = double(n) * double(state.iterations());
    state.counters["files"] = double(n);
    state.counters["engine_files/s"] = files / engine_s;
    state.counters["sftp_files/s"] = files / sftp_s;
    state.counters["x_sftp"] = sftp_s / engine_s;
}

// Many 4 KiB files each way on one connection: state.range(0) 0 download,
// 1 upload. sftp runs "get -r" / "put -r" of the folder.
void BM_SftpManyFiles(benchmark::State& state)
{
    const bool up = state.range(0) == 1;
    state.SetLabel(up ? "upload" : "download");
    Server s;
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    const long n = env_num("KV_BENCH_SFTP_FILES", 100);
    const std::string rdir = s.remote + "/many";
    const std::string ldir = s.dir + "/many";
    fs::create_directories(rdir);
    fs::create_directories(ldir);
    fs::create_directories(ldir + "-out");
    const std::string& src = up ? ldir : rdir;
    for (long i = 0; i < n; ++i)
        write_file(src + "/f" + std::to_string(i), 4096, static_cast<unsigned>(i));
    sh(std::string("chown -R ") + kUser + " " + s.remote);
    double engine_s = 0, sftp_s = 0;
    bool failed = false;
    for (auto _ : state) {
        Conn c(s);
        KV_SftpActConnMan connect;
        failed |= !c.run(connect);
        const auto t0 = Clock::now();
        for (long i = 0; i < n && !failed; ++i) {
            const std::string name = "/f" + std::to_string(i);
            const std::string logname = s.dir + "/log";
            auto log = make_log(logname, 4096, up ? ldir + name : "");
            if (!log) {
                failed = true;
                break;
            }
            if (up) {
                KV_SftpActPut put((ldir + name).c_str(), (rdir + name + ".up").c_str(), log.get(),
                                  0);
                failed |= !c.run(put);
            } else {
                KV_SftpActGet get((rdir + name).c_str(), "", int64_t{0}, log.get());
                failed |= !c.run(get);
            }
            log.reset();
            std::remove(logname.c_str());
        }
        const double e = seconds_since(t0);
        const double t = s.sftp_batch(up ? "put -r " + ldir + " " + s.remote + "/many-sftp\n"
                                         : "get -r " + rdir + " " + ldir + "-out\n");
        failed |= t < 0;
        engine_s += e;
        sftp_s += t;
        state.SetIterationTime(e);
    }
    report_files(state, failed, n, engine_s, sftp_s);
}

// One copy request of the folder `name` from `from` into `to` (absolute
// paths on their sides); seconds, negative on failure.
double copy_request(const Server& s, bool up, const std::string& from, const std::string& to,
                    const std::string& name)
{
    if (!KV_File::set_path(KV_PATH_TMP, s.dir.c_str()))
        return -1;
    KV_FileManParamsStd lp;
    lp.set_name("Local");
    lp.opts_std().set_ntavos(1);
    lp.opts_std().set_recycle(false);
    KV_FileManStd local(KV_FileManId(KV_DsId(1, "Local", "", ""), 1));
    if (!local.init(&lp) || !local.start())
        return -1;
    KV_FileManParamsSftp sp;
    sp.set_name("S");
    sp.set_dst_addr(s.dst.c_str());
    sp.set_ldata(KV_SshLoginData(kUser, kPass));
    sp.opts_sftp().set_ntavos(1);
    auto sftp = std::make_unique<KV_FileManSftp>(KV_FileManId(KV_DsId(4, "S", kUser, "S"), 1));
    if (!sftp->init(&sp) || !sftp->start())
        return -1;
    KV_FileTransMan tm;
    if (!kvbench::start_keeping(tm))
        return -1;
    KV_PathDef src;
    KV_PathDef dst;
    (up ? lp.opts() : sp.opts()).man_path().split_path(from.c_str(), src, true);
    (up ? sp.opts() : lp.opts()).man_path().split_path(to.c_str(), dst, true);
    src.prepend(up ? "Local" : "S");
    dst.prepend(up ? "S" : "Local");
    const double result = kvbench::timed_request(
        tm, up ? kvbench::forced_copy(&local, sftp.get(), src, dst, name.c_str())
               : kvbench::forced_copy(sftp.get(), &local, src, dst, name.c_str()));
    // The request holds the managers: it goes with the transfer manager
    // before them.
    tm.terminate();
    return result;
}

// A folder of 4 KiB files each way as one copy request on one connection:
// state.range(0) 0 download, 1 upload. sftp runs "get -r" / "put -r" of the
// folder.
void BM_SftpFlatFiles(benchmark::State& state)
{
    const bool up = state.range(0) == 1;
    state.SetLabel(up ? "upload" : "download");
    Server s;
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    const long n = env_num("KV_BENCH_SFTP_FILES", 100);
    const std::string ldir = s.dir + "/local";
    const std::string out = s.dir + "/out";
    fs::create_directories(ldir + "/flat");
    fs::create_directories(s.remote + "/flat");
    fs::create_directories(out);
    const std::string src = up ? ldir + "/flat" : s.remote + "/flat";
    for (long i = 0; i < n; ++i)
        write_file(src + "/f" + std::to_string(i), 4096, static_cast<unsigned>(i));
    sh(std::string("chown -R ") + kUser + " " + s.remote);
    double engine_s = 0, sftp_s = 0;
    bool failed = false;
    for (auto _ : state) {
        std::error_code ec;
        const std::string target = up ? s.remote + "/up" : out;
        fs::remove_all(target, ec);
        fs::create_directories(target);
        sh(std::string("chown ") + kUser + " " + s.remote + "/up 2>/dev/null");
        const double e = up ? copy_request(s, true, ldir, target, "flat")
                            : copy_request(s, false, s.remote, target, "flat");
        if (e < 0)
            std::fprintf(stderr, "the engine's copy failed\n");
        failed |= e < 0;
        fs::remove_all(target + "/flat", ec);
        const double t = s.sftp_batch(up ? "put -r " + src + " " + target + "/flat\n"
                                         : "get -r " + src + " " + target + "/flat\n");
        failed |= t < 0;
        engine_s += e;
        sftp_s += t;
        state.SetIterationTime(e);
    }
    report_files(state, failed, n, engine_s, sftp_s);
}

BENCHMARK(BM_SftpBigFile)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpBigFileDefault)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpManyFiles)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpFlatFiles)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
