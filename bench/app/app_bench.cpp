// Whether the program stays responsive while it works: each benchmark starts
// the program as main() does (start-up, control window, engine), in a child
// process of this one over temporary XDG folders on the offscreen platform,
// drives it as a person would, and reads its figures back.
//
// A probe timer on the user-interface thread ticks every 5 ms; a gap between
// two ticks is time in which the program could not have answered a click.
// Measured:
//   LISTING   a browse pane opens a local folder of many entries
//   COPY      many small files copy between two local panes
//   RELIST    a shown folder of many entries is listed again after every
//             entry changed, then after every entry went; then a folder of
//             files is selected whole and deleted
//   DOWNLOAD  a large file downloads from vsftpd on loopback at full speed;
//             also how often the transfer list and the speed pane change and
//             the user-interface thread's share of one core
//   STARTUP   start-up to the painted control window over many data sources
//             and saved requests (the splash's own pause set to 0)
//
// Sizes come from the environment; the defaults are small for CI. A full
// measurement:
//   KV_BENCH_APP_LIST=100000 KV_BENCH_APP_COPY=10000 KV_BENCH_APP_DOWN_MIB=1024
//   KV_BENCH_APP_DS=10000 KV_BENCH_APP_REQS=1000 KV_BENCH_APP_RELIST=100000
//   KV_BENCH_APP_DELETE=10000
// The download needs root and vsftpd (tests/support/kv_vsftpd.h).
#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/settings.h"
#include "datasources/kv_dstreenodeds.h"
#include "foundation/kv_file.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "monitor/translistview.h"
#include "requests/kv_filereqinfoman.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "startup/starthooks.h"
#include "views/filelistview.h"

#include "kv_benchtools.h"
#include "support/kv_nettest.h"
#include "support/kv_testtools.h"
#include "support/kv_vsftpd.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Set by RunAs only for the child it starts, and cleared again right after. main takes the child
// path whenever it is present, and its value names the run, such as "listing" or "prepare".
const char kRunVar[] = "KV_APPBENCH_RUN";
// The run's temporary folder. MakeHome sets it in the parent, each child inherits it, and Dir
// reads it.
const char kDirVar[] = "KV_APPBENCH_DIR";
// The parent's MonoNs just before popen, in decimal nanoseconds, so RunStartup can count the
// child's start-up from before the shell and the exec.
const char kT0Var[] = "KV_APPBENCH_T0";
// The FTP data source that RunPrepare writes for the loopback server and that RunDownload looks up
// by this name.
const char kServerName[] = "Bench server";

// Nanoseconds on CLOCK_MONOTONIC, one clock for the whole machine, so a value taken in the parent
// (kT0Var) can be subtracted from one taken in the child.
int64_t MonoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of the calling thread only, in milliseconds. The Probe calls it from its timer on the
// user-interface thread, so that is the thread it measures.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The child's sizes, with 0 passed as the fallback; the parent sets each size a run reads before
// it starts that run.
uint64_t EnvNum(const char* name)
{
    return kvbench::env_num(name, 0);
}

// Read once before the program starts: later threads may change the
// environment while it is read.
std::string& Dir()
{
    // The lambda runs on the first call only. RunChild calls Dir before constructing the
    // application, and every later call returns this copy.
    static std::string dir = [] {
        const char* d = std::getenv(kDirVar);
        return std::string(d != nullptr ? d : "");
    }();
    return dir;
}

// ---- the child: the program itself

// Time this thread was runnable but waited for a core (the scheduler's
// run-queue delay): a gap that is mostly this is the machine's load, not
// the program's work.
double RunQueueMs()
{
    // The file holds the thread's time on a core, its time waiting in the run queue and its count
    // of time slices; only the second is kept. If the file cannot be read, both values stay 0 and
    // the result is 0.
    std::ifstream in("/proc/thread-self/schedstat");
    uint64_t run_ns = 0;
    uint64_t wait_ns = 0;
    in >> run_ns >> wait_ns;
    return static_cast<double>(wait_ns) / 1e6;
}

// One line per figure, "KVRESULT key value", which RunAs parses with sscanf. The flush pushes it
// into the pipe at once, because a later Fail ends the process without flushing stdio.
void Emit(const char* key, double value)
{
    std::printf("KVRESULT %s %.3f\n", key, value);
    std::fflush(stdout);
}

// _Exit skips destructors, atexit handlers and the stdio flush, hence the explicit flush. The
// parent then gets no KVDONE and status 2, so RunAs marks the run failed and keeps this KVFAIL
// line in the output it reports.
[[noreturn]] void Fail(const std::string& why)
{
    std::printf("KVFAIL %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(2);
}

// Ticks every 5 ms on the user-interface thread and keeps the gaps between
// the ticks; `on_tick` samples what the window shows meanwhile.
class Probe
{
public:
    // Called after each tick's gaps are recorded, on the same thread; RunDownload uses it to
    // sample the transfer list and the speed text.
    std::function<void()> on_tick;

    Probe()
    {
        // A precise timer aims at millisecond accuracy, so a gap well above 5 ms is a delay of the
        // event loop rather than coarse timing.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Gaps are in milliseconds. Ticks at 5.0 ms and 130.2 ms after Start give gaps of 5.0
            // and 125.2; the second shows the thread was busy for about 120 ms.
            const int64_t now = clock.nsecsElapsed();
            gaps.push_back(static_cast<double>(now - last) / 1e6);
            last = now;
            // The CPU gap is how long the thread ran between the same two ticks. A large wall gap
            // with a small CPU gap was spent waiting, not working.
            const double cpu = ThreadCpuMs();
            cpu_gaps.push_back(cpu - last_cpu);
            last_cpu = cpu;
            if (on_tick) {
                on_tick();
            }
        });
    }
    // Clears the previous span's gaps, so one Probe can be reused; RunDownload starts it twice.
    // The run-queue baseline is taken first, then the clock restarts and last goes to 0, so the
    // first gap is measured from this call.
    void Start()
    {
        runq_start = RunQueueMs();
        gaps.clear();
        cpu_gaps.clear();
        last_cpu = ThreadCpuMs();
        clock.start();
        last = 0;
        timer.start();
    }
    // The run-queue figure covers only the span from Start to Stop; the gaps collected so far stay
    // for Emit.
    void Stop()
    {
        timer.stop();
        runq = RunQueueMs() - runq_start;
    }
    // Sends five figures under the prefix `what`. An empty span yields 0 for each figure instead
    // of failing.
    void Emit(const char* what) const
    {
        std::vector<double> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        const double longest = sorted.empty() ? 0 : sorted.back();
        // The 99th percentile by index. 1000 gaps give index 999*99/100 = 989, the 990th smallest;
        // 100 gaps give index 98, one below the longest.
        const double p99 = sorted.empty() ? 0 : sorted[(sorted.size() - 1) * 99 / 100];
        ::Emit((std::string(what) + "_longest_ms").c_str(), longest);
        ::Emit((std::string(what) + "_p99_ms").c_str(), p99);
        ::Emit((std::string(what) + "_ticks").c_str(), static_cast<double>(sorted.size()));
        ::Emit((std::string(what) + "_runq_ms").c_str(), runq);
        // The same gaps in time this thread ran: on a loaded machine the
        // wall-clock gaps also hold the waits for a core.
        ::Emit((std::string(what) + "_longest_cpu_ms").c_str(),
               cpu_gaps.empty() ? 0 : *std::max_element(cpu_gaps.begin(), cpu_gaps.end()));
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    int64_t last = 0;
    // Wall-clock gaps in ms, one per tick since Start.
    std::vector<double> gaps;
    // Thread CPU ms per tick, paired with gaps by position.
    std::vector<double> cpu_gaps;
    double last_cpu = 0;
    double runq_start = 0;
    // Run-queue wait in ms over the last span from Start to Stop.
    double runq = 0;
};

