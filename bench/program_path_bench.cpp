// One big file downloaded the way the program fetches it: through the engine
// root (KV_FileManPool::copy) from a data source with nothing but its address
// and login set, against lftp (FTP), curl (HTTP) and OpenSSH's sftp (SFTP) on
// the same servers and file in the same run.
//
// The destination folder is on a disk-backed file system (under /var/tmp)
// or on tmpfs (/dev/shm), the same kind for both sides, so that what the
// disk costs shows: the engine makes a finished download durable before it
// calls it completed, the peers leave their bytes to the kernel's
// write-back. Each iteration runs both, the order alternating, each after a
// sync of what the last one left dirty; the timed span is the peer program's
// whole run, and for the engine from the copy's start to its request's
// completion, logging in included (a new engine root each time). The manual
// time is the engine's; x_peer is the peer's median time over the engine's
// (1.0: as fast, higher is better).
//
// On the disk-backed folder each iteration also times the floor a durable
// download cannot go below there: the same number of bytes written by one
// process and made durable with one fdatasync at the end, as
// `dd conv=fdatasync` does (floor_median_s; the engine's median over it
// is x_floor, 1.0 at the floor).
//
// Needs root, vsftpd, Apache, sshd and the peers; a missing one skips its
// benchmarks. Environment: KV_BENCH_PATH_MIB, the size (default 64; 256
// for the figures the program's users see); KV_BENCH_PATH_RUNS, the
// alternating runs of each side (default 3).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenode.h"
#include "foundation/kv_file.h"
#include "kv_benchsshd.h"
#include "kv_benchtools.h"
#include "requests/kv_filereqinfo.h"
#include "root/kv_filemanpool.h"
#include "root/kv_init.h"
#include "support/kv_apache.h"
#include "support/kv_childproc.h"
#include "support/kv_nettest.h"
#include "support/kv_testdir.h"
#include "support/kv_tlstest.h"
#include "support/kv_vsftpd.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using kvbench::env_num;
using kvbench::seconds_since;

