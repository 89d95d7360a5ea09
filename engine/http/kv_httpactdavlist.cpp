#include "http/kv_httpactdavlist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "foundation/kv_filedata.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_msg.h"
#include "foundation/kv_time.h"
#include "foundation/kv_uriman.h"
#include "http/kv_xml.h"

XERCES_CPP_NAMESPACE_USE

namespace {

bool word_char(XMLCh c)
{
    // As KV_String::containsw: ASCII letters and digits, '_' and everything
    // beyond ASCII.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// Whether the qualified name holds `word` (ASCII) as a whole word, so that
// "D:href" and "href" match alike while "hrefs" does not. Compared on the
// library's own string: a listing has ten names per entry, and transcoding
// each would cost more than the rest of the reading.
bool named(const XMLCh* name, const char* word)
{
    if (name == nullptr)
        return false;
    const size_t wlen = std::strlen(word);
    for (size_t i = 0; name[i] != 0; ++i) {
        if (i > 0 && word_char(name[i - 1]))
            continue;
        size_t k = 0;
        while (k < wlen && name[i + k] == static_cast<XMLCh>(word[k]))
            ++k;
        if (k == wlen && !word_char(name[i + k]))
            return true;
    }
    return false;
}

// One <response> as far as it has been read.
struct Entry
{
    bool skip = false;
    KV_String name;
    uint8_t flags = 0;
    KV_String time;
    KV_Time tm;
    int64_t size = 0;
};

// Reads the href of a response: sets the name of an entry right below the
// listed folder, or marks the response skipped. False when the path cannot
// be split or placed against the folder.
bool read_href(const KV_String& text, const KV_HttpActPropfindParams& params, bool case_sens,
               Entry& e)
{
    KV_String path;
    if (!kv_dav_href_path(text, path)) {
        e.skip = true;
        return true;
    }
    if (path.empty()) {
        e.skip = true;
        return true;
    }
    const KV_PathMan& pm = *params.pm;
    KV_PathDef d;
    if (!pm.split_path(path, d, false) || !d.adjust(params.path, pm.dir_pre()))
        return false;
    KV_String name;
    if (d.entries() != params.path.entries() + 1 || !params.path.is_parent(d, case_sens, &name)) {
        e.skip = true;
        return true;
    }
    // The path syntax turns a doubled separator into an entry "/" of its own.
    if (!KV_PathDef::is_entry_name(name) ||
        (params.store != nullptr && !params.store->is_wanted(name))) {
        e.skip = true;
        return true;
    }
    e.name = name;
    return true;
}

// Reads the multistatus as it streams by, keeping only the entries: a
// document of ten thousand responses is never built. Element levels count
// from the document element (1): responses at 2, their href and propstat at
// 3, prop at 4, the properties at 5 and a resource type's kind at 6. The
// text of an element is all the text below it (CDATA and character
// references included, comments not), trimmed.
class ListReader : public DefaultHandler
{
public:
    ListReader(const KV_HttpActPropfindParams& params, bool case_sens)
        : params_(params), case_sens_(case_sens)
    {
    }

    // The entries read, in document order, up to the first href that could
    // not be placed (then `placed` is false).
    std::vector<std::unique_ptr<KV_FileTreeNode>> nodes;
    bool placed = true;
    // A node that could not be made: nothing read may be trusted.
    bool broken = false;

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const Attributes&) override
    {
        ++level_;
        if (done())
            return;
        switch (level_) {
        case 2:
            entry_ = Entry();
            break;
        case 3:
            if (named(qname, "href")) {
                what_ = HREF;
                text_.clear();
            } else {
                in_propstat_ = named(qname, "propstat");
            }
            break;
        case 4:
            in_prop_ = in_propstat_ && named(qname, "prop");
            break;
        case 5:
            if (!in_prop_)
                break;
            what_ = NONE;
            if (named(qname, "resourcetype")) {
                what_ = KIND;
                kind_seen_ = false;
            } else if (named(qname, "getlastmodified")) {
                what_ = TIME;
            } else if (named(qname, "getcontentlength")) {
                what_ = LENGTH;
            }
            text_.clear();
            break;
        case 6:
            // Only the first element inside the resource type names the kind.
            if (in_prop_ && what_ == KIND && !kind_seen_) {
                kind_seen_ = true;
                if (named(qname, "collection"))
                    entry_.flags |= KV_FD_DIR;
            }
            break;
        default:
            break;
        }
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        const uint32_t level = level_--;
        if (done())
            return;
        switch (level) {
        case 2:
            finish();
            break;
        case 3:
            if (what_ == HREF) {
                what_ = NONE;
                placed = read_href(text(), params_, case_sens_, entry_);
            }
            in_propstat_ = false;
            break;
        case 4:
            in_prop_ = false;
            break;
        case 5:
            if (in_prop_) {
                read_prop();
                what_ = NONE;
            }
            break;
        default:
            break;
        }
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
        if (what_ == HREF || what_ == TIME || what_ == LENGTH)
            append(chars, length);
    }
    // Kept by the document parser as text too.
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override
    {
        characters(chars, length);
    }

private:
    enum What { NONE, HREF, KIND, TIME, LENGTH };

    // After a failure or once the response being read is skipped nothing
    // more of it counts.
    bool done() const { return !placed || broken || (level_ >= 3 && entry_.skip); }

    void append(const XMLCh* chars, XMLSize_t length)
    {
        try {
            text_.append(chars, length);
        } catch (...) {
            broken = true;
        }
    }

    KV_String text() const
    {
        // Hrefs, dates and lengths are ASCII nearly always: narrowed as they
        // are, without a transcoder made for each.
        std::string ascii;
        try {
            ascii.reserve(text_.size());
            for (const XMLCh c : text_) {
                if (c >= 0x80 || c == 0)
                    return KV_XmlHelperImpl::conv_str(text_.c_str()).trim();
                ascii += static_cast<char>(c);
            }
        } catch (...) {
            return KV_XmlHelperImpl::conv_str(text_.c_str()).trim();
        }
        return KV_String(ascii.c_str()).trim();
    }

    void read_prop()
    {
        if (what_ == TIME) {
            const KV_String t = text();
            if (!t.empty()) {
                entry_.time = t;
                entry_.tm.from_str(t, KV_STR_TM_GMT);
                entry_.flags |= KV_FD_TIME;
            }
        } else if (what_ == LENGTH) {
            const KV_String t = text();
            if (!t.empty()) {
                errno = 0;
                char* end = nullptr;
                const long long v = std::strtoll(t.data(), &end, 10);
                // A length that is no number, negative or out of range tells
                // nothing about the size.
                if (errno == 0 && end != t.data() && v > 0) {
                    entry_.size = v;
                    entry_.flags |= KV_FD_SIZE;
                }
            }
        }
    }

    void finish()
    {
        in_propstat_ = in_prop_ = false;
        what_ = NONE;
        if (entry_.skip || entry_.name.empty())
            return;
        KV_FileData fd(entry_.name, entry_.time, entry_.size, entry_.tm);
        fd.set_fd_flags(entry_.flags, 0);
        auto* node = new (std::nothrow) KV_FileTreeNode(case_sens_, fd);
        if (node == nullptr) {
            broken = true;
            return;
        }
        try {
            nodes.emplace_back(node);
        } catch (...) {
            delete node;
            broken = true;
        }
    }

    const KV_HttpActPropfindParams& params_;
    const bool case_sens_;
    uint32_t level_ = 0;
    Entry entry_;
    What what_ = NONE;
    bool in_propstat_ = false;
    bool in_prop_ = false;
    bool kind_seen_ = false;
    std::basic_string<XMLCh> text_;
};

} // namespace