// Runs the event loop until `done` (checked every 10 ms); false when `ms`
// passed first.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // done is tried once before any loop runs, so a condition already met returns without
    // processing events.
    bool ok = done();
    if (ok) {
        return true;
    }
    // A nested loop keeps the program's events, timers and paints going while it waits. The poll
    // runs every 10 ms and the time limit is checked only then, so a wait can run up to one poll
    // past `ms`.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ok = done();
        if (ok || clock.elapsed() > ms) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    // The last result of done: true when it held on the final poll, even if the time ran out at
    // that same poll.
    return ok;
}

void Settle(int ms)
{
    // Runs the event loop for about `ms` milliseconds, so that queued work such as sorting and
    // repaints can finish.
    WaitFor([] { return false; }, ms);
}

CKivrelApp& StartProgram()
{
    // The application object is constructed in RunChild, and Instance returns it.
    CKivrelApp& app = *CKivrelApp::Instance();
    // As KivrelMain: closing the last other window does not end the program.
    app.setQuitOnLastWindowClosed(false);
    // The hooks are set before InitInstance so they take effect during the start-up itself. An
    // error box ends the child with KVFAIL instead of waiting for a click, and the resume question
    // is answered true without a dialog.
    StartHooks().error = [](const QString& text) { Fail("error box: " + text.toStdString()); };
    StartHooks().last_picture_ms = 0;
    StartHooks().ask_resume = [](DlgReqAsk&) { return true; };
    // A false return from the start-up ends the child.
    if (!app.InitInstance()) {
        Fail("the start-up failed");
    }
    return app;
}

void QuitProgram(CKivrelApp& app)
{
    // Queued with a zero timer so that PrepareQuit runs inside app.exec(); ExitInstance follows
    // once exec returns.
    QTimer::singleShot(0, &app, [&app] { app.PrepareQuit(); });
    app.exec();
    app.ExitInstance();
}

CBrowseSplt* BrowseWnd()
{
    // The first top-level CBrowseSplt in Qt's list. Each run opens a single browse window, so that
    // is the one found.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<CBrowseSplt*>(w)) {
            return b;
        }
    }
    return nullptr;
}

CBrowseSplt* OpenBrowse(CKivrelApp& app, const KV_FileManId& left, const KV_FileManId& right,
                        uint16_t flags)
{
    // OpenBrowseWnd's success alone is not enough: a browse window must also be among the
    // top-level widgets.
    if (!app.OpenBrowseWnd(left, right, flags, true) || BrowseWnd() == nullptr) {
        Fail("no browse window");
    }
    CBrowseSplt* wnd = BrowseWnd();
    // The window gets the same position and size in every run.
    wnd->setGeometry(20, 20, 1000, 700);
    return wnd;
}

CFileManData* Bound(CBrowseSplt* wnd, uint32_t side)
{
    CFileManData* data = nullptr;
    // Waits until the pane has data, a file manager whose pwd_done holds and a file tree with a
    // root. The pane is looked up again on each poll, since it may appear only after OpenBrowse
    // returns. Gives up after 60 s.
    if (!WaitFor(
            [&] {
                CBrowseFrm* pane = wnd->GetPane(side);
                data = pane != nullptr ? pane->GetData() : nullptr;
                return data != nullptr && data->GetFileMan() != nullptr &&
                       data->GetFileMan()->pwd_done() && data->GetFileTree() != nullptr &&
                       data->GetFileTree()->root() != nullptr;
            },
            60000)) {
        Fail("a browse pane did not bind");
    }
    return data;
}

CFileListView* ListOf(CBrowseSplt* wnd, uint32_t side)
{
    // Expects Bound to have run for this side, which makes sure GetPane returned a pane.
    auto* list = wnd->GetPane(side)->findChild<CFileListView*>();
    if (list == nullptr) {
        Fail("no file list");
    }
    return list;
}

std::string Shown(CFileManData* data)
{
    KV_String text;
    // An empty string when GetPathText fails, so a caller comparing the result with a folder sees
    // no match.
    if (!data->GetPathText(text, data->GetPath(), false, 0)) {
        return "";
    }
    return std::string(text.data(), text.length());
}

// Shows the local folder `path` in the pane and waits until it is the pane's.
void ShowLocal(CFileManData* data, const std::string& path)
{
    // SetPathText only asks for the folder and the pane shows it later, hence the wait. A path
    // shown with a trailing slash, such as ".../work/many/", counts as the same folder.
    if (!data->SetPathText(KV_String(path.c_str()), false)) {
        Fail("the pane refused " + path);
    }
    if (!WaitFor([&] { return Shown(data) == path || Shown(data) == path + "/"; }, 60000)) {
        Fail("the pane did not open " + path + " (shows " + Shown(data) + ", " +
             std::to_string(data->GetPath().entries()) + " parts)");
    }
}

// The first request that ended, or null.
const KV_FileReqInfo* EndedRequest(KV_FileManPool& pool)
{
    // Goes through every request the pool's transfer manager holds, in the map's order, and treats
    // statuses from KV_REQ_STAT_COMPLETED upward as ended. Each measured run starts a single
    // request, so the first ended one is that request.
    KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(pool.man_trans().man_info().map());
    for (it.first(); !it.end(); it.next()) {
        if (it.value()->status() >= KV_REQ_STAT_COMPLETED) {
            return it.value();
        }
    }
    return nullptr;
}

