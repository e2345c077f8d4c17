// The library's NC word routines. Each operation exists as a text form
// (name ending in "_S": takes the block as its last argument and hands back
// the new text) and, for most, as an editor form that applies it to every
// selected line of the machine's editor. The editor forms describe their
// operation by one descriptor, param_rec, that the line loop applies.
#include "engine/machine.h"
#include "nc/nc_word.h"
#include "scripting/library_support.h"

#include <optional>

namespace dnc::lib
{

namespace
{

// One editor form's operation and its arguments.
struct param_rec {
    int proc = 0; // what to do (see apply)
    int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
    QString s1{}, s2{}, s3{};
    double f1 = 0, f2 = 0;
};

enum Proc : int {
    ProcNone = 0,
    ProcFront = 1,
    ProcRemove = 2,
    ProcRear = 3,
    ProcStripSpaces = 4,
    ProcAddSpaces = 5,
    ProcStripComment = 6,
    ProcChangeV = 7,
    ProcOffset = 8,
    ProcScale = 9,
    ProcReplaceValue = 10,
    ProcRotate = 11,
};

// The line after the operation; nothing when its number cannot be read
// (Offset and Scale of a word whose number is not a plain decimal number).
std::optional<QString> apply(const param_rec &p, const QString &line)
{
    switch (p.proc) {
    case ProcFront:
        return ncword::Front(p.s1, line);
    case ProcRemove:
        return ncword::Remove(p.s1, line);
    case ProcRear:
        return ncword::Rear(p.s1, line);
    case ProcStripSpaces:
        return ncword::StripSpaces(line);
    case ProcAddSpaces:
        return ncword::AddSpaces(line);
    case ProcStripComment:
        return ncword::StripComment(line);
    case ProcChangeV:
        return ncword::ChangeV(p.s1, p.f1, p.f2, p.i1, line);
    case ProcOffset:
        return ncword::Offset(p.s1, p.f1, line);
    case ProcScale:
        return ncword::Scale(p.s1, p.f1, line);
    case ProcReplaceValue:
        return ncword::ReplaceValue(p.s1, p.f1, line);
    case ProcRotate:
        return ncword::Rotate(p.f1, line);
    default:
        return line;
    }
}

const char *proc_name(int proc)
{
    return proc == ProcOffset ? "Offset" : "Scale";
}

QString unreadable_number(const char *routine, const QString &address, const QString &line)
{
    return QStringLiteral("%1: the number of %2 in \"%3\" is not a plain decimal number")
        .arg(QString::fromLatin1(routine), address, line);
}

// Applies `p` to every selected line, first to last, writing each result
// back; a range of more than one line is selected whole afterwards. Lines
// before a line that fails stay changed; the failing line and the rest
// stay as they were.
void editor_form(lua_State *L, const param_rec &p)
{
    QString failed_line;
    bool failed = false;
    on_ui(L, [&] {
        Workspace &ws = workspace(L);
        const int m = machine_index(L);
        const int count = ws.editor_line_count(m);
        if (count == 0)
            return;
        const EditorSelection selection = ws.editor_selection(m);
        const int first = std::max(selection.first, 1);
        const int last = std::min(selection.last, count);
        for (int line = first; line <= last; ++line) {
            const QString text = ws.editor_line(m, line);
            const std::optional<QString> result = apply(p, text);
            if (!result) {
                failed = true;
                failed_line = text;
                return;
            }
            ws.replace_editor_line(m, line, *result);
        }
        if (last > first)
            ws.select_editor_lines(m, first, last);
    });
    if (failed)
        raise(L, unreadable_number(proc_name(p.proc), p.s1, failed_line));
}

QString caret_line(lua_State *L)
{
    QString text;
    on_ui(L, [&] {
        Workspace &ws = workspace(L);
        const int m = machine_index(L);
        if (ws.editor_line_count(m) > 0)
            text = ws.editor_line(m, ws.editor_cursor_line(m));
    });
    return text;
}

int push_optional(lua_State *L, const char *routine, const QString &address, const QString &line,
                  const std::optional<QString> &result)
{
    if (!result)
        raise(L, unreadable_number(routine, address, line));
    return push_text(L, *result);
}

} // namespace

int GetValue(lua_State *L)
{
    const QString address = text_arg(L, 1);
    return push_number(L, ncword::GetValue(address, caret_line(L)));
}

int GetValue_S(lua_State *L)
{
    return push_number(L, ncword::GetValue(text_arg(L, 1), text_arg(L, 2)));
}

int StripComment(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcStripComment});
    return 0;
}

