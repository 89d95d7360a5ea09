/*
 * Converts between typed text, the engine's stored values and the positions of the page's widgets.
 * Each function works on its arguments alone, except CipherChecks, which reads the client's cipher
 * table. The pairs ConnModeToRadio and RadioToConnMode, MethodMask and MethodChecked,
 * PanesFromWord and PanesToWord, and CipherChecks and DisabledCiphers undo each other for the
 * values a page offers, so a page loads with one of each pair and saves with the other.
 */
#include "core/propvalues.h"

#include "core/strconv.h"
#include "foundation/kvtl.h"
#include "ssh/kv_sshcipher.h"

#include <limits>

namespace kvprop {

NumCheck CheckUInt(const QString& text, uint32_t min, uint32_t max, uint32_t& value)
{
    const QString t = text.trimmed();
    // Blank text trims down to empty and counts as not a number.
    if (t.isEmpty()) {
        return NumCheck::not_number;
    }
    uint64_t v = 0;
    for (const QChar c : t) {
        // A sign, a decimal point or an inner blank fails here, so "+5" and "1 2" are both not
        // numbers.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return NumCheck::not_number;
        }
        // Saturate instead of wrapping, so that a long row of digits is out
        // of range rather than some small number.
        if (v <= std::numeric_limits<uint32_t>::max()) {
            v = v * 10 + static_cast<uint64_t>(c.unicode() - '0');
        }
    }
    // When min is above max, every number is out of range.
    if (v < min || v > max) {
        return NumCheck::out_of_range;
    }
    // On a failed check the caller's `value` is left untouched.
    value = static_cast<uint32_t>(v);
    return NumCheck::ok;
}

QString NumCheckMessage(NumCheck check, uint32_t min, uint32_t max)
{
    switch (check) {
    case NumCheck::not_number:
        return QStringLiteral("Please enter a positive integer.");
    case NumCheck::out_of_range:
        return QStringLiteral("Please enter an integer between %1 and %2.").arg(min).arg(max);
    case NumCheck::ok:
        break;
    }
    return QString();
}

uint32_t MsToSeconds(uint32_t ms)
{
    // The division truncates: 1999 ms gives 1 second, and anything under 1000 ms gives 0.
    return ms / 1000;
}

uint32_t BytesToKb(int64_t bytes)
{
    if (bytes <= 0) {
        return 0;
    }
    // For example, 1536 bytes give 1 KB.
    const int64_t kb = bytes / 1024;
    return kb > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(kb);
}

int ConnModeToRadio(uint32_t mode)
{
    // The order is not the modes' order: mode 2 is radio 1 and mode 1 is radio 2. Modes 0, 3 and
    // any others show radio 0.
    switch (mode) {
    case 2:
        return 1;
    case 1:
        return 2;
    default:
        return 0;
    }
}

uint32_t RadioToConnMode(int index)
{
    switch (index) {
    case 0:
        // Radio 0 saves mode 3, so a stored 0 or an unknown mode that was shown as Automatic is
        // written back as 3.
        return 3;
    case 1:
        return 2;
    case 2:
        return 1;
    default:
        return 0;
    }
}

int KeepAliveToRadio(uint32_t cmd)
{
    return cmd <= 1 ? static_cast<int>(cmd) : -1;
}

uint8_t ListFlags(bool all_files, bool resolve_links)
{
    // Both boxes checked give 3.
    return static_cast<uint8_t>((all_files ? 1 : 0) | (resolve_links ? 2 : 0));
}

bool IsValidDefPath(const QString& trimmed, char dir_sep)
{
    // Only the first character is checked. With '/', "/home" passes and "home/" fails.
    return trimmed.isEmpty() || trimmed.at(0) == QLatin1Char(dir_sep);
}

const QStringList& HttpMethods()
{
    // The position in this list is the bit number in MethodMask and MethodChecked, so the order
    // must not change.
    static const QStringList methods{"GET",      "HEAD",  "PUT",  "DELETE",
                                     "PROPFIND", "MKCOL", "MOVE", "COPY"};
    return methods;
}