void WaitCompleted(KV_FileManPool& pool, int ms)
{
    // Fails the child both when no request ended within `ms` and when it ended with any status
    // other than KV_REQ_STAT_COMPLETED, giving the status text and the request's last error.
    if (!WaitFor([&] { return EndedRequest(pool) != nullptr; }, ms)) {
        Fail("the request did not end");
    }
    const KV_FileReqInfo* info = EndedRequest(pool);
    if (info->status() != KV_REQ_STAT_COMPLETED) {
        Fail(std::string("the request ended ") + info->status_str() + ": " +
             info->last_err().data());
    }
}

const KV_DsTreeNode* LocalNode(CKivrelApp& app)
{
    // The local file system's data source (KV_DS_NODE_STD); every run opens its panes on it.
    const KV_DsTreeNode* local = app.GetPool()->tree().find(KV_DS_NODE_STD, false);
    if (local == nullptr) {
        Fail("no local data source");
    }
    return local;
}

void RunListing()
{
    // The parent sets KV_BENCH_APP_LIST to the number of files it created; the list counts as
    // complete once it shows at least that many rows.
    const int n = static_cast<int>(EnvNum("KV_BENCH_APP_LIST"));
    CKivrelApp& app = StartProgram();
    const KV_FileManId local(LocalNode(app)->id(), 0);
    CBrowseSplt* wnd =
        OpenBrowse(app, local, KV_FileManId(), CBrowseSplt::kTree | CBrowseSplt::kList);
    CFileManData* data = Bound(wnd, CBrowseSplt::kLeft);
    CFileListView* list = ListOf(wnd, CBrowseSplt::kLeft);
    Settle(200);

    Probe probe;
    // The probe and the clock start before the folder is asked for, so changing the path, reading
    // the entries and filling the model all fall in the measured span.
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    ShowLocal(data, Dir() + "/work/many");
    if (!WaitFor([&] { return list->GetModel()->rowCount() >= n; }, 600000)) {
        Fail("the list shows " + std::to_string(list->GetModel()->rowCount()) + " rows");
    }
    // listing_ms ends at the last row. The probe keeps running through the settle below, so its
    // gaps include the work after the last row while this figure does not.
    Emit("listing_ms", static_cast<double>(clock.elapsed()));
    // What follows the last row (sorting, sizing) counts too.
    Settle(250);
    probe.Stop();
    probe.Emit("listing");
    QuitProgram(app);
}

void RunCopy()
{
    const int n = static_cast<int>(EnvNum("KV_BENCH_APP_COPY"));
    CKivrelApp& app = StartProgram();
    const KV_FileManId local(LocalNode(app)->id(), 0);
    // << binds tighter than |, so this is kList for the left pane plus kList shifted into the
    // right pane's byte; both panes show only a list.
    CBrowseSplt* wnd = OpenBrowse(app, local, local, CBrowseSplt::kList | CBrowseSplt::kList << 8);
    CFileManData* src = Bound(wnd, CBrowseSplt::kLeft);
    CFileManData* dst = Bound(wnd, CBrowseSplt::kRight);
    ShowLocal(src, Dir() + "/work/many");
    ShowLocal(dst, Dir() + "/work/copy");
    CFileListView* src_list = ListOf(wnd, CBrowseSplt::kLeft);
    CFileListView* dst_list = ListOf(wnd, CBrowseSplt::kRight);
    if (!WaitFor([&] { return src_list->GetModel()->rowCount() >= n; }, 600000)) {
        Fail("the source list is not complete");
    }
    // Gives the source list's follow-up work time to finish before the probe starts.
    Settle(200);

    // Every file, as a selection dragged from one list to the other.
    KVTL::KV_ListVal<KV_String> names;
    for (int i = 0; i < n; ++i) {
        char name[32];
        // The names MakeFiles gave in the parent: 0 becomes f000000.txt and 42 becomes
        // f000042.txt.
        std::snprintf(name, sizeof name, "f%06d.txt", i);
        names.add(KV_String(name));
    }
    Probe probe;
    // Measured from the request, through its completion, until the target list shows all n files.
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    if (!dst->Receive(src->GetManId(), src->GetPath(), dst->GetPath(), names, false, false,
                      nullptr)) {
        Fail("the copy was refused");
    }
    // Allows up to 1200 s for the copy; a request that ends in any other way fails the run.
    WaitCompleted(*app.GetPool(), 1200000);
    if (!WaitFor([&] { return dst_list->GetModel()->rowCount() >= n; }, 600000)) {
        Fail("the target list shows " + std::to_string(dst_list->GetModel()->rowCount()));
    }
    Emit("copy_ms", static_cast<double>(clock.elapsed()));
    Settle(250);
    probe.Stop();
    probe.Emit("copy");
    QuitProgram(app);
}

std::string FileName(int i)
{
    char name[32];
    // The same pattern MakeFiles uses in the parent, so FileName(i) names file i of the folders
    // made there.
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    return name;
}

// The entry `name` of the pane's folder in its file tree, or null.
const KV_FileTreeNode* EntryOf(CFileManData* data, const std::string& name)
{
    KV_FileTree* tree = data->GetFileTree();
    // Looks up the folder node for the pane's current path, then the child named `name` inside it.
    // Returns null when the tree, the folder or the entry is missing.
    KV_FileTreeNode* folder = tree != nullptr ? tree->find(data->GetPath().list()) : nullptr;
    return folder != nullptr ? tree->find(folder, KV_String(name.c_str())) : nullptr;
}

