#ifndef KIVREL_PROPS_PROPFIELDS_H
#define KIVREL_PROPS_PROPFIELDS_H

// The field tables of the property pages. A page lists its plain fields
// once, each with its control's id, kind and label and with how its value
// is read from the engine object the page edits and written back; the table
// makes the controls and their form rows, holds the values while the page
// is open and moves them between the engine object, itself and the
// controls. What the pages of several protocols share (a data source's name,
// server and login, a file manager's connections and buffers) is made once
// by the field makers below and listed by each page. Controls with a
// behaviour of their own (lists, radio groups, check combos) stay the
// page's. User-interface thread only.

#include "core/propvalues.h"
#include "core/strconv.h"
#include "props/propctrls.h"
#include "res/ids.h"

#include <QFormLayout>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class CDataExchange;

namespace kvprop {

enum class FieldKind {
    text,     // a line edit
    password, // a line edit that does not show what is typed
    multi,    // a multi-line edit
    number,   // a line edit holding an unsigned number, min..max on OK
    check,    // a check box
    tristate, // a check box with a third state
    combo,    // a drop-down list of `items`; the value is the index (-1 none)
};

// A field's value while the page is open: the text of the text kinds, the
// number, or the state (a check box's 0, 1 or 2; a list's index).
struct FieldValue
{
    QString text;
    uint32_t number = 0;
    int state = 0;
};

// One row of a field table over the engine object T.
template <class T> struct Field
{
    int id;
    FieldKind kind;
    // The form row's label; a check box's own text. Null: a row of the
    // control alone.
    const char* label;
    std::function<void(const T&, FieldValue&)> load;
    std::function<void(T&, const FieldValue&)> save;
    uint32_t min = 0;
    uint32_t max = 0;
    // A number bounded by the number typed into this other field instead of
    // `max` (0: none).
    int max_of = 0;
    QStringList items = {};
};

// A text field over a KV_String getter and setter.
template <class T, class Get, class Set>
Field<T> TextField(int id, const char* label, Get get, Set set, FieldKind kind = FieldKind::text)
{
    return {id, kind, label, [get](const T& t, FieldValue& v) { v.text = ToQ(get(t)); },
            [set](T& t, const FieldValue& v) { set(t, ToKv(v.text)); }};
}

// An unsigned number typed in min..max, over a uint32_t getter and setter.
template <class T, class Get, class Set>
Field<T> NumberField(int id, const char* label, uint32_t min, uint32_t max, Get get, Set set)
{
    return {id,
            FieldKind::number,
            label,
            [get](const T& t, FieldValue& v) { v.number = get(t); },
            [set](T& t, const FieldValue& v) { set(t, v.number); },
            min,
            max};
}

// A check box over a bool getter and setter.
template <class T, class Get, class Set>
Field<T> FlagField(int id, const char* label, Get get, Set set)
{
    return {id, FieldKind::check, label,
            [get](const T& t, FieldValue& v) { v.state = get(t) ? 1 : 0; },
            [set](T& t, const FieldValue& v) { set(t, v.state != 0); }};
}

// The part accessor for fields of T itself.
constexpr auto Whole = [](auto& t) -> auto&
{
    return t;
};

// A check box over a bool getter and setter (member functions) of the part
// of T that `part` gives.
template <class T, class Part, class C>
Field<T> PartFlag(int id, const char* label, Part part, bool (C::*get)() const,
                  void (C::*set)(bool))
{
    return FlagField<T>(
        id, label, [part, get](const T& t) { return (part(t).*get)(); },
        [part, set](T& t, bool on) { (part(t).*set)(on); });
}

// A drop-down list of `items` over an index getter and setter; the setter
// gets -1 when nothing is chosen.
template <class T, class Get, class Set>
Field<T> ComboField(int id, const char* label, QStringList items, Get get, Set set)
{
    return {id,
            FieldKind::combo,
            label,
            [get](const T& t, FieldValue& v) { v.state = get(t); },
            [set](T& t, const FieldValue& v) { set(t, v.state); },
            0,
            0,
            0,
            std::move(items)};
}

// ---- the fields several pages share

// A data source's name and description (T: its tree node).
template <class T> Field<T> NameField()
{
    return TextField<T>(
        IDC_NAME, "Name:", [](const T& n) { return n.name(); },
        [](T& n, const KV_String& s) { n.set_name(s); });
}

template <class T> Field<T> CommentField()
{
    return TextField<T>(
        IDC_COMMENT, "Description:", [](const T& n) { return n.comment(); },
        [](T& n, const KV_String& s) { n.set_comment(s); }, FieldKind::multi);
}

// A remote data source's server, login and default folder; `params` gives
// the node's parameters (const and not).
template <class T, class P> Field<T> ServerField(P params)
{
    return TextField<T>(
        IDC_SERVER, "Server:", [params](const T& n) { return params(n).dst_addr(); },
        [params](T& n, const KV_String& s) { params(n).set_dst_addr(s); });
}

template <class T, class P> Field<T> UserField(P params)
{
    return TextField<T>(
        IDC_USER, "User:", [params](const T& n) { return params(n).ldata().user(); },
        [params](T& n, const KV_String& s) { params(n).ldata().set_user(s); });
}

template <class T, class P> Field<T> PassField(P params)
{
    return TextField<T>(
        IDC_PASS, "Password:", [params](const T& n) { return params(n).ldata().pass(); },
        [params](T& n, const KV_String& s) { params(n).ldata().set_pass(s); }, FieldKind::password);
}

template <class T, class P> Field<T> DefDirField(P params)
{
    return TextField<T>(
        IDC_DEF_DIR, "Default dir.:", [params](const T& n) { return params(n).def_path(); },
        [params](T& n, const KV_String& s) { params(n).set_def_path(s, false); });
}

// A file manager's connections, cached scans and part size (T: its
// options).
template <class T> Field<T> WorkerCountField(const char* label = "Number of connections:")
{
    return NumberField<T>(
        IDC_WORKER_COUNT, label, 1, 20, [](const T& t) { return t.ntavos(); },
        [](T& t, uint32_t n) { t.set_ntavos(n); });
}

template <class T> Field<T> ScanCacheField()
{
    return NumberField<T>(
        IDC_SCAN_CACHE, "Number of cached scan requests (0 = unlimited):", 0, 9999,
        [](const T& t) { return t.scan_cache(); }, [](T& t, uint32_t n) { t.set_scan_cache(n); });
}

template <class T> Field<T> MinPartField()
{
    return NumberField<T>(
        IDC_MIN_PART, "Minimum part size (Kb, 0 = disabled):", 0, 999999,
        [](const T& t) { return BytesToKb(t.min_frag_size()); },
        [](T& t, uint32_t kb) { t.set_min_frag_size(kb); });
}

// A protocol's resuming and socket buffers; `proto` gives the protocol's
// options of T.
template <class T, class P> Field<T> ResumeGetField(P proto)
{
    return FlagField<T>(
        IDC_RESUME_GET, "Resume downloads",
        [proto](const T& t) { return proto(t).can_resume_get(); },
        [proto](T& t, bool on) { proto(t).set_can_resume_get(on); });
}

template <class T, class P> Field<T> ResumePutField(P proto)
{
    return FlagField<T>(
        IDC_RESUME_PUT, "Resume uploads", [proto](const T& t) { return proto(t).can_resume_put(); },
        [proto](T& t, bool on) { proto(t).set_can_resume_put(on); });
}

template <class T, class P> Field<T> BufSendField(P proto)
{
    return NumberField<T>(
        IDC_BUF_SEND, "SEND buffer:", 256, 65536,
        [proto](const T& t) { return proto(t).buff_send(); },
        [proto](T& t, uint32_t n) { proto(t).set_buff_send(n); });
}

template <class T, class P> Field<T> BufRecvField(P proto)
{
    return NumberField<T>(
        IDC_BUF_RECV, "RECV buffer:", 256, 65536,
        [proto](const T& t) { return proto(t).buff_recv(); },
        [proto](T& t, uint32_t n) { proto(t).set_buff_recv(n); });
}

} // namespace kvprop