uint16_t MethodMask(const std::vector<bool>& checked)
{
    uint16_t mask = 0;
    // Stops at 16 so that no bit is shifted past the 16-bit mask.
    for (size_t i = 0; i < checked.size() && i < 16; ++i) {
        if (checked[i]) {
            mask = static_cast<uint16_t>(mask | (1u << i));
        }
    }
    return mask;
}

bool MethodChecked(uint16_t mask, int index)
{
    // A negative index or one of 16 or more gives false instead of an out-of-range shift.
    return index >= 0 && index < 16 && (mask & (1u << index)) != 0;
}

DocCheck CheckDocPath(const QString& trimmed)
{
    if (trimmed.isEmpty()) {
        return DocCheck::empty;
    }
    // Empty gets its own result so the page can refuse it without a message. Any text not starting
    // with "/" is invalid.
    return trimmed.startsWith(QLatin1Char('/')) ? DocCheck::ok : DocCheck::invalid;
}

QString JoinDocs(const QStringList& items)
{
    QString text;
    for (const QString& item : items) {
        const QString t = item.trimmed();
        if (!t.isEmpty()) {
            text += t;
            // Every kept item, the last one included, ends with CR LF: {"/a", " ", " /b "} gives
            // "/a\r\n/b\r\n".
            text += QStringLiteral("\r\n");
        }
    }
    return text;
}

int VersionToRadio(const KV_HttpVer& version)
{
    if (version == KV_HttpVer(1, 0)) {
        return 0;
    }
    if (version == KV_HttpVer(1, 1)) {
        return 1;
    }
    return -1;
}

KV_HttpVer RadioToVersion(int index)
{
    switch (index) {
    case 0:
        return KV_HttpVer(1, 0);
    case 1:
        return KV_HttpVer(1, 1);
    default:
        return KV_HttpVer();
    }
}

std::vector<CipherCheck> CipherChecks(const KV_String& disabled)
{
    KVTL::KV_ListVal<KV_String> names;
    // The names are looked up with exact `find`, so spelling and case must match the cipher's own
    // name.
    disabled.parse(names, ",");
    std::vector<CipherCheck> checks;
    // The list comes from the client's table by index, skipping missing entries. Names in
    // `disabled` that the table lacks never reach `checks`, so DisabledCiphers leaves them out
    // when it saves.
    for (uint32_t i = 0; i < KV_SshCipherDef::nciphers(); ++i) {
        const KV_SshCipherDef* def = KV_SshCipherDef::cipher(i);
        if (def == nullptr) {
            continue;
        }
        const KV_String name(def->name());
        checks.push_back({ToQ(name), !names.find(name)});
    }
    return checks;
}

KV_String DisabledCiphers(const std::vector<CipherCheck>& checks)
{
    QStringList off;
    for (const CipherCheck& c : checks) {
        if (!c.allowed) {
            off << c.name;
        }
    }
    // Joined with a bare comma and no spaces; an empty `off` gives an empty list.
    return ToKv(off.join(QLatin1Char(',')));
}

Panes PanesFromWord(uint16_t disp_info)
{
    Panes p;
    for (int i = 0; i < 3; ++i) {
        // For example, 0x0103 gives own tree and list, and other tree.
        p.own[i] = (disp_info & (1u << i)) != 0;
        p.other[i] = (disp_info & (0x100u << i)) != 0;
    }
    return p;
}

uint16_t PanesToWord(const Panes& panes)
{
    uint16_t word = 0;
    for (int i = 0; i < 3; ++i) {
        if (panes.own[i]) {
            word = static_cast<uint16_t>(word | (1u << i));
        }
        if (panes.other[i]) {
            word = static_cast<uint16_t>(word | (0x100u << i));
        }
    }
    return word;
}

void FixEmptySides(Panes& panes)
{
    // Only index 0, the tree, is switched on, and only when all three panes of that side are off.
    if (!panes.own[0] && !panes.own[1] && !panes.own[2]) {
        panes.own[0] = true;
    }
    if (!panes.other[0] && !panes.other[1] && !panes.other[2]) {
        panes.other[0] = true;
    }
}

bool PaneSwitchable(const bool side[3], int index)
{
    // True when any other pane of the side is checked. For an index outside 0..2, it is true when
    // any pane is checked.
    for (int i = 0; i < 3; ++i) {
        if (i != index && side[i]) {
            return true;
        }
    }
    return false;
}

} // namespace kvprop