void RunRelist()
{
    const int n = static_cast<int>(EnvNum("KV_BENCH_APP_RELIST"));
    const int del = static_cast<int>(EnvNum("KV_BENCH_APP_DELETE"));
    CKivrelApp& app = StartProgram();
    const KV_FileManId local(LocalNode(app)->id(), 0);
    // The details show the requests page, which follows the delete.
    CBrowseSplt* wnd = OpenBrowse(app, local, KV_FileManId(),
                                  CBrowseSplt::kTree | CBrowseSplt::kList | CBrowseSplt::kDetails);
    CFileManData* data = Bound(wnd, CBrowseSplt::kLeft);
    CFileListView* list = ListOf(wnd, CBrowseSplt::kLeft);
    const std::string many = Dir() + "/work/many";
    ShowLocal(data, many);
    if (!WaitFor([&] { return list->GetModel()->rowCount() >= n; }, 600000)) {
        Fail("the list shows " + std::to_string(list->GetModel()->rowCount()) + " rows");
    }
    Settle(200);

    // Every entry changed: each grows by a byte.
    for (int i = 0; i < n; ++i) {
        // Each file was made empty. Opening it in the default truncating mode and writing one 'x'
        // leaves every file exactly one byte long, so the listing has to report a new size for
        // each entry.
        std::ofstream(many + "/" + FileName(i), std::ios::binary) << 'x';
    }
    const std::string last = FileName(n - 1);
    Probe changed;
    changed.Start();
    QElapsedTimer clock;
    clock.start();
    // Scan starts listing the shown folder again; its result is awaited below.
    if (!data->Scan(data->GetPath(), false)) {
        Fail("the folder was not listed again");
    }
    if (!WaitFor(
            [&] {
                const KV_FileTreeNode* node = EntryOf(data, last);
                // Done once the file tree holds the last file with size 1. Before the writes above
                // it was 0.
                return node != nullptr && node->fdc().size(false) == 1;
            },
            600000)) {
        Fail("the changed entries were not listed");
    }
    Emit("relist_changed_ms", static_cast<double>(clock.elapsed()));
    Settle(250);
    changed.Stop();
    changed.Emit("relist_changed");

    // Every entry went.
    for (int i = 0; i < n; ++i) {
        // All files are removed on disk before the scan, so a single listing sees them all gone.
        fs::remove(many + "/" + FileName(i));
    }
    Probe removed;
    removed.Start();
    clock.restart();
    if (!data->Scan(data->GetPath(), false)) {
        Fail("the folder was not listed again");
    }
    // The way up may stay.
    if (!WaitFor([&] { return list->GetModel()->rowCount() <= 1; }, 600000)) {
        Fail("the list still shows " + std::to_string(list->GetModel()->rowCount()) + " rows");
    }
    Emit("relist_removed_ms", static_cast<double>(clock.elapsed()));
    Settle(250);
    removed.Stop();
    removed.Emit("relist_removed");

    // A folder selected whole and deleted.
    ShowLocal(data, Dir() + "/work/del");
    // The parent made KV_BENCH_APP_DELETE files in work/del.
    if (!WaitFor([&] { return list->GetModel()->rowCount() >= del; }, 600000)) {
        Fail("the folder to delete is not listed");
    }
    Settle(200);
    // Selects every row in the list; the delete itself is given the names explicitly below.
    list->SelectAll();
    KVTL::KV_ListVal<KV_String> names;
    for (int i = 0; i < del; ++i) {
        names.add(KV_String(FileName(i).c_str()));
    }
    Probe deleting;
    deleting.Start();
    clock.restart();
    // Answered "Yes to all" at once: what is measured is the window.
    KV_FileManPool& pool = *app.GetPool();
    // The delete parameters of this pane's data source, copied, with forced execution set on the
    // copy.
    KV_FileReqTransParamsRm params = pool.tree().params_rm(data->GetManId());
    params.set_forced_exec(KV_FEXEC_FORCED);
    // pool.remove queues the delete. WaitCompleted then waits for it, and the list is polled until
    // the files have left it.
    if (!pool.remove(data->GetManId(), data->GetPath(), names, params)) {
        Fail("the delete was refused");
    }
    WaitCompleted(pool, 1200000);
    if (!WaitFor([&] { return list->GetModel()->rowCount() <= 1; }, 600000)) {
        Fail("the deleted files are still listed");
    }
    Emit("delete_ms", static_cast<double>(clock.elapsed()));
    Settle(250);
    deleting.Stop();
    deleting.Emit("delete");
    QuitProgram(app);
}

void RunDownload()
{
    // MiB to bytes: the default 64 becomes 64 << 20 = 67108864, the size checked after the
    // download.
    const uint64_t bytes = EnvNum("KV_BENCH_APP_DOWN_MIB") << 20;
    CKivrelApp& app = StartProgram();
    KV_FileManPool& pool = *app.GetPool();
    // RunPrepare makes this source only when it is given a port, which BM_Download passes.
    const KV_DsTreeNode* ftp = pool.tree().find(KV_String(kServerName));
    if (ftp == nullptr) {
        Fail("no FTP data source");
    }
    const KV_FileManId local(LocalNode(app)->id(), 0);
    CBrowseSplt* wnd =
        OpenBrowse(app, local, KV_FileManId(ftp->id(), 0),
                   CBrowseSplt::kList | (CBrowseSplt::kList | CBrowseSplt::kDetails) << 8);
    CFileManData* to = Bound(wnd, CBrowseSplt::kLeft);
    CFileManData* from = Bound(wnd, CBrowseSplt::kRight);
    ShowLocal(to, Dir() + "/work/down");
    CFileListView* server_list = ListOf(wnd, CBrowseSplt::kRight);
    // "/pub" is the default path RunPrepare gave the server's source; at least one row means
    // big.bin is listed.
    if (!WaitFor([&] { return Shown(from) == "/pub" && server_list->GetModel()->rowCount() >= 1; },
                 60000)) {
        Fail("the server's folder is not listed (" + Shown(from) + ")");
    }
    // The control window's transfer list, which the probe samples.
    auto* translist = app.GetMainFrm()->findChild<CTransListView*>();
    if (translist == nullptr) {
        Fail("no transfer list");
    }
    Settle(200);

    // What a person sees change: the request's row and the incoming speed.
    QString row;
    QString speed;
    int row_changes = 0;
    int speed_changes = 0;
    Probe probe;
    // Runs on every tick. The first row's cells joined with '|' form one string, so any cell
    // changing counts as one change, and an empty list gives an empty string. The speed text is
    // compared the same way.
    probe.on_tick = [&] {
        QString now;
        const QAbstractItemModel* rows = translist->model();
        if (rows->rowCount() > 0) {
            for (int c = 0; c < rows->columnCount(); ++c) {
                now += rows->index(0, c).data().toString() + QLatin1Char('|');
            }
        }
        if (now != row) {
            row = now;
            ++row_changes;
        }
        if (app.GetMainFrm()->SpeedText(0) != speed) {
            speed = app.GetMainFrm()->SpeedText(0);
            ++speed_changes;
        }
    };
    // What the probe and its sampling cost by themselves, idle.
    probe.Start();
    const double idle_cpu0 = ThreadCpuMs();
    QElapsedTimer idle;
    idle.start();
    Settle(1000);
    const double probe_pct =
        100 * (ThreadCpuMs() - idle_cpu0) / static_cast<double>(idle.elapsed());
    probe.Stop();
    // The idle second's changes are dropped; only the changes during the download count.
    row_changes = 0;
    speed_changes = 0;

    KVTL::KV_ListVal<KV_String> names;
    names.add(KV_String("big.bin"));
    // Start clears the idle span's gaps, so the reported gaps cover the download only.
    probe.Start();
    const double cpu0 = ThreadCpuMs();
    QElapsedTimer clock;
    clock.start();
    if (!to->Receive(from->GetManId(), from->GetPath(), to->GetPath(), names, false, false,
                     nullptr)) {
        Fail("the download was refused");
    }
    WaitCompleted(pool, 1200000);
    const double ms = static_cast<double>(clock.elapsed());
    // CPU of this thread during the download, the probe's ticks included.
    const double cpu = ThreadCpuMs() - cpu0;
    probe.Stop();
    std::error_code ec;
    // The file must have exactly the size the server held. A missing file sets ec and returns the
    // all-ones size, which never matches.
    if (fs::file_size(Dir() + "/work/down/big.bin", ec) != bytes) {
        Fail("the downloaded file has the wrong size");
    }
    probe.Emit("download");
    Emit("download_ms", ms);
    // Throughput from the wall time: 64 MiB in 800 ms gives 64 / 0.8 = 80 MiB/s. The update rates
    // below divide by the same seconds.
    Emit("download_mib_s", static_cast<double>(bytes >> 20) / (ms / 1000));
    Emit("list_updates_s", row_changes / (ms / 1000));
    Emit("speed_updates_s", speed_changes / (ms / 1000));
    // Thread CPU over wall time: 400 ms of CPU during an 800 ms download is 50 % of one core.
    Emit("ui_cpu_pct", 100 * cpu / ms);
    Emit("probe_cpu_pct", probe_pct);
    QuitProgram(app);
}

