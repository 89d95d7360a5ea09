#ifndef KIVREL_TESTS_APP_VIEWS_KV_NODELOOK_H
#define KIVREL_TESTS_APP_VIEWS_KV_NODELOOK_H

// What a pane adds to its models' nodes, without a pane: a picture for every
// node, blue for folders and green for files, and an information text that
// names the node and whether the folder shown counts. Nodes of the models'
// tests are made from a short spelling: "name" a file, "name/" a folder,
// "name/+" a folder known to hold entries.

#include "core/filenodelook.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The words of a spelling, split at blanks.
inline std::vector<std::string> Words(const char* text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

class CTestNodeLook : public CFileNodeLook
{
public:
    static constexpr uint32_t kFolderColour = 0x00FF0000; // 0x00BBGGRR
    static constexpr uint32_t kFileColour = 0x0000FF00;

    bool GetNodeIcons(const KV_FileTreeNode* node, QIcon& icon, QIcon& open_icon,
                      bool) const override
    {
        icon = open_icon = QIcon();
        if (node == nullptr) {
            return false;
        }
        QPixmap picture(16, 16);
        picture.fill(node->is_dir() ? Qt::blue : Qt::green);
        icon = QIcon(picture);
        open_icon = icon;
        return true;
    }
    void GetNodeColour(uint32_t* colour, const KV_FileTreeNode* node, bool, int) const override
    {
        if (colour != nullptr && node != nullptr) {
            *colour = node->is_dir() ? kFolderColour : kFileColour;
        }
    }
    bool GetNodeInfo(const KV_FileTreeNode* node, bool in_folder, QString& info) const override
    {
        if (node == nullptr) {
            return false;
        }
        info =
            QString::fromUtf8(node->name().data(), static_cast<qsizetype>(node->name().length())) +
            (in_folder ? " in folder" : " alone");
        return true;
    }

    static QColor Colour(uint32_t c)
    {
        return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                      static_cast<int>((c >> 16) & 0xFF));
    }
};

// A node from its spelling (see above).
inline std::unique_ptr<KV_FileTreeNode> MakeTestNode(const std::string& spelling)
{
    const bool dir = !spelling.empty() && spelling.find('/') != std::string::npos;
    const std::string name = dir ? spelling.substr(0, spelling.find('/')) : spelling;
    auto node =
        dir ? std::make_unique<KV_FileTreeNode>(true, KV_FileData(name.c_str(), true))
            : std::make_unique<KV_FileTreeNode>(true, KV_FileData(name.c_str(), "t", 1, KV_Time()));
    if (!dir) {
        node->set_fd_flags(KV_FD_SIZE, 0);
    }
    if (dir && spelling.back() == '+') {
        node->set_fd_flags(KV_FD_NEMPTY, 0);
    }
    return node;
}

#endif
