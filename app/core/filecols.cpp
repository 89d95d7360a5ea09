/*
 * Holds the column table and derives from it what a file list needs: profile values, entry texts,
 * sort keys and widths, plus the binary search that places arriving entries. Profiles and the
 * width functions use table indexes 0 to 6. The table's codes pick texts and sort keys, so index 1
 * is Size but its code is 3. The width functions build on each other: FileColumnWidth gives the
 * opening width, FileColumnLeastWidth cuts it down to the title, and FileColumnsNameKeptWidth adds
 * them up under the name and time rules.
 */
#include "core/filecols.h"

#include "core/strconv.h"
#include "core/timetext.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <algorithm>

namespace {

// The row order defines the table indexes: the defaults {0, 1, 2, 3} mean Name, Size, Type and
// Time.
constexpr CFileColumnDef kColumns[kFileColumnCount] = {
    {kColName, "Name", 200},
    {kColSize, "Size", 80},
    {kColType, "Type", 180},
    {kColTime, "Time", 100},
    {kColPermissions, "Permissions", 100},
    {kColUser, "User", 100},
    {kColGroup, "Group", 100},
};

} // namespace

const CFileColumnDef* GetFileColumnDef(int index)
{
    if (index < 0 || index >= kFileColumnCount) {
        return nullptr;
    }
    return &kColumns[index];
}

std::vector<int> DefaultFileColumns()
{
    return {0, 1, 2, 3};
}

QString FileColumnsProfileKey(int man_type)
{
    // Type 2 gives "FileListCols2".
    return QStringLiteral("FileListCols%1").arg(man_type);
}

std::vector<int> ParseFileColumns(const QString& value)
{
    std::vector<int> out;
    for (const QChar c : value) {
        const int index = c.digitValue();
        // digitValue is -1 for a non-digit, and GetFileColumnDef refuses that. The 0x7F test drops
        // digits of other scripts, which digitValue would also accept. "3107" gives [3, 1, 0]
        // because 7 is outside the table, and "x9" gives the defaults.
        if (c.unicode() > 0x7F || GetFileColumnDef(index) == nullptr) {
            continue;
        }
        if (std::find(out.begin(), out.end(), index) == out.end()) {
            out.push_back(index);
        }
    }
    return out.empty() ? DefaultFileColumns() : out;
}

QString FormatFileColumns(const std::vector<int>& columns)
{
    QString out;
    for (int index : columns) {
        // Each index is one digit, so this reverses ParseFileColumns for indexes inside the table.
        out += QString::number(index);
    }
    return out;
}

KV_SORT_FD SortKeyOfColumn(int code)
{
    switch (code) {
    case kColSize:
        return KV_SORT_FD_SIZE;
    case kColType:
        return KV_SORT_FD_EXT;
    case kColTime:
        return KV_SORT_FD_TIME;
    case kColPermissions:
        return KV_SORT_FD_ACCF;
    case kColUser:
        return KV_SORT_FD_USER;
    case kColGroup:
        return KV_SORT_FD_GROUP;
    // Name and any unknown code sort by name.
    default:
        return KV_SORT_FD_NAME;
    }
}

void CFileSortOrder::Click(KV_SORT_FD clicked)
{
    if (clicked == key) {
        descending = !descending;
    } else {
        key = clicked;
    }
}

QString FileTypeFallback(const KV_FileData& fd)
{
    if (fd.is_dir()) {
        return QString();
    }
    const KV_String ext = fd.fext();
    if (ext.length() == 0) {
        return QStringLiteral("File");
    }
    // The extension "tar" gives ".TAR File".
    return QStringLiteral(".%1 File").arg(ToShownQ(ext.upper()));
}