// Notes the first paint of the control window.
class PaintWatch : public QObject
{
public:
    int64_t painted_ns = 0;

protected:
    bool eventFilter(QObject* obj, QEvent* event) override
    {
        // Only the first paint counts: a paint of any widget whose top-level window is the control
        // window, once that window exists.
        if (painted_ns == 0 && event->type() == QEvent::Paint && obj->isWidgetType()) {
            CMainFrm* frm = CKivrelApp::Instance()->GetMainFrm();
            if (frm != nullptr && static_cast<QWidget*>(obj)->window() == frm) {
                painted_ns = MonoNs();
            }
        }
        // Never consumes the event, so painting goes on as usual.
        return false;
    }
};

void RunStartup(int64_t main_ns)
{
    const uint64_t sources = EnvNum("KV_BENCH_APP_DS");
    PaintWatch watch;
    // Installed on the application object, so it sees the events of every object. It is installed
    // before start-up, so the first paint cannot come before it.
    CKivrelApp::Instance()->installEventFilter(&watch);
    CKivrelApp& app = StartProgram();
    if (!WaitFor([&] { return watch.painted_ns != 0; }, 60000)) {
        Fail("the control window was not painted");
    }
    const char* t0 = std::getenv(kT0Var);
    // The parent's spawn time from kT0Var, comparable here because both sides use MonoNs. Without
    // it, the count starts at this child's RunChild.
    const int64_t spawn_ns = t0 != nullptr ? std::strtoll(t0, nullptr, 10) : main_ns;
    Emit("startup_ms", static_cast<double>(watch.painted_ns - spawn_ns) / 1e6);
    // startup_main_ms leaves out the shell, the exec and the loading that came before RunChild
    // took its time.
    Emit("startup_main_ms", static_cast<double>(watch.painted_ns - main_ns) / 1e6);
    auto* translist = app.GetMainFrm()->findChild<CTransListView*>();
    // -1 when the control window has no transfer list.
    Emit("startup_requests", translist != nullptr ? translist->model()->rowCount() : -1);
    // The data-source file was read whole: its last source is there.
    if (sources != 0 && app.GetPool()->tree().find(KV_String(
                            ("Server " + std::to_string(sources - 1)).c_str())) == nullptr) {
        Fail("the data sources did not load");
    }
    CKivrelApp::Instance()->removeEventFilter(&watch);
    QuitProgram(app);
}

// Writes the data-source file and the saved requests through the engine's
// own saving, in the folders a start of the program uses.
void RunPrepare()
{
    // Sizes passed by Prepare; a port of 0 means no server source is written.
    const uint64_t sources = EnvNum("KV_BENCH_APP_PREP_DS");
    const uint64_t requests = EnvNum("KV_BENCH_APP_PREP_REQS");
    const uint64_t port = EnvNum("KV_BENCH_APP_PREP_PORT");
    CKivrelApp& app = *CKivrelApp::Instance();
    // Only the settings and the engine root are made, without InitInstance, so this run shows no
    // windows.
    if (!InitSettings([](const QString& text) { Fail("settings: " + text.toStdString()); }) ||
        !app.CreatePool()) {
        Fail("no engine root");
    }
    KV_FileManPool& pool = *app.GetPool();
    if (!pool.load_ds()) {
        Fail("the data-source file does not load");
    }
    KV_DsTreeNode* group = pool.tree().find(KV_DS_NODE_FTP, true);
    for (uint64_t i = 0; i < sources; ++i) {
        KV_DsTreeNodeFtp n;
        n.set_name(KV_String(("Server " + std::to_string(i)).c_str()));
        n.set_inh_params(false);
        // Host names under .invalid, a name space reserved never to resolve, so none of these
        // sources reaches a server.
        n.params_ftp().set_dst_addr(KV_String(("host" + std::to_string(i) + ".invalid").c_str()));
        if (pool.tree().create(group, &n, 0, false) == nullptr) {
            Fail("data source " + std::to_string(i) + " was refused");
        }
    }
    if (port != 0) {
        KV_DsTreeNodeFtp n;
        n.set_name(kServerName);
        n.set_inh_params(false);
        // The loopback server of BM_Download, logged into anonymously and opened at /pub.
        n.params_ftp().set_dst_addr(KV_String(("127.0.0.1:" + std::to_string(port)).c_str()));
        n.params_ftp().set_anonymous(true);
        n.params_ftp().set_def_path(KV_String("/pub"), false);
        if (pool.tree().create(group, &n, 0, true) == nullptr) {
            Fail("the server's data source was refused");
        }
    }
    // Writes the data-source file into the folders MakeHome made, where later children read it.
    if (!pool.save()) {
        Fail("the data-source file was not saved");
    }
    // The engine's own share of a start: reading the file back.
    {
        // A new engine root reads the file just saved, so load_ds_ms is the engine's share of
        // reading it at a start.
        app.DeletePool();
        if (!app.CreatePool()) {
            Fail("no engine root");
        }
        QElapsedTimer load;
        load.start();
        if (!app.GetPool()->load_ds()) {
            Fail("the data-source file does not load back");
        }
        Emit("load_ds_ms", static_cast<double>(load.elapsed()));
    }
    KV_FileManPool& pool2 = *app.GetPool();
    // Requests queued and not run: their logs stay for the next start.
    if (requests != 0) {
        // As the start-up: the transfer manager reads its folder first.
        if (!pool2.load_req()) {
            Fail("the saved requests do not load");
        }
        // The file manager of the local data source, used as both source and target of each copy.
        KV_FileMan* man =
            pool2.reg(KV_FileManId(pool2.tree().find(KV_DS_NODE_STD, false)->id(), 0));
        const KV_FileManId local = man != nullptr ? man->id() : KV_FileManId();
        KV_PathDef from;
        KV_PathDef to;
        const std::string src = Dir() + "/work/reqsrc";
        const std::string dst = Dir() + "/work/reqdst";
        // Both folders are split into the manager's path form and given its prefix; any step that
        // fails fails the run.
        if (man == nullptr || !man->man_path().split_path(KV_String(src.c_str()), from, true) ||
            !from.prepend(man->man_path().dir_pre()) ||
            !man->man_path().split_path(KV_String(dst.c_str()), to, true) ||
            !to.prepend(man->man_path().dir_pre())) {
            Fail("no local paths");
        }
        // Suspended until a year from now: the manager writes their logs and
        // runs none of them.
        KV_FileReqTransParamsCp params = pool2.tree().params_cp(local, local);
        // 365 * 86400 = 31536000 seconds after now.
        params.set_tm_start(KV_Time(static_cast<long>(std::time(nullptr) + 365 * 86400)));
        if (!pool2.man_trans().start()) {
            Fail("the transfer manager did not start");
        }
        for (uint64_t i = 0; i < requests; ++i) {
            KVTL::KV_ListVal<KV_String> names;
            names.add(KV_String(("r" + std::to_string(i) + ".txt").c_str()));
            if (!pool2.copy(local, local, from, to, names, KVTL::KV_ListVal<KV_String>(), params)) {
                Fail("request " + std::to_string(i) + " was refused");
            }
        }
        const fs::path logs = Dir() + "/data/kivrel/requests";
        const auto saved = [&] {
            std::error_code ec;
            uint64_t n = 0;
            // Counts the entries of the requests folder. A missing folder or an error ends the
            // count, giving 0 or what was counted so far.
            for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
                ++n;
            }
            return n;
        };
        QElapsedTimer clock;
        clock.start();
        // Engine notifications are taken and handled here, with the event loop run for 20 ms
        // between rounds, until a log exists for every request or 120 s have passed.
        while (saved() < requests && clock.elapsed() < 120000) {
            while (KV_Msg* m = pool2.informer().pop()) {
                pool2.process_ntf(m);
                KV_Informer::destroy(m);
            }
            Settle(20);
        }
        Emit("saved_requests", static_cast<double>(saved()));
        // Then keeps handling notifications until term() holds, up to 240 s from the same clock
        // start.
        while (!pool2.term() && clock.elapsed() < 240000) {
            while (KV_Msg* m = pool2.informer().pop()) {
                pool2.process_ntf(m);
                KV_Informer::destroy(m);
            }
            Settle(20);
        }
    }
    // The pool is removed before the child prints KVDONE.
    app.DeletePool();
}

