#ifndef KIVREL_SHELL_NAMED_H
#define KIVREL_SHELL_NAMED_H

// Controls of the program's dialogs are named by their numeric ids
// (objectName "1001"), so that exchange code, enable rules and the tests
// find each one by the id the dialog was built with. These two helpers are
// that naming, on both sides. User-interface thread only.

#include <QObject>
#include <QString>

// Names `object` (a widget, an action) by `id` and hands it back, so that
// a control is named where it is made: layout->addWidget(Named(new
// QCheckBox(text), IDC_ANONYMOUS)).
template <class T> T* Named(T* object, int id)
{
    object->setObjectName(QString::number(id));
    return object;
}

// The descendant of `parent` named `id`, of type T, or null.
template <class T = QObject> T* NamedChild(const QObject* parent, int id)
{
    return parent->findChild<T*>(QString::number(id));
}

#endif