bool kv_dav_href_path(const KV_String& href, KV_String& out)
{
    out.clear();
    KV_String raw = href.trim();
    uint32_t pos = 0;
    if (raw.contains(KV_String("://"), 0, &pos)) {
        uint32_t slash = 0;
        if (!raw.contains('/', pos + 3, &slash))
            return true;
        raw = raw.part(slash, raw.length());
    }
    // Unescaping the whole path first would turn an escaped "%2F" inside one
    // name into a separator: each segment is unescaped on its own.
    uint32_t from = 0;
    for (;;) {
        uint32_t sep = raw.length();
        const bool more = raw.contains('/', from, &sep);
        const KV_String seg = raw.part(from, sep);
        // The unescaping drops "%00" silently; a name that held it is no
        // name the server can mean.
        if (seg.contains(KV_String("%00")))
            return false;
        const KV_String dec = KV_UriMan::conv_to_ascii(seg);
        if (dec.contains('/'))
            return false;
        if (!out.append(dec.data()))
            return false;
        if (!more)
            break;
        out += '/';
        from = sep + 1;
    }
    return true;
}

bool kv_dav_parse_list(const uint8_t* data, uint32_t len, const KV_HttpActPropfindParams& params,
                       bool case_sens, KV_MsgTreeScan* msg)
{
    if (params.pm == nullptr || (params.store == nullptr && msg == nullptr))
        return false;
    ListReader reader(params, case_sens);
    // Entries are handed on only from a whole body: those of a cut one are
    // no listing of the folder.
    if (!KV_XmlHelperImpl::parse_events(data, len, reader) || reader.broken)
        return false;
    for (auto& n : reader.nodes) {
        KV_FileTreeNode* node = n.release();
        if (!(params.store != nullptr ? params.store->add(node) : msg->nodes.add(node))) {
            delete node;
            return false;
        }
    }
    return reader.placed;
}