bool write_random(const std::string& path, uint64_t bytes)
{
    std::mt19937_64 rng(42);
    std::vector<uint64_t> buf(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (uint64_t left = bytes; left > 0;) {
        for (auto& w : buf)
            w = rng();
        const uint64_t n = std::min<uint64_t>(left, buf.size() * 8);
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out);
}

// The three servers, each serving the same file from tmpfs (the servers'
// side is not what is measured), and the two destination folders.
struct Servers
{
    uint64_t bytes = env_num("KV_BENCH_PATH_MIB", 64) << 20;
    kvtest::TempDir shm{"kvpathbench", "/dev/shm"};
    kvtest::TempDir disk{"kvpathbench", "/var/tmp"};
    std::string why_ftp, why_http, why_sftp;
    kvtest::PortLease ftp_lease;
    uint16_t ftp_port = ftp_lease.port();
    std::unique_ptr<kvtest::ChildProc> vsftpd;
    std::unique_ptr<kvtest::Apache> apache;
    std::unique_ptr<kvbench::BenchSshd> sshd;
    std::string sftp_dir;
    bool inited = false;

    Servers()
    {
        inited = kv_init("C");
        if (!shm.ok() || !disk.ok()) {
            why_ftp = why_http = why_sftp = "no temporary folders";
            return;
        }
        const std::string src = shm / "big.bin";
        if (!write_random(src, bytes)) {
            why_ftp = why_http = why_sftp = "no source file";
            return;
        }
        start_ftp(src);
        start_http(src);
        start_sftp(src);
    }
    ~Servers()
    {
        std::error_code ec;
        if (!sftp_dir.empty())
            fs::remove_all(sftp_dir, ec);
        if (inited)
            kv_cleanup();
    }

    void start_ftp(const std::string& src)
    {
        if (!kvtest::vsftpd_usable()) {
            why_ftp = "needs root and vsftpd";
            return;
        }
        const std::string root = shm / "ftp";
        fs::create_directories(root + "/pub");
        fs::copy_file(src, root + "/pub/big.bin");
        if (!kvtest::serve_vsftpd(vsftpd, ftp_lease, shm.path(), root, ""))
            why_ftp = "vsftpd did not start";
        ftp_port = ftp_lease.port();
    }
    void start_http(const std::string& src)
    {
        kvtest::ApacheOpts o;
        o.base = "/dev/shm";
        apache = std::make_unique<kvtest::Apache>(o);
        if (!kvtest::Apache::installed() || !apache->start()) {
            why_http = "apache2 did not start";
            return;
        }
        fs::copy_file(src, apache->path("big.bin"));
        if (const passwd* pw = ::getpwnam("www-data"))
            (void)::chown(apache->path("big.bin").c_str(), pw->pw_uid, pw->pw_gid);
    }
    void start_sftp(const std::string& src)
    {
        sshd = std::make_unique<kvbench::BenchSshd>(kvbench::BenchSshd::Algs::defaults);
        if (!sshd->why().empty()) {
            why_sftp = sshd->why();
            return;
        }
        sftp_dir = "/dev/shm/kvpathbench-sftp-" + std::to_string(::getpid());
        fs::create_directories(sftp_dir);
        fs::copy_file(src, sftp_dir + "/big.bin");
        kvtest::sh("chown -R " + std::string(kvbench::BenchSshd::user) + " " + sftp_dir);
    }

    // The data-source file a person's program would hold for these
    // servers: address and login, every other setting its default.
    std::string ds_file() const
    {
        std::string t = "### Node definition: Kivrel ###\n"
                        "NODE: TYPE = GROUP|DS NAME = Kivrel\n\n"
                        "### Node definition: Ftp ###\n"
                        "NODE: TYPE = GROUP|FTP NAME = Kivrel|Ftp\n\n";
        t += "### Node definition: Vs ###\nNODE: TYPE = FTP NAME = Kivrel|Ftp|Vs\n"
             "SET DST_ADDR 127.0.0.1:" +
             std::to_string(ftp_port) + "\nSET USER anonymous\n\n";
        t += "### Node definition: Http ###\nNODE: TYPE = GROUP|HTTP NAME = Kivrel|Http\n\n";
        if (apache)
            t += "### Node definition: Web ###\nNODE: TYPE = HTTP NAME = Kivrel|Http|Web\n"
                 "SET DST_ADDR 127.0.0.1:" +
                 std::to_string(apache->port()) + "\n\n";
        t += "### Node definition: SFtp ###\nNODE: TYPE = GROUP|SFTP NAME = Kivrel|SFtp\n\n";
        if (sshd && sshd->why().empty())
            t += "### Node definition: Ssh ###\nNODE: TYPE = SFTP NAME = Kivrel|SFtp|Ssh\n"
                 "SET DST_ADDR " +
                 sshd->addr() + "\nSET USER " + kvbench::BenchSshd::user + "\n\n";
        return t;
    }
};

Servers& servers()
{
    static Servers s;
    return s;
}

enum class Proto { ftp, http, sftp };

// One download through a new engine root: the seconds from the copy's
// start to its completion, negative on failure.
double engine_get(Proto proto, const std::string& base)
{
    Servers& s = servers();
    for (const char* sub : {"settings", "tmp", "systmp"})
        fs::create_directories(base + "/" + sub);
    KV_File::set_path(KV_PATH_SETTINGS, (base + "/settings").c_str());
    // The transfer logs live beside the destination, as the program's
    // own folder lives on the same disk as the user's files.
    KV_File::set_path(KV_PATH_TMP, (base + "/tmp").c_str());
    KV_File::set_path(KV_PATH_SYS_TMP, (base + "/systmp").c_str());
    std::ofstream(base + "/settings/kivrel.ds") << s.ds_file();
    kvtest::TrustHost trust;
    for (int i = 0; i < 16; ++i)
        trust.push(KV_ANS_YES);

    auto pool = std::make_unique<KV_FileManPool>();
    if (!pool->load_ds() || !pool->load_req() || !pool->man_trans().start())
        return -1;
    const char* node = proto == Proto::ftp ? "Vs" : proto == Proto::http ? "Web" : "Ssh";
    KV_DsTreeNode* n = pool->tree().find(KV_String(node));
    if (n == nullptr)
        return -1;
    if (proto == Proto::ftp)
        pool->tree().set_pass(n->id(), KV_String("x@"));
    else if (proto == Proto::sftp)
        pool->tree().set_pass(n->id(), KV_String(kvbench::BenchSshd::pass));
    KV_FileMan* remote = pool->reg(KV_FileManId(n->id(), 0));
    KV_FileMan* local = pool->reg(KV_FileManId(pool->tree().find(KV_DS_NODE_STD, false)->id(), 0));
    if (remote == nullptr || local == nullptr)
        return -1;
    remote->lock(false);
    local->lock(false);
    auto path = [](KV_FileMan* m, const std::string& text) {
        KV_PathDef p;
        m->man_path().split_path(KV_String(text.c_str()), p, true);
        p.prepend(m->man_path().dir_pre());
        return p;
    };
    const std::string from = proto == Proto::ftp ? "/pub" : proto == Proto::http ? "/" : s.sftp_dir;
    KVTL::KV_ListVal<KV_String> names;
    names.add("big.bin");
    const KV_FileReqTransParamsCp params;

    auto pump = [&pool] {
        while (KV_Msg* m = pool->informer().pop()) {
            pool->process_ntf(m);
            KV_Informer::destroy(m);
        }
    };
    const auto t = Clock::now();
    double result = -1;
    if (pool->copy(remote->id(), local->id(), path(remote, from), path(local, base + "/dl"), names,
                   params, false, false, false)) {
        for (bool done = false; !done && seconds_since(t) < 600;) {
            pump();
            bool any = false;
            done = true;
            KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
                pool->man_trans().man_info().map());
            for (it.first(); !it.end(); it.next()) {
                any = true;
                const KV_REQ_STAT st = it.value()->status();
                if (!KV_FileReq::processed(st))
                    done = false;
                else if (st == KV_REQ_STAT_COMPLETED)
                    result = seconds_since(t);
            }
            done = done && any;
            if (!done)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    remote->unlock(false);
    local->unlock(false);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!pool->term() && Clock::now() < end) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pump();
    pool.reset();
    if (result > 0 && fs::file_size(base + "/dl/big.bin") != s.bytes)
        result = -1;
    return result;
}

double peer_get(Proto proto, const std::string& base)
{
    Servers& s = servers();
    const std::string dst = base + "/dl/big.bin";
    std::string cmd;
    if (proto == Proto::ftp) {
        cmd = "lftp -c 'set cmd:fail-exit yes; set net:max-retries 1; set xfer:clobber on; "
              "open -u anonymous,x ftp://127.0.0.1:" +
              std::to_string(s.ftp_port) + "; get /pub/big.bin -o " + dst + "'";
    } else if (proto == Proto::http) {
        cmd = "curl -s -f -o " + dst + " " + s.apache->url("/big.bin");
    } else {
        std::ofstream(base + "/batch") << "get " << s.sftp_dir << "/big.bin " << dst << "\n";
        cmd = s.sshd->sftp_cmd() + " -oBatchMode=no -b " + base + "/batch " +
              kvbench::BenchSshd::login();
    }
    const auto t = Clock::now();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
        return -1;
    return seconds_since(t);
}

// Seconds to write `bytes` into a new file of `dir` and make them durable;
// negative on failure.
double disk_floor(const std::string& dir, uint64_t bytes)
{
    std::vector<char> buf(1 << 20, 'k');
    const std::string path = dir + "/floor.bin";
    const auto t = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    bool ok = true;
    for (uint64_t left = bytes; ok && left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        const ssize_t w = ::write(fd, buf.data(), n);
        ok = w > 0;
        left -= ok ? static_cast<uint64_t>(w) : 0;
    }
    ok = ok && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok ? seconds_since(t) : -1;
}

// An empty run folder with its download folder, every earlier write on
// disk, so that no run pays for the one before.
void fresh_run(const std::string& base)
{
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base + "/dl");
    ::sync();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ProgramPathGet(benchmark::State& state)
{
    Servers& s = servers();
    const auto proto = static_cast<Proto>(state.range(0));
    const bool on_disk = state.range(1) == 1;
    const std::string& why = proto == Proto::ftp    ? s.why_ftp
                             : proto == Proto::http ? s.why_http
                                                    : s.why_sftp;
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string base = (on_disk ? s.disk : s.shm) / "run";
    std::vector<double> ours, peer, floor;
    int round = 0;
    for (auto _ : state) {
        double e = 0, p = 0;
        for (int side = 0; side < 2; ++side) {
            const bool engine_turn = (side == 0) == (round % 2 == 0);
            fresh_run(base);
            (engine_turn ? e : p) = engine_turn ? engine_get(proto, base) : peer_get(proto, base);
        }
        ++round;
        if (e < 0 || p < 0) {
            state.SkipWithError(e < 0 ? "the engine's copy failed" : "the peer failed");
            return;
        }
        if (on_disk) {
            fresh_run(base);
            const double f = disk_floor(base + "/dl", s.bytes);
            if (f < 0) {
                state.SkipWithError("the disk floor could not be written");
                return;
            }
            floor.push_back(f);
        }
        ours.push_back(e);
        peer.push_back(p);
        state.SetIterationTime(e);
    }
    const double m = median(ours);
    state.counters["x_peer"] = m > 0 ? median(peer) / m : 0;
    state.counters["ours_median_s"] = m;
    state.counters["peer_median_s"] = median(peer);
    // The spread of the engine's runs: one slow run among fast ones is not
    // a slow path.
    if (!ours.empty()) {
        state.counters["ours_min_s"] = *std::min_element(ours.begin(), ours.end());
        state.counters["ours_max_s"] = *std::max_element(ours.begin(), ours.end());
    }
    if (!floor.empty()) {
        state.counters["floor_median_s"] = median(floor);
        state.counters["x_floor"] = m > 0 ? median(floor) / m : 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
    state.SetLabel(std::to_string(s.bytes >> 20) + " MiB to " + (on_disk ? "disk" : "tmpfs"));
}

// proto: 0 FTP vs lftp, 1 HTTP vs curl, 2 SFTP vs sftp; disk: 1 a
// disk-backed folder, 0 tmpfs.
BENCHMARK(BM_ProgramPathGet)
    ->ArgNames({"proto", "disk"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->UseManualTime()
    ->Iterations(static_cast<int64_t>(env_num("KV_BENCH_PATH_RUNS", 3)))
    ->Unit(benchmark::kMillisecond);

} // namespace
