// Locking the server down, for a shop whose network is not trusted. Three
// keys of the global section "DUREravur", all off unless set, so that a
// server without them behaves as the remote app expects:
//   RemoteToken=    every web request must carry this text, as the "token"
//                   parameter or an "Authorization: Bearer" header;
//   AllowedFolders= ";"-separated folders: the web remote's listings, views,
//                   sends and receives and a machine's get, save and
//                   auto-save requests reach only files inside them;
//   RemoteBind=     the address the web remote listens on (every interface
//                   when empty).
#pragma once

#include "config/ini_file.h"

#include <QString>
#include <QStringList>

namespace dnc
{

// The folders that files may be read from and saved to on a client's or a
// machine's behalf. Without any folder, every path is allowed.
class AllowedFolders
{
public:
    AllowedFolders() = default;
    explicit AllowedFolders(const QStringList &folders);
    // The setting's text: folders separated by ";", blanks around each
    // dropped, empty entries left out.
    static AllowedFolders from_setting(const QString &text);

    bool restricted() const { return !folders_.isEmpty(); }
    // As configured, each with one trailing "/".
    const QStringList &folders() const { return folders_; }

    // True when `path` (absolute) lies inside one of the folders, or is one
    // of them, once every symbolic link on the way is resolved: a link out
    // of a folder does not count as inside it, and ".." can never climb out.
    // A path that does not exist yet (a file about to be saved) is judged
    // by the folder that would hold it; a ".." below the part that exists
    // is refused. Always true when not restricted.
    bool allows(const QString &path) const;

private:
    QStringList folders_;
};

struct LockDownSettings {
    QString remote_token;           // "RemoteToken"; empty: no token asked for
    AllowedFolders allowed_folders; // "AllowedFolders"
    QString remote_bind;            // "RemoteBind"; empty: every interface
};

LockDownSettings load_lock_down_settings(const IniFile &ini);

} // namespace dnc
