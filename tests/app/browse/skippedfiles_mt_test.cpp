// The box at the end of an upload that had to leave files behind: the
// person reads which files were not copied (the first few by name, the rest
// counted) and why, without opening the request's log. The files' names
// hold a line feed, which FTP cannot carry, so each is given up at once.
#include "browse_fixture.h"

#include "../support/kv_dlgdriver.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodeds.h"
#include "support/kv_ftpscript.h"

#include <QMessageBox>
#include <string>

namespace {

class SkippedFiles_MT : public kvtest::BrowseFixture
{
protected:
    void SetUp() override
    {
        kvtest::BrowseFixture::SetUp();
        server = std::make_unique<kvtest::FtpScript>();
        server->set_listing("/", kvtest::FtpScript::unix_line("pub", 4096, true));
        server->set_listing("/pub", "");
        KV_DsTreeNodeFtp n;
        n.set_name("Upload target");
        n.params_ftp().set_dst_addr(KV_String(server->dest().c_str()));
        n.params_ftp().set_anonymous(false);
        n.params_ftp().ldata().set_user(KV_String("kvuser"));
        n.params_ftp().ldata().set_pass(KV_String("secret"));
        node = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
        ASSERT_NE(node, nullptr);
        remote = pool->reg(KV_FileManId(node->id(), 0));
        ASSERT_NE(remote, nullptr);
        remote->lock(false);
        mine = pool->reg(KV_FileManId(local, 0));
        ASSERT_NE(mine, nullptr);
        mine->lock(false);
    }
    void TearDown() override
    {
        if (remote != nullptr)
            remote->unlock(false);
        if (mine != nullptr)
            mine->unlock(false);
        kvtest::BrowseFixture::TearDown();
        server.reset();
    }

    std::unique_ptr<kvtest::FtpScript> server;
    KV_DsTreeNode* node = nullptr;
    KV_FileMan* remote = nullptr;
    KV_FileMan* mine = nullptr;
};

TEST_F(SkippedFiles_MT, TheBoxAtTheEndNamesTheFilesItSkipped)
{
    QStringList boxes;
    kvtest::DialogDriver<QMessageBox> seen([&](QMessageBox& box) {
        boxes << box.text();
        box.done(QMessageBox::Ok);
    });
    const std::string up = dir / "work/up";
    ASSERT_TRUE(KV_File::mkdir(up.c_str()));
    KVTL::KV_ListVal<KV_String> names;
    for (char c = 'a'; c <= 'g'; ++c) {
        const std::string name = std::string("line\nfeed ") + c;
        ASSERT_TRUE(kvtest::write_file(up + "/" + name, "x"));
        names.add(KV_String(name.c_str()));
    }
    KV_PathDef to;
    ASSERT_TRUE(remote->man_path().split_path("/pub", to, true));
    ASSERT_TRUE(to.prepend(remote->man_path().dir_pre()));
    ASSERT_TRUE(pool->copy(mine->id(), remote->id(), kvtest::LocalPath(mine, up), to, names,
                           KV_FileReqTransParamsCp(), false, false, false));
    ASSERT_TRUE(Until([&] { return !boxes.isEmpty(); }, 30000));
    ASSERT_EQ(boxes.size(), 1) << boxes.join(" | ").toStdString();
    const QString text = boxes.first();
    EXPECT_TRUE(text.startsWith("Some files were not copied: they were skipped after errors. "
                                "Skipped: \"line\\nfeed "))
        << text.toStdString();
    EXPECT_EQ(text.count("\"line\\nfeed "), 5) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" and 2 more. Reason: FTP: Invalid character in a command "
                              "argument."))
        << text.toStdString();
    EXPECT_EQ(server->count("STOR"), 0);
    EXPECT_EQ(server->count("PASS"), server->conns()) << "no connection logged in twice";
}

} // namespace