QString FileTypeText(const KV_FileData& fd)
{
    const QMimeDatabase db;
    // Checked before the plain folder case, because a link to a folder is also is_dir.
    if (fd.is_dir() && !fd.valid_file()) {
        // A folder entry flagged as no plain entry is a link to a folder
        // (the local disk lists "/bin" so).
        return QStringLiteral("Link to folder");
    }
    if (fd.is_dir()) {
        const QMimeType dir = db.mimeTypeForName(QStringLiteral("inode/directory"));
        return dir.isValid() ? dir.comment() : QString();
    }
    // Goes by the name only. The first match wins, and a match with no description falls back.
    const QList<QMimeType> types = db.mimeTypesForFileName(ToQ(fd.name()));
    if (!types.isEmpty() && !types.first().comment().isEmpty()) {
        return types.first().comment();
    }
    return FileTypeFallback(fd);
}

QString FileColumnText(const KV_FileData& fd, int code)
{
    // Only entries of type KV_FD_DATA_EXT have rights and owners. Other entries leave those
    // columns empty.
    const auto* ext =
        fd.type() == KV_FD_DATA_EXT ? static_cast<const KV_FileDataExt*>(&fd) : nullptr;
    switch (code) {
    // What a listing gives is anyone's.
    case kColName:
        return ToShownQ(fd.name());
    case kColSize:
        return fd.valid_size(false) ? QString::number(fd.size(false)) : QString();
    case kColType:
        return FileTypeText(fd);
    case kColTime:
        return fd.valid_time() ? ToShownQ(fd.tm_disp()) : QString();
    case kColPermissions:
        return ext != nullptr ? ToShownQ(ext->accf()) : QString();
    case kColUser:
        return ext != nullptr ? ToShownQ(ext->user()) : QString();
    case kColGroup:
        return ext != nullptr ? ToShownQ(ext->group()) : QString();
    default:
        return QString();
    }
}

int FileNameLeastWidth(int char_width, int margin)
{
    // Enough of a name to tell files apart.
    return 24 * char_width + margin;
}

int FileColumnWidth(int index, const std::function<int(const QString&)>& advance, int char_width,
                    int margin)
{
    const CFileColumnDef* def = GetFileColumnDef(index);
    if (def == nullptr) {
        return 0;
    }
    // Size, with table width 80 and a title 30 wide plus margin 10, opens at 80.
    int width = std::max(def->width, advance(QString::fromLatin1(def->title)) + margin);
    if (def->code == kColName) {
        width = std::max(width, FileNameLeastWidth(char_width, margin));
    } else if (def->code == kColTime) {
        // The display form is the user's choice ("%c" unless set).
        width = std::max(width, DisplayTimeWidth(advance) + margin);
    }
    return width;
}

int FileColumnLeastWidth(int index, int width,
                         const std::function<int(const QString&)>& title_advance, int title_margin)
{
    const CFileColumnDef* def = GetFileColumnDef(index);
    // Never more than the opening width. An index outside the table keeps only title_margin.
    return std::min(width, def != nullptr
                               ? title_advance(QString::fromLatin1(def->title)) + title_margin
                               : title_margin);
}

int FileColumnsNameKeptWidth(const std::vector<int>& columns,
                             const std::function<int(const QString&)>& advance,
                             const std::function<int(const QString&)>& title_advance,
                             int char_width, int margin, int title_margin)
{
    int total = 0;
    for (int index : columns) {
        const CFileColumnDef* def = GetFileColumnDef(index);
        // A column outside the table opens 100 pixels wide.
        const int width =
            def != nullptr ? FileColumnWidth(index, advance, char_width, margin) : 100;
        const int least = FileColumnLeastWidth(index, width, title_advance, title_margin);
        if (def != nullptr && def->code == kColTime) {
            total += width;
        } else if (def != nullptr && def->code == kColName) {
            // A name opening 200 wide, with a name minimum of 178 and a title of 50, counts
            // max(50, min(200, 178)) = 178.
            total += std::max(least, std::min(width, FileNameLeastWidth(char_width, margin)));
        } else {
            total += least;
        }
    }
    return total;
}

// Needs sorts_after to be false for a run of items and then true for the rest. For count 4 with
// items 2 and 3 sorting after: mid 2 sets hi to 2, mid 1 sets lo to 2, and the result is 2.
int SortedInsertPos(int count, const std::function<bool(int)>& sorts_after)
{
    int lo = 0;
    int hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (sorts_after(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}