int RunChild(const std::string& which, int argc, char** argv)
{
    // Taken first, before the application object exists. RunStartup uses it when kT0Var is absent
    // and for startup_main_ms.
    const int64_t main_ns = MonoNs();
    Dir();
    // The parent also sets offscreen without overwriting, so a platform the caller chose is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    CKivrelApp app(argc, argv);
    // A question nobody answers would hold the run for ever.
    QTimer::singleShot(30 * 60 * 1000, &app, [] { Fail("timed out"); });
    if (which == "prepare") {
        RunPrepare();
    } else if (which == "listing") {
        RunListing();
    } else if (which == "copy") {
        RunCopy();
    } else if (which == "relist") {
        RunRelist();
    } else if (which == "download") {
        RunDownload();
    } else if (which == "startup") {
        RunStartup(main_ns);
    } else {
        Fail("unknown run " + which);
    }
    // Printed only when the run returned. A run that fails leaves through Fail or a crash before
    // this line, so RunAs treats a missing KVDONE as failure.
    std::printf("KVDONE\n");
    return 0;
}

// ---- the parent: folders, server, children, figures

// The temporary folder of the run: each measurement points TMPDIR into its
// own folder, which goes with it.
const std::string& TmpBase()
{
    // Taken once, before the first MakeHome points TMPDIR into a run's own tmp folder. main calls
    // it before any benchmark, so every run's folder is made under the first base, /tmp when
    // TMPDIR is unset or empty.
    static const std::string base = [] {
        const char* t = std::getenv("TMPDIR");
        return std::string(t != nullptr && *t != '\0' ? t : "/tmp");
    }();
    return base;
}

struct Figures
{
    // Figures by key, as the child emitted them.
    std::map<std::string, double> values;
    // Everything else the child printed, stderr included, shown when the child fails.
    std::string output;
    // True only when the child printed KVDONE and exited with status 0.
    bool ok = false;

    double operator[](const std::string& key) const
    {
        const auto it = values.find(key);
        // A figure the child never sent reads as -1, so it shows as -1 in the counters and
        // reports.
        return it != values.end() ? it->second : -1;
    }
};

// The program's folders below `dir`: XDG folders, machine-wide and user
// settings (not the first start: no wizards, no tips) and an empty
// data-source file; the environment of the children names them.
void MakeHome(const kvtest::TempDir& dir)
{
    // A fresh tree for each run: the XDG folders, the work folders the benchmarks fill, and "etc"
    // for the machine-wide settings.
    for (const char* sub :
         {"run", "etc/kivrel", "config/kivrel", "data/kivrel", "cache", "tmp", "work"}) {
        fs::create_directories(dir / sub);
    }
    // The XDG runtime folder must belong to the user with mode 0700; Qt warns about any other
    // mode.
    fs::permissions(dir / "run", fs::perms::owner_all);
    // KV_APP_BUILD_DIR is a string literal pasted into the text, pointing the machine-wide
    // settings at the build's program and data.
    std::ofstream(dir / "etc/kivrel/kivrel.conf")
        << "[Init]\nMainExe=\"" KV_APP_BUILD_DIR "/kivrel\"\nData=\"" KV_APP_BUILD_DIR "/data\"\n";
    // The user settings point the data folder into this run's tree and set StartTips and
    // InfoReqAdd to 0.
    std::ofstream(dir / "config/kivrel/kivrel.conf")
        << "[Init]\nData=\"" << (dir / "data/kivrel") << "\"\n[UI]\nStartTips=0\nInfoReqAdd=0\n";
    // An empty file is created; the temporary stream closes at the end of the statement.
    std::ofstream(dir / "data/kivrel/kivrel.ds");
    // The variables change this parent's environment and pass to each child that popen starts;
    // HOME and TMPDIR point into the run's folder as well.
    setenv(kDirVar, dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "etc").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    // The third argument 0 keeps a platform that is already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// Files f000000.txt ... of `size` bytes in `folder`.
void MakeFiles(const std::string& folder, uint64_t count, size_t size, const char* pattern)
{
    // Each file holds `size` bytes of 'x', none when size is 0. `pattern` must take one unsigned
    // long long: "f%06llu.txt" gives f000007.txt for 7.
    fs::create_directories(folder);
    const std::string body(size, 'x');
    for (uint64_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, pattern, static_cast<unsigned long long>(i));
        std::ofstream(folder + "/" + name, std::ios::binary) << body;
    }
}

