/*
 * Turns a file request's info into what the request monitor shows and allows: texts, bitmaps,
 * enabled commands, filters, sort orders, tab stepping, log colours and rows, and the session's
 * transfer amount. One int32 holds the progress: below 101 is a download percentage, 101 and up is
 * an upload offset by 101, and two reserved values mean no known progress. The three Progress
 * functions decode it for the texts. ReqOverlay and ReqBlinkOverlay give overlay numbers, which
 * OverlayBitmap maps to bitmaps for 0..4.
 */
#include "core/reqmonitor.h"

#include "core/strconv.h"
#include "datasources/kv_filereqtransparams.h"
#include "requests/kv_filereq.h"
#include "requests/kv_sessinfo.h"
#include "res/ids.h"

namespace kvmon {

namespace {

QString Direction(int32_t prog)
{
    // Callers use this only after ProgressKnown has passed.
    return ProgressIsUpload(prog) ? QStringLiteral("upload") : QStringLiteral("download");
}

} // namespace

bool ProgressKnown(int32_t prog_perc)
{
    // Check this first: both reserved values are 101 or more and would otherwise read as uploads.
    return prog_perc != 0x7FFFFFFF && prog_perc != 0x7FFFFFFE;
}

bool ProgressIsUpload(int32_t prog_perc)
{
    return prog_perc >= 101;
}

int ProgressPercent(int32_t prog_perc)
{
    // For example, 151 is a 50% upload and 40 is a 40% download.
    return ProgressIsUpload(prog_perc) ? prog_perc - 101 : prog_perc;
}

QString ReqRowText(const KV_FileReqInfo& info)
{
    const int32_t prog = info.prog_perc();
    // A request keeps the last percentage it reached after it ended; shown
    // beside the row's status it would read as a copy still under way.
    const bool ended =
        info.status() == KV_REQ_STAT_RESTARTING || KV_FileReq::processed(info.status());
    if (!ProgressKnown(prog) || ended) {
        return QStringLiteral("%1: %2").arg(ToQ(info.operation()), ToQ(info.descr()));
    }
    // Each later arg fills the lowest marker still left. With operation "Copy", progress 151 and
    // description "x", the row reads "Copy ( upload 50% ): x".
    return QStringLiteral("%1 ( %2 %3% ): %4")
        .arg(ToQ(info.operation()), Direction(prog))
        .arg(ProgressPercent(prog))
        .arg(ToQ(info.descr()));
}

QString ReqTipText(const KV_FileReqInfo& info)
{
    const int32_t prog = info.prog_perc();
    QString tip;
    // Unlike the row, the tip shows the percentage for ended requests too; it only needs the
    // progress to be known.
    if (!ProgressKnown(prog)) {
        tip = QStringLiteral("%1 (%2)\r\n%3")
                  .arg(ToQ(info.operation()), ToQ(info.status_str()), ToQ(info.descr()));
    } else {
        tip = QStringLiteral("%1 (%2, %3: %4%)\r\n%5")
                  .arg(ToQ(info.operation()), ToQ(info.status_str()), Direction(prog))
                  .arg(ProgressPercent(prog))
                  .arg(ToQ(info.descr()));
    }
    if (!info.last_err().empty()) {
        tip += QStringLiteral("\r\nlast error: %1").arg(ToQ(info.last_err()));
    }
    if ((info.flags() & kReqInfoUploadWaits) != 0) {
        tip += QStringLiteral("\r\nReady to upload changes ( waiting for user confirmation ).");
    }
    return tip;
}

uint32_t ReqIconBitmap(KV_REQ_TYPE type, KV_FILEOP fileop)
{
    // Only copy requests look at the file operation; every other type ignores it.
    switch (type) {
    case KV_REQ_TYPE_TRANS_CP:
        switch (fileop) {
        case KV_FILEOP_OPEN:
        case KV_FILEOP_VIEW:
        case KV_FILEOP_EDIT:
            return IDB_REQ_OPEN;
        case KV_FILEOP_PRINT:
            return IDB_REQ_PRINT;
        default:
            return IDB_REQ_COPY;
        }
    case KV_REQ_TYPE_TRANS_REN:
        return IDB_REQ_RENAME;
    case KV_REQ_TYPE_TRANS_RM:
        return IDB_REQ_DELETE;
    default:
        return IDB_REQ_OTHER;
    }
}

int ReqOverlay(const KV_FileReqInfo& info)
{
    switch (info.add()) {
    case KV_REQ_ADD_COMPLETED:
        // A completed request gives overlay 4 with the skipped flag and 1 without it.
        return (info.flags() & kReqInfoSkipped) != 0 ? 4 : 1;
    case KV_REQ_ADD_ERROR:
        return 2;
    default:
        return kOverlayNone;
    }
}

int ReqBlinkOverlay(const KV_FileReqInfo& info, KV_REQ_NTF kind, bool blink_lit)
{
    // Completed and errored requests show their steady overlay on lit phases and at FLASH_END. A
    // request with several errors shows 3 only on lit phases and nothing at FLASH_END.
    const bool lit = kind == KV_REQ_NTF_FLASH && blink_lit;
    switch (info.add()) {
    case KV_REQ_ADD_COMPLETED:
    case KV_REQ_ADD_ERROR:
        return lit || kind == KV_REQ_NTF_FLASH_END ? ReqOverlay(info) : kOverlayNone;
    case KV_REQ_ADD_ERRORS:
        return lit ? 3 : kOverlayNone;
    default:
        return kOverlayNone;
    }
}

uint32_t OverlayBitmap(int overlay)
{
    // Slot 0 and any number outside 0..4 give 0, meaning no bitmap.
    static const uint32_t ids[] = {0, IDB_OVERLAY_DONE, IDB_OVERLAY_ERROR, IDB_OVERLAY_ERRORS,
                                   IDB_OVERLAY_DONE_FLAGGED};
    return overlay >= 0 && overlay <= 4 ? ids[overlay] : 0;
}

uint32_t LightBitmap(KV_REQ_TL tl)
{
    switch (tl) {
    case KV_REQ_TL_CANCELLED:
        return IDB_LIGHT_CANCELLED;
    case KV_REQ_TL_WAITING:
        return IDB_LIGHT_WAITING;
    case KV_REQ_TL_RUNNING:
        return IDB_LIGHT_RUNNING;
    default:
        return IDB_LIGHT_NONE;
    }
}

bool ReqCommandEnabled(uint32_t cmd, const KV_FileReqInfo* info)
{
    switch (cmd) {
    case ID_REQ_INFO:       // View Info
    case ID_REQ_BROWSE:     // Browse
    case ID_REQ_PARAMETERS: // Parameters
    case ID_ITEM_PROPERTIES:
        // These commands are on even when no request is selected.
        return true;
    default:
        break;
    }
    if (info == nullptr) {
        return false;
    }
    const KV_REQ_STAT status = info->status();
    // Every other command needs a request, and its status decides.
    const bool processed = KV_FileReq::processed(status);
    switch (cmd) {
    case ID_REQ_CANCEL: // Cancel
    case ID_LAMP_RED:
        return !processed;
    case ID_REQ_DELETE: // Delete
    case ID_ITEM_DELETE:
    case ID_REQ_RESTART: // Restart
        return processed;
    case ID_REQ_PAUSE: // Pause
    case ID_LAMP_YELLOW:
        return status == KV_REQ_STAT_RUNNING;
    case ID_REQ_CONTINUE: // Continue
        return status == KV_REQ_STAT_PAUSED;
    case ID_LAMP_GREEN: // green lamp
        // The green lamp is on for a paused or processed request, but not for one that is running
        // or waiting.
        return status == KV_REQ_STAT_PAUSED || processed;
    case ID_REQ_SKIP_ERRORS: // Skip erroneous
        // Skipping errors needs an unfinished request with at least one error.
        return !processed && info->err_cnt() != 0;
    default:
        return false;
    }
}

bool ReqMatches(int what, const KV_FileReqInfo& info)
{
    const bool processed = KV_FileReq::processed(info.status());
    // 0 keeps unfinished requests, 1 processed ones, 2 running ones and 3 paused ones; any other
    // value keeps none.
    switch (what) {
    case 0:
        return !processed;
    case 1:
        return processed;
    case 2:
        return info.status() == KV_REQ_STAT_RUNNING;
    case 3:
        return info.status() == KV_REQ_STAT_PAUSED;
    default:
        return false;
    }
}

int CompareReqStart(const KV_FileReqInfo* a, const KV_FileReqInfo* b, bool flag)
{
    // A missing request sorts as equal to anything.
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    int r = 0;
    if (a->tm_start() == b->tm_start()) {
        r = 0;
    } else {
        r = a->tm_start() > b->tm_start() ? 1 : -1;
    }
    // With flag true, the later start gives 1, so the order runs from earliest to latest; false
    // reverses it.
    return flag ? r : -r;
}

int CompareTexts(const QString& a, const QString& b, bool flag)
{
    // Flag true compares b with a, which reverses the case-insensitive order. Flag false compares
    // a with b.
    return flag ? QString::compare(b, a, Qt::CaseInsensitive)
                : QString::compare(a, b, Qt::CaseInsensitive);
}

QString TabTitle(const QString& text)
{
    // Text longer than kTabTitleMax characters is cut with no ellipsis; shorter text comes back as
    // it is.
    return text.left(kTabTitleMax);
}

int NextTab(int current, int count, bool back)
{
    if (count <= 0) {
        return -1;
    }
    if (current < 0) {
        current = 0;
    }
    // The index wraps around. With 3 tabs, going back from 0 gives 2 and going forward from 2
    // gives 0. With no current tab, going back lands on the last tab.
    return back ? (current + count - 1) % count : (current + 1) % count;
}

int64_t LogColourRgb(int code)
{
    // Colours are returned as 0xRRGGBB; any other code gives -1.
    switch (code) {
    case kClrBlack:
        return 0x000000;
    case kClrBlue:
        return 0x0000A0;
    case kClrGreen:
        return 0x379D1F;
    case kClrRed:
        return 0xFF0000;
    case kClrOrange:
        return 0xFF8400;
    default:
        return -1;
    }
}

LogCells LogElemCells(const KV_FileReqLogElem& elem)
{
    LogCells c;
    switch (elem.kind) {
    case KV_FILE_REQ_LOG_ELEM_ANSWER:
        c.type = QStringLiteral("User int.");
        break;
    case KV_FILE_REQ_LOG_ELEM_MSG:
        // Message codes 1 and 2 are errors, with red status and file columns. Other codes are
        // plain messages with a blue type column.
        if (elem.code == 1 || elem.code == 2) {
            c.type = QStringLiteral("Error");
            c.status_clr = kClrRed;
            c.file_clr = kClrRed;
        } else {
            c.type = QStringLiteral("Message");
            c.type_clr = kClrBlue;
        }
        break;
    case KV_FILE_REQ_LOG_ELEM_FILEOP: {
        static const int clr[] = {kClrOrange, kClrGreen, kClrRed};
        c.type = QStringLiteral("File stat.");
        // The code picks from the table; codes outside it keep LogCells' default status colour.
        if (elem.code >= 0 && elem.code <= 2) {
            c.status_clr = clr[elem.code];
        }
        break;
    }
    case KV_FILE_REQ_LOG_ELEM_FILEOP_CP: {
        static const int clr[] = {kClrBlue, kClrOrange, kClrGreen, kClrRed};
        c.type = QStringLiteral("File stat.");
        if (elem.code >= 0 && elem.code <= 3) {
            c.status_clr = clr[elem.code];
        }
        break;
    }
    default:
        break;
    }
    return c;
}

int LogElemRow(const KV_FileReqLogElem& elem, int rows_shown, int elems_in_notice)
{
    if (elem.seq == 0) {
        return -1;
    }
    // seq counts from 1, and 0 means the element has no row.
    const int64_t row = static_cast<int64_t>(elem.seq) - 1;
    // With 10 rows shown and 5 elements in the notice, seq 16 gives row 15, while seq 17 gives row
    // 16, which is past 15, so -1.
    if (row > static_cast<int64_t>(rows_shown) + elems_in_notice) {
        return -1;
    }
    return static_cast<int>(row);
}

TavoAmount TavoTransferred(const KV_SessInfo& sess)
{
    const auto recv = static_cast<int64_t>(sess.bytes_recv());
    const auto sent = static_cast<int64_t>(sess.bytes_sent());
    // The direction that moved more bytes is reported, with that direction's speed; on a tie,
    // received bytes win.
    if (sent > recv) {
        return {sent, sess.speed_send()};
    }
    return {recv, sess.speed_recv()};
}

} // namespace kvmon
