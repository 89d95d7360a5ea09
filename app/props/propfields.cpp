/*
 * Implements the part of a page's field table that does not depend on the engine object's type. It
 * makes each field's control from the row's kind, adds controls to form rows, and moves the held
 * values to and from the controls through the data exchange. The templated table in the header
 * fills the same rows from the engine object and writes them back. Every lookup goes by control id
 * through a linear search of the rows, so a table's ids are expected to be distinct: with
 * duplicates the first row with the id always wins.
 */
#include "props/propfields.h"

#include "props/dsprop.h"

#include <QComboBox>
#include <QHBoxLayout>

using kvprop::FieldKind;

CPropFields::~CPropFields() = default;

void CPropFields::Exchange(CDataExchange& dx)
{
    // Rows are visited in table order, the order the page listed them, so the data exchange meets
    // the controls in that order too.
    for (Row& r : rows) {
        switch (r.kind) {
        case FieldKind::text:
        case FieldKind::password:
        case FieldKind::multi:
            dx.Text(r.id, r.value.text);
            break;
        case FieldKind::number:
            // A number bounded by another field takes that row's held value as its upper limit
            // instead of `max`, read when the loop reaches this row. For example, if the other row
            // holds 10, this field is checked against min..10.
            dx.UInt(r.id, r.value.number, r.min, r.max_of != 0 ? Value(r.max_of).number : r.max);
            break;
        case FieldKind::check:
        case FieldKind::tristate:
            // A plain check box and a tristate one share the 0, 1 or 2 state, so both kinds go
            // through the same check exchange.
            dx.Check(r.id, r.value.state);
            break;
        case FieldKind::combo:
            dx.ComboIndex(r.id, r.value.state);
            break;
        }
    }
}

QWidget* CPropFields::Make(int id) const
{
    const Row& r = RowOf(id);
    const QString label = QString::fromUtf8(r.label);
    switch (r.kind) {
    case FieldKind::text:
    // A number is typed into a plain line edit; its min..max range is enforced by the exchange on
    // OK, not by the control.
    case FieldKind::number:
        return kvprop::Edit(id);
    case FieldKind::password:
        return kvprop::PasswordEdit(id);
    case FieldKind::multi:
        return kvprop::MultiEdit(id);
    case FieldKind::check:
        return kvprop::Check(id, label);
    case FieldKind::tristate: {
        QCheckBox* box = kvprop::Check(id, label);
        box->setTristate(true);
        return box;
    }
    case FieldKind::combo: {
        auto* combo = Named(new QComboBox, id);
        combo->addItems(r.items);
        return combo;
    }
    }
    // Reached only for a kind the switch above does not list.
    return nullptr;
}

void CPropFields::AddRows(QFormLayout* form, std::initializer_list<int> ids) const
{
    for (int id : ids) {
        const Row& r = RowOf(id);
        QWidget* w = Make(id);
        // Check boxes already show their label as their own text, so they, like fields with no
        // label, get a row of the control alone.
        if (r.label == nullptr || r.kind == FieldKind::check || r.kind == FieldKind::tristate) {
            form->addRow(w);
        } else {
            form->addRow(QString::fromUtf8(r.label), w);
        }
    }
}

const CPropFields::Row& CPropFields::RowOf(int id) const
{
    for (const Row& r : rows) {
        if (r.id == id) {
            return r;
        }
    }
    // A page asks only for the fields it listed; an id missing from its
    // table is a mistake in the page.
    Q_ASSERT_X(false, "CPropFields", "field not in the table");
    // In a build where the assert is compiled out, an unknown id reads and writes the first row
    // instead.
    return rows.front();
}

const kvprop::FieldValue& CPropFields::Value(int id) const
{
    return RowOf(id).value;
}

kvprop::FieldValue& CPropFields::Value(int id)
{
    // The rows belong to this object, so casting away the const of the shared lookup is allowed in
    // the non-const overload.
    return const_cast<Row&>(RowOf(id)).value;
}

QVBoxLayout* kvprop::TransferRows(const CPropFields& fields, QVBoxLayout* page, int timeout_id)
{
    // The table must hold these three ids and every id passed below, since each AddRows call looks
    // them up through RowOf.
    fields.AddRows(Form(page), {IDC_WORKER_COUNT, IDC_SCAN_CACHE, IDC_MIN_PART});
    auto* row = new QHBoxLayout;
    page->addLayout(row);
    auto* col = new QVBoxLayout;
    row->addLayout(col);
    fields.AddRows(FormGroup(col, QStringLiteral("Broken transfers")),
                   {IDC_RESUME_GET, IDC_RESUME_PUT});
    fields.AddRows(FormGroup(col, QStringLiteral("Timeout settings (secs.)")), {timeout_id});
    fields.AddRows(FormGroup(col, QStringLiteral("Buffer sizes (bytes)")),
                   {IDC_BUF_SEND, IDC_BUF_RECV});
    auto* col2 = new QVBoxLayout;
    row->addLayout(col2);
    // The caller fills this right column; both columns share the horizontal row under the three
    // top fields.
    return col2;
}