// Runs this program again as the child `which`; its figures.
Figures RunAs(const char* which)
{
    Figures f;
    // The variables are set just for popen and removed right after, so a later child sees them
    // only when they are set again.
    setenv(kRunVar, which, 1);
    setenv(kT0Var, std::to_string(MonoNs()).c_str(), 1);
    // The shell popen runs is /proc/self/exe of its own.
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    // The path sits in single quotes for the shell, and stderr is merged into the pipe, so a crash
    // message lands in the output too.
    FILE* pipe = ::popen(("'" + self + "' 2>&1").c_str(), "r");
    unsetenv(kRunVar);
    unsetenv(kT0Var);
    if (pipe == nullptr) {
        f.output = "cannot start the child";
        return f;
    }
    char line[4096];
    bool done = false;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char key[256];
        double value = 0;
        // %255s reads the key, at most 255 characters plus the NUL, into `key`; a repeated key
        // keeps its last value.
        if (std::sscanf(line, "KVRESULT %255s %lf", key, &value) == 2) {
            f.values[key] = value;
        } else if (std::string(line) == "KVDONE\n") {
            done = true;
        } else {
            f.output += line;
        }
    }
    const int status = ::pclose(pipe);
    // Fails on a missing KVDONE, a signal or a non-zero exit; pclose returns the wait status that
    // the macros decode.
    f.ok = done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

bool Prepare(benchmark::State& st, uint64_t sources, uint64_t requests, uint16_t port)
{
    // Each benchmark runs a "prepare" child first, even with all sizes zero, so the engine itself
    // always writes the data-source file. Its figures are printed, and a failure skips the
    // benchmark.
    setenv("KV_BENCH_APP_PREP_DS", std::to_string(sources).c_str(), 1);
    setenv("KV_BENCH_APP_PREP_REQS", std::to_string(requests).c_str(), 1);
    setenv("KV_BENCH_APP_PREP_PORT", std::to_string(port).c_str(), 1);
    const Figures f = RunAs("prepare");
    if (!f.ok) {
        st.SkipWithError(("preparing failed: " + f.output).c_str());
    }
    if (requests != 0) {
        std::printf("%.0f request logs saved\n", f["saved_requests"]);
    }
    if (sources != 0) {
        std::printf("reading %llu data sources back takes the engine %.0f ms\n",
                    static_cast<unsigned long long>(sources), f["load_ds_ms"]);
    }
    return f.ok;
}

// One measured child; false (and the benchmark skipped with its output)
// when it failed.
bool Measure(benchmark::State& st, const char* which, Figures& f)
{
    f = RunAs(which);
    if (!f.ok) {
        // A failed child's output goes to stderr, so its reason, often a KVFAIL line, is seen.
        std::fprintf(stderr, "%s", f.output.c_str());
        st.SkipWithError((std::string(which) + " failed").c_str());
    }
    return f.ok;
}

void Report(benchmark::State& st, const Figures& f, const std::string& key, const char* title,
            const std::string& extra)
{
    // Sets the longest_ms, p99_ms and runq_ms counters from the figures under `key` and prints one
    // line; missing figures show as -1.
    const double longest = f[key + "_longest_ms"];
    const double p99 = f[key + "_p99_ms"];
    st.counters["longest_ms"] = longest;
    st.counters["p99_ms"] = p99;
    st.counters["runq_ms"] = f[key + "_runq_ms"];
    std::printf("responsive %s: longest %.1f ms (running %.1f ms at most), p99 %.1f ms (%s; "
                "waited %.0f ms for a core)\n",
                title, longest, f[key + "_longest_cpu_ms"], p99, extra.c_str(),
                f[key + "_runq_ms"]);
}

void BM_Listing(benchmark::State& st)
{
    // 2000 entries when unset. The size reaches the child through the environment.
    const uint64_t n = kvbench::env_num("KV_BENCH_APP_LIST", 2000);
    for (auto _ : st) {
        // A new temporary folder for each iteration, under the base read at the start.
        kvtest::TempDir dir("kvappbench", TmpBase().c_str());
        MakeHome(dir);
        MakeFiles(dir / "work/many", n, 0, "f%06llu.txt");
        setenv("KV_BENCH_APP_LIST", std::to_string(n).c_str(), 1);
        Figures f;
        if (!Prepare(st, 0, 0, 0) || !Measure(st, "listing", f)) {
            return;
        }
        // The manual time is the child's listing_ms in seconds, not the wall time of this loop,
        // which also spends time making files and starting children.
        st.SetIterationTime(f["listing_ms"] / 1000);
        Report(st, f, "listing", "LISTING",
               std::to_string(n) + " entries listed in " + std::to_string(f["listing_ms"]) + " ms");
    }
}

void BM_Copy(benchmark::State& st)
{
    const uint64_t n = kvbench::env_num("KV_BENCH_APP_COPY", 500);
    for (auto _ : st) {
        kvtest::TempDir dir("kvappbench", TmpBase().c_str());
        MakeHome(dir);
        MakeFiles(dir / "work/many", n, 2048, "f%06llu.txt");
        // The empty target folder for the right pane.
        fs::create_directories(dir / "work/copy");
        setenv("KV_BENCH_APP_COPY", std::to_string(n).c_str(), 1);
        Figures f;
        if (!Prepare(st, 0, 0, 0) || !Measure(st, "copy", f)) {
            return;
        }
        st.SetIterationTime(f["copy_ms"] / 1000);
        Report(st, f, "copy", "COPY",
               std::to_string(n) + " files of 2 KiB copied in " + std::to_string(f["copy_ms"]) +
                   " ms");
    }
}