// A page's field table without the type of its engine object: the controls,
// their rows and the values. User-interface thread only.
class CPropFields
{
public:
    virtual ~CPropFields();

    // Fills the values from the engine object / writes them into it, in
    // table order.
    virtual void Load() = 0;
    virtual void Save() = 0;
    // Moves the values to or from the controls, in table order.
    void Exchange(CDataExchange& dx);

    // The control of field `id`, made and named; null for an id not in the
    // table.
    QWidget* Make(int id) const;
    // Makes the controls of `ids` and adds their rows to `form`, in order: a
    // labelled row, or the control alone (check boxes, fields without a
    // label).
    void AddRows(QFormLayout* form, std::initializer_list<int> ids) const;

    // The value of field `id` (a field of the table).
    const kvprop::FieldValue& Value(int id) const;
    kvprop::FieldValue& Value(int id);

protected:
    struct Row
    {
        int id;
        kvprop::FieldKind kind;
        const char* label;
        uint32_t min;
        uint32_t max;
        int max_of;
        QStringList items;
        kvprop::FieldValue value;
    };
    std::vector<Row> rows;

private:
    const Row& RowOf(int id) const;
};

template <class T> class CPropFieldTable : public CPropFields
{
public:
    // `target` gives the engine object at every load and save, so that it
    // may follow the page's inherit state.
    CPropFieldTable(std::function<T*()> target, std::vector<kvprop::Field<T>> table)
        : target(std::move(target)), fields(std::move(table))
    {
        for (const kvprop::Field<T>& f : fields) {
            rows.push_back({f.id, f.kind, f.label, f.min, f.max, f.max_of, f.items, {}});
        }
    }

    void Load() override
    {
        const T* t = target();
        for (size_t i = 0; i < fields.size(); ++i) {
            fields[i].load(*t, rows[i].value);
        }
    }
    void Save() override
    {
        T* t = target();
        for (size_t i = 0; i < fields.size(); ++i) {
            fields[i].save(*t, rows[i].value);
        }
    }

private:
    std::function<T*()> target;
    std::vector<kvprop::Field<T>> fields;
};

namespace kvprop {

// The rows a transfer protocol's details page starts with: connections,
// cached scans and part size, then a left column with the resuming, the
// timeout `timeout_id` and the buffers, each in its group. Gives the right
// column, which is the page's.
QVBoxLayout* TransferRows(const CPropFields& fields, QVBoxLayout* page, int timeout_id);

} // namespace kvprop

template <class T>
std::unique_ptr<CPropFields> MakePropFields(std::function<T*()> target,
                                            std::vector<kvprop::Field<T>> table)
{
    return std::make_unique<CPropFieldTable<T>>(std::move(target), std::move(table));
}

#endif