int StripComment_S(lua_State *L)
{
    return push_text(L, ncword::StripComment(text_arg(L, 1)));
}

int StripSpaces(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcStripSpaces});
    return 0;
}

int StripSpaces_S(lua_State *L)
{
    return push_text(L, ncword::StripSpaces(text_arg(L, 1)));
}

int Rotate_S(lua_State *L)
{
    return push_text(L, ncword::Rotate(double_arg(L, 1), text_arg(L, 2)));
}

int Rotate(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcRotate, .f1 = double_arg(L, 1)});
    return 0;
}

int GetComment_S(lua_State *L)
{
    return push_text(L, ncword::GetComment(text_arg(L, 1)));
}

int GetComment(lua_State *L)
{
    return push_text(L, ncword::GetComment(caret_line(L)));
}

int FormatNumber(lua_State *L)
{
    return push_text(L, ncword::FormatNumber(double_arg(L, 1)));
}

int ReplaceValue_S(lua_State *L)
{
    return push_text(L, ncword::ReplaceValue(text_arg(L, 1), double_arg(L, 2), text_arg(L, 3)));
}

int ReplaceValue(lua_State *L)
{
    editor_form(L,
                param_rec{.proc = ProcReplaceValue, .s1 = text_arg(L, 1), .f1 = double_arg(L, 2)});
    // Declared with a result: always the empty text.
    return push_text(L, QString());
}

int Scale(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcScale, .s1 = text_arg(L, 1), .f1 = double_arg(L, 2)});
    return 0;
}

int Scale_S(lua_State *L)
{
    const QString address = text_arg(L, 1);
    const QString line = text_arg(L, 3);
    return push_optional(L, "Scale_S", address, line,
                         ncword::Scale(address, double_arg(L, 2), line));
}

int Offset(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcOffset, .s1 = text_arg(L, 1), .f1 = double_arg(L, 2)});
    return 0;
}

int Offset_S(lua_State *L)
{
    const QString address = text_arg(L, 1);
    const QString line = text_arg(L, 3);
    return push_optional(L, "Offset_S", address, line,
                         ncword::Offset(address, double_arg(L, 2), line));
}

int HasAddress_S(lua_State *L)
{
    return push_bool(L, ncword::HasAddress(text_arg(L, 1), text_arg(L, 2)));
}

int HasAddress(lua_State *L)
{
    const QString address = text_arg(L, 1);
    return push_bool(L, ncword::HasAddress(address, caret_line(L)));
}

int ChangeV_S(lua_State *L)
{
    return push_text(L, ncword::ChangeV(text_arg(L, 1), double_arg(L, 2), double_arg(L, 3),
                                        int_arg(L, 4), text_arg(L, 5)));
}

int ChangeV(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcChangeV,
                             .i1 = int_arg(L, 4),
                             .s1 = text_arg(L, 1),
                             .f1 = double_arg(L, 2),
                             .f2 = double_arg(L, 3)});
    return 0;
}

int AddSpaces_S(lua_State *L)
{
    return push_text(L, ncword::AddSpaces(text_arg(L, 1)));
}

int AddSpaces(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcAddSpaces});
    return 0;
}

int Rear_S(lua_State *L)
{
    return push_text(L, ncword::Rear(text_arg(L, 1), text_arg(L, 2)));
}

int Rear(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcRear, .s1 = text_arg(L, 1)});
    return 0;
}

int Front_S(lua_State *L)
{
    return push_text(L, ncword::Front(text_arg(L, 1), text_arg(L, 2)));
}

int Front(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcFront, .s1 = text_arg(L, 1)});
    return 0;
}

int Remove_S(lua_State *L)
{
    return push_text(L, ncword::Remove(text_arg(L, 1), text_arg(L, 2)));
}

int Remove(lua_State *L)
{
    editor_form(L, param_rec{.proc = ProcRemove, .s1 = text_arg(L, 1)});
    return 0;
}

} // namespace dnc::lib
