#ifndef KIVREL_FORWARD_CMDLINERUN_H
#define KIVREL_FORWARD_CMDLINERUN_H

// Runs the command line a later start handed over: registers a server
// document with a data source ("REG"), copies a file given by URI ("CP")
// after the user confirmed it in the transfer dialog, or finishes a drop
// onto the file manager's folder ("WEXPL_DROP"). Nothing is queued without
// the user's OK. Errors go to the engine root's informer at level 2.
// User-interface thread only.

#include <QByteArray>

#include "datasources/kv_filereqtransparams.h"
#include "foundation/kv_string.h"

class CFileClipData;
class QWidget;

// A payload that cannot be read does nothing.
void RunCommandLine(const QByteArray& payload, QWidget* parent);

// Asks for the data source of `uri`'s server and adds the document to it.
// True also when the user cancelled.
bool RegisterUri(const KV_String& uri, QWidget* parent);

// Asks to copy `src` to `dst` (a local path or a URI; empty: the user
// chooses). `op` other than copy fixes the destination.
bool CopyUri(const KV_String& src, const KV_String& dst, KV_FILEOP op, QWidget* parent);

// Copies (or with `move` moves) the files the program offered, into the
// local `folder` a file manager names: those of the program's clipboard,
// or with `drag` those of its last drag. Files cut to the clipboard are
// moved also without `move`. False, showing nothing, without such data,
// without a local data source or for a folder that does not split; else
// whether the request was queued.
bool DropFromExplorer(const KV_String& folder, bool drag, bool move);

// The copy a drop onto a file manager's folder starts: the files of `clip`
// into the local `folder` through the first local data source. With `move`
// a move: a rename where one can do, else a copy that deletes each source
// once its copy arrived. False, showing nothing, without a local data
// source or for a folder that does not split; else whether the request was
// queued.
bool CopyClipToLocal(const CFileClipData& clip, const KV_String& folder, bool move);

#endif
