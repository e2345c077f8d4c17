// The library's file routines: the machine's script text file, the print
// buffer, and starting other programs. A file named without a folder is in
// the user-data folder.
#include "scripting/library_support.h"
#include "scripting/utilities.h"

namespace dnc::lib
{

// Starts `program` with `parameters` and an empty third argument. Nothing is returned to the
// script; a failed start raises an error naming the program and the reason run_program gave.
int ExecuteFile(lua_State *L)
{
    const QString program = text_arg(L, 1);
    const QString parameters = text_arg(L, 2);
    QString error;
    if (!run_program(program, parameters, QString(), &error))
        raise(L, QStringLiteral("ExecuteFile: cannot start %1: %2").arg(program, error));
    return 0;
}

int CreateFile(lua_State *L)
{
    // The name is resolved through script_path before create_file. WriteToFile and WritelnToFile
    // then write to the file that scripts(L) holds open, until CloseFile.
    const QString path = scripts(L).scripting().script_path(text_arg(L, 1));
    QString error;
    if (!scripts(L).create_file(path, &error))
        raise(L, QStringLiteral("CreateFile: cannot create %1: %2").arg(path, error));
    return 0;
}

int OpenFile(lua_State *L)
{
    const QString path = scripts(L).scripting().script_path(text_arg(L, 1));
    QString error;
    if (!scripts(L).open_file(path, &error))
        raise(L, QStringLiteral("OpenFile: cannot open %1: %2").arg(path, error));
    return 0;
}

int WriteToFile(lua_State *L)
{
    QString error;
    if (!scripts(L).write_file(text_arg(L, 1), &error))
        raise(L, QStringLiteral("WriteToFile: %1").arg(error));
    return 0;
}

int WritelnToFile(lua_State *L)
{
    QString error;
    // Adds CR LF after the text, so each call writes one complete line.
    if (!scripts(L).write_file(text_arg(L, 1) + QStringLiteral("\r\n"), &error))
        raise(L, QStringLiteral("WritelnToFile: %1").arg(error));
    return 0;
}

int CloseFile(lua_State *L)
{
    scripts(L).close_file();
    return 0;
}

int Print(lua_State *L)
{
    scripts(L).print(text_arg(L, 1));
    return 0;
}

int SavePrint(lua_State *L)
{
    // Each print-buffer line is written as UTF-8 followed by CR LF, and any existing file is
    // truncated. An empty buffer leaves an empty file. Failing to open, a short write or a failed
    // flush raises an error with QFile's own message.
    const QString path = scripts(L).scripting().script_path(text_arg(L, 1));
    QByteArray bytes;
    for (const QString &line : scripts(L).print_buffer())
        bytes += line.toUtf8() + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush())
        raise(L, QStringLiteral("SavePrint: cannot write %1: %2").arg(path, file.errorString()));
    return 0;
}

int ClearPrint(lua_State *L)
{
    scripts(L).clear_print();
    return 0;
}

} // namespace dnc::lib