void BM_Relist(benchmark::State& st)
{
    const uint64_t n = kvbench::env_num("KV_BENCH_APP_RELIST", 2000);
    const uint64_t del = kvbench::env_num("KV_BENCH_APP_DELETE", 500);
    for (auto _ : st) {
        kvtest::TempDir dir("kvappbench", TmpBase().c_str());
        MakeHome(dir);
        MakeFiles(dir / "work/many", n, 0, "f%06llu.txt");
        MakeFiles(dir / "work/del", del, 0, "f%06llu.txt");
        setenv("KV_BENCH_APP_RELIST", std::to_string(n).c_str(), 1);
        setenv("KV_BENCH_APP_DELETE", std::to_string(del).c_str(), 1);
        Figures f;
        if (!Prepare(st, 0, 0, 0) || !Measure(st, "relist", f)) {
            return;
        }
        // The iteration's time adds up the three phases: both relists and the delete.
        st.SetIterationTime((f["relist_changed_ms"] + f["relist_removed_ms"] + f["delete_ms"]) /
                            1000);
        double longest = 0;
        // Per-phase counters for the longest gaps, by wall clock and by CPU.
        for (const char* key : {"relist_changed", "relist_removed", "delete"}) {
            longest = std::max(longest, f[std::string(key) + "_longest_ms"]);
            st.counters[std::string(key) + "_longest_ms"] = f[std::string(key) + "_longest_ms"];
            st.counters[std::string(key) + "_longest_cpu_ms"] =
                f[std::string(key) + "_longest_cpu_ms"];
        }
        st.counters["longest_ms"] = longest;
        Report(st, f, "relist_changed", "RELIST (all changed)",
               std::to_string(n) + " entries in " + std::to_string(f["relist_changed_ms"]) + " ms");
        Report(st, f, "relist_removed", "RELIST (all removed)",
               std::to_string(n) + " entries in " + std::to_string(f["relist_removed_ms"]) + " ms");
        Report(st, f, "delete", "DELETE (selected whole)",
               std::to_string(del) + " files in " + std::to_string(f["delete_ms"]) + " ms");
    }
}

void BM_Download(benchmark::State& st)
{
    const uint64_t mib = kvbench::env_num("KV_BENCH_APP_DOWN_MIB", 64);
    // Checked before any folder is made: without root and vsftpd the benchmark is skipped.
    if (!kvtest::vsftpd_usable()) {
        st.SkipWithError("needs root and vsftpd");
        return;
    }
    for (auto _ : st) {
        kvtest::TempDir dir("kvappbench", TmpBase().c_str());
        MakeHome(dir);
        fs::create_directories(dir / "work/down");
        fs::create_directories(dir / "srv/root/pub");
        const passwd* pw = ::getpwnam("ftp");
        if (::chown((dir / "srv/root/pub").c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            st.SkipWithError("cannot give the server's folder to ftp");
            return;
        }
        // Zeros, sparse: the server reads as fast as the loopback carries.
        fs::resize_file((std::ofstream(dir / "srv/root/pub/big.bin"), dir / "srv/root/pub/big.bin"),
                        mib << 20);
        kvtest::PortLease lease;
        std::unique_ptr<kvtest::ChildProc> server;
        const bool up = kvtest::serve_vsftpd(server, lease, dir / "srv", dir / "srv/root", "");
        const uint16_t port = lease.port();
        if (!up) {
            st.SkipWithError("vsftpd did not start");
            return;
        }
        setenv("KV_BENCH_APP_DOWN_MIB", std::to_string(mib).c_str(), 1);
        Figures f;
        if (!Prepare(st, 0, 0, port) || !Measure(st, "download", f)) {
            return;
        }
        st.SetIterationTime(f["download_ms"] / 1000);
        st.counters["list_updates_s"] = f["list_updates_s"];
        st.counters["speed_updates_s"] = f["speed_updates_s"];
        st.counters["ui_cpu_pct"] = f["ui_cpu_pct"];
        st.counters["probe_cpu_pct"] = f["probe_cpu_pct"];
        st.counters["MiB_s"] = f["download_mib_s"];
        char extra[256];
        std::snprintf(extra, sizeof extra, "%llu MiB at %.0f MiB/s",
                      static_cast<unsigned long long>(mib), f["download_mib_s"]);
        Report(st, f, "download", "DOWNLOAD", extra);
        std::printf("responsive UPDATES: transfer list %.1f/s, speed pane %.1f/s, "
                    "user-interface thread %.2f %% of one core (of which the probe %.2f %%)\n",
                    f["list_updates_s"], f["speed_updates_s"], f["ui_cpu_pct"], f["probe_cpu_pct"]);
    }
}

void BM_Startup(benchmark::State& st)
{
    // 500 sources and 50 saved requests when unset. The request files r0.txt onward, 16 bytes
    // each, match the names RunPrepare copies.
    const uint64_t sources = kvbench::env_num("KV_BENCH_APP_DS", 500);
    const uint64_t requests = kvbench::env_num("KV_BENCH_APP_REQS", 50);
    for (auto _ : st) {
        kvtest::TempDir dir("kvappbench", TmpBase().c_str());
        MakeHome(dir);
        setenv("KV_BENCH_APP_DS", std::to_string(sources).c_str(), 1);
        MakeFiles(dir / "work/reqsrc", requests, 16, "r%llu.txt");
        fs::create_directories(dir / "work/reqdst");
        if (!Prepare(st, sources, requests, 0)) {
            return;
        }
        // The first start fills the caches of the desktop (fonts); a person
        // meets the second. Both start from the same saved state: the first
        // runs the requests it finds, so the second gets the saved folders
        // back.
        for (const char* sub : {"data", "config"}) {
            // The prepared data and settings are copied aside before the first start changes them.
            fs::create_directories(dir / (std::string("saved/") + sub));
            fs::copy(dir / sub, dir / (std::string("saved/") + sub), fs::copy_options::recursive);
        }
        Figures cold;
        Figures warm;
        if (!Measure(st, "startup", cold)) {
            return;
        }
        // Back to the prepared state: the first start's copies in work/reqdst go, the target
        // folder comes back empty, and data and settings are restored from the saved copy.
        for (const char* sub : {"data", "config", "work/reqdst"}) {
            fs::remove_all(dir / sub);
        }
        fs::create_directories(dir / "work/reqdst");
        for (const char* sub : {"data", "config"}) {
            fs::copy(dir / (std::string("saved/") + sub), dir / sub, fs::copy_options::recursive);
        }
        if (!Measure(st, "startup", warm)) {
            return;
        }
        // The reported time is the second start; the first is kept as the cold_ms counter.
        st.SetIterationTime(warm["startup_ms"] / 1000);
        st.counters["startup_ms"] = warm["startup_ms"];
        st.counters["cold_ms"] = cold["startup_ms"];
        std::printf("responsive STARTUP: painted after %.0f ms (first start %.0f ms; %.0f data "
                    "sources, %.0f requests listed)\n",
                    warm["startup_ms"], cold["startup_ms"], static_cast<double>(sources),
                    warm["startup_requests"]);
    }
}

// One iteration each, timed by SetIterationTime rather than by the loop's own wall time.
BENCHMARK(BM_Listing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relist)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A child: the parent's RunAs set kRunVar, and its value picks the run. The child never sets
    // up the benchmark library.
    if (const char* which = std::getenv(kRunVar)) {
        return RunChild(which, argc, argv);
    }
    // Fixes the base before any benchmark changes TMPDIR.
    TmpBase();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
