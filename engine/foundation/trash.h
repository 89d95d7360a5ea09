// The user's trash: where KV_File::del and KV_File::rmdir send an item when
// the caller asks for the recycle bin.
#pragma once

#include <cstdint>

#include "foundation/kv_string.h"

// The freedesktop.org trash in its home location, $XDG_DATA_HOME/Trash
// (~/.local/share/Trash when the variable is unset or not absolute). An item
// goes to files/<name> with its description in info/<name>.trashinfo; names
// already taken get a number (a.txt, a.2.txt, a.3.txt ...).
class KV_Trash
{
public:
    // Moves the file, link or whole folder tree at path into the trash: a
    // rename on the same file system, otherwise a copy followed by the
    // removal of the original. Existing trash entries are never replaced.
    // False with errno set when the item could not be moved; the trash then
    // holds nothing of it, except when the original could not be removed
    // after a full copy: the copy and its description stay in the trash, as
    // they are the one whole copy left. Thread-safe: concurrent callers get
    // different names.
    static bool put(const KV_String& path);
    // The same for the item `name` (one entry, no '/') of the folder open as
    // dir_fd (O_PATH will do), `path` being its full path for the
    // description: the item is moved, or copied and removed, relative to
    // that descriptor, so a link swapped in for the folder or any folder
    // above it is never followed. Across file systems the original is
    // removed only while it is still the item copied (else errno ESTALE,
    // and the copy stays in the trash).
    static bool put_at(int dir_fd, const char* name, const KV_String& path);

    // Where a move into the trash stands when the step hook is called: the
    // description is written and the item is about to move (renamed or
    // copied), or, across file systems, the copy is whole and the original
    // is about to be removed.
    enum class Step : uint8_t { move, remove };
    // Lets a test act between the steps of a move (null removes it), as
    // another user could at those moments. Called on the moving thread.
    using StepFn = void (*)(Step step);
    static void set_step_hook(StepFn fn);
};
