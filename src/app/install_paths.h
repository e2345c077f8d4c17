// Where the server keeps its editable files (the user-data folder) and which
// version it is. Both are settled once at start, before DNC.ini is read, and
// never change afterwards.
#pragma once

#include <QString>
#include <functional>

namespace dnc
{

// The program's version, e.g. "1.0.0".
QString version_string();

// The first three characters of the version, e.g. "1.0".
QString short_version();

// Folder names under the documents folder: <documents>/Norvex/NorvexServer/.
inline constexpr char kMakerFolder[] = "Norvex";
inline constexpr char kProductFolder[] = "NorvexServer";

// Everything the choice of the user-data folder depends on.
struct UserDataSources {
    QString data_dir_option;  // --data-dir as given; empty when not given
    QString working_folder;   // resolves a relative --data-dir
    QString documents_folder; // the user's documents folder; empty when the system names none
    QString program_folder;   // folder of the running program
    // Whether this user may write there (not so for an installed program in
    // /usr/bin).
    bool program_folder_writable = true;
    QString data_folder; // the user's data folder (XDG: ~/.local/share)
};

// Chooses the user-data folder:
//   1. --data-dir when given (made absolute against the working folder);
//   2. else <documents>/Norvex/NorvexServer/ when that folder exists;
//   3. else the program folder when this user may write there (a program
//      built from source);
//   4. else <data folder>/NorvexServer/ (~/.local/share/NorvexServer/),
//      which determine_user_data_folder() creates when it is missing.
// The result is a clean absolute path that always ends with "/".
// `folder_exists` is asked only about the documents candidate.
QString choose_user_data_folder(const UserDataSources &sources,
                                const std::function<bool(const QString &)> &folder_exists);

// The same choice with this process's documents folder, working folder and
// program folder. A user data folder that had to be made is reported
// through *created (its path), else *created is emptied.
QString determine_user_data_folder(const QString &data_dir_option, QString *created = nullptr);

// `path` cleaned, with exactly one trailing "/".
QString with_trailing_separator(const QString &path);

} // namespace dnc
