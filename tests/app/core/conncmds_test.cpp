// The rules behind the browse window's connection and view commands: which
// worker a command names, when Connect, Disconnect and Disconnect all may
// run, what a custom command sends, and the items' styles and modes.
#include "core/conncmds.h"
#include "res/ids.h"

#include "foundation/kv_msg.h"
#include "requests/kv_sessinfo.h"

#include <gtest/gtest.h>

namespace {

// Builds session info of the FTP control type whose run flag is the given value; the Disconnect
// all test feeds it to the worker table in session notifications.
KV_SessInfo Ctrl(bool running)
{
    KV_SessInfo s;
    s.set_type(KV_SESS_TYPE_FTP_CTRL);
    s.set_run(running);
    return s;
}

// The third argument of WorkerCommandEnabled picks Connect (true) or Disconnect (false). Connect
// is expected only for a known worker that is not logged in, and Disconnect only for a logged-in
// one.
TEST(ConnCmds, ConnectAndDisconnectFollowTheSelectedWorkersState)
{
    KV_TavoInfoMan table;
    KV_MsgLoginStatNtf idle(1, KV_LOGIN_STATUS_NONE);
    KV_MsgLoginStatNtf logged(2, KV_LOGIN_STATUS_LOGGED_IN);
    // Both notifications must be taken, or the cases below would test an empty table.
    ASSERT_TRUE(table.process_ntf(&idle));
    ASSERT_TRUE(table.process_ntf(&logged));

    struct Case
    {
        const char* what;
        const KV_TavoInfoMan* table;
        uint32_t worker;
        bool connect;
        bool disconnect;
    };
    // Id 0, an id the table never heard of (9) and a null table all disable both commands.
    const Case cases[] = {
        {"a disconnected worker", &table, 1, true, false},
        {"a logged-in worker", &table, 2, false, true},
        {"no worker selected", &table, 0, false, false},
        {"a worker without info", &table, 9, false, false},
        {"a pane without worker table", nullptr, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WorkerCommandEnabled(c.table, c.worker, true), c.connect);
        EXPECT_EQ(WorkerCommandEnabled(c.table, c.worker, false), c.disconnect);
    }
}

// A null table, an empty table and a table whose only control session is stopped all count as
// nothing running; only the running session from worker 2 turns the result true.
TEST(ConnCmds, DisconnectAllNeedsARunningControlSession)
{
    KV_TavoInfoMan table;
    EXPECT_FALSE(AnyWorkerRunning(nullptr));
    EXPECT_FALSE(AnyWorkerRunning(&table));
    KV_MsgSessNtf stopped(1, Ctrl(false));
    ASSERT_TRUE(table.process_ntf(&stopped));
    EXPECT_FALSE(AnyWorkerRunning(&table));
    KV_MsgSessNtf running(2, Ctrl(true));
    ASSERT_TRUE(table.process_ntf(&running));
    EXPECT_TRUE(AnyWorkerRunning(&table));
}

// CustomCommandText strips leading and trailing spaces, tabs, CR and LF but keeps inner spacing;
// it returns whether anything is left to send.
TEST(ConnCmds, CustomCommandIsTrimmedAndBlankSendsNothing)
{
    struct Case
    {
        const char* typed;
        bool sent;
        const char* text;
    };
    const Case cases[] = {
        {"SYST", true, "SYST"},
        {"  SITE CHMOD 644 a b \t\r\n", true, "SITE CHMOD 644 a b"},
        {"", false, ""},
        {" \t \r\n ", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The output starts as "stale", so the blank cases prove it is cleared to empty rather
        // than left alone.
        KV_String out("stale");
        EXPECT_EQ(CustomCommandText(KV_String(c.typed), out), c.sent);
        EXPECT_EQ(out, KV_String(c.text));
    }
    // Outside the details view the command goes to whichever worker is free.
    EXPECT_EQ(CustomCommandWorker(true, 3), 3u);
    // In the details view the given worker id 3 comes back unchanged; outside it the id becomes 0.
    EXPECT_EQ(CustomCommandWorker(false, 3), 0u);
}

// Judging by the cases, the first argument says whether the toggled view is shown and the second
// how many are shown: only hiding the sole shown view is refused, and showing a hidden one is
// allowed even with none shown.
TEST(ConnCmds, TheLastViewOfTheWindowCannotBeHidden)
{
    EXPECT_TRUE(ViewToggleEnabled(false, 0));
    EXPECT_TRUE(ViewToggleEnabled(false, 1));
    EXPECT_FALSE(ViewToggleEnabled(true, 1));
    EXPECT_TRUE(ViewToggleEnabled(true, 2));
}

// ListStyleOfCommand maps the four view ids to 0 to 3 (details gives 1) and any other id to -1;
// TransferModeOfCommand maps the three mode ids to 1 to 3 and other ids to 0.
TEST(ConnCmds, ItemsStandForTheirStylesAndModes)
{
    const std::pair<uint32_t, int> styles[] = {{ID_VIEW_LARGE_ICONS, 0}, {ID_VIEW_DETAILS, 1},
                                               {ID_VIEW_SMALL_ICONS, 2}, {ID_VIEW_LIST, 3},
                                               {ID_VIEW_ARRANGE, -1},    {ID_LIST_COLUMNS, -1}};
    for (const auto& [id, style] : styles) {
        // The id is streamed because these loops have no scoped trace to name the failing case.
        EXPECT_EQ(ListStyleOfCommand(id), style) << id;
    }
    const std::pair<uint32_t, uint32_t> modes[] = {
        {ID_MODE_AUTO, 1}, {ID_MODE_ASCII, 2}, {ID_MODE_BINARY, 3}, {ID_DS_OPTIONS, 0}};
    for (const auto& [id, mode] : modes) {
        EXPECT_EQ(TransferModeOfCommand(id), mode) << id;
    }
}

} // namespace
